#pragma once
// The few registry operations the file associations need, all under the
// current user's key. Windows has the real registry (registry_win.cpp); the
// in-memory one (registry_memory.h) follows the same rules, so the
// registration and its removal can be driven and checked anywhere.
//
// Key paths are relative to the current user's key and use backslashes
// ("Software\\Classes\\.mp4"). An empty value name is the key's default value.
#include <QString>

#include <memory>

// A key opened for writing; closed when the object goes away.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // Writes a string value (REG_SZ), replacing one of the same name.
    virtual bool set_value(const QString &name, const QString &data) = 0;
};

class RegistryBackend {
public:
    enum class DeleteResult { Deleted, NotFound, Failed };

    // A key's default value as read: the key may be missing, present without
    // a (string) default value, or present with one. A key that exists but
    // cannot be opened or read (no rights) is a failure, not "no value":
    // what it holds is unknown.
    struct DefaultValue {
        bool key_exists = false;
        bool has_value = false;
        bool read_failed = false;
        QString data;
    };

    virtual ~RegistryBackend() = default;

    // Opens the key for writing, creating it and any missing parents first.
    // Null when it cannot be created or opened.
    virtual std::unique_ptr<RegistryKey> create_key(const QString &path) = 0;
    virtual DefaultValue read_default_value(const QString &path) = 0;
    // Deletes one key. A key that still has subkeys is refused (Failed).
    virtual DeleteResult delete_key(const QString &path) = 0;
    // Tells the shell that file associations changed. Never fails.
    virtual void notify_shell() = 0;
};

#ifdef Q_OS_WIN
// The current user's part of the Windows registry.
RegistryBackend &native_registry();
#endif
