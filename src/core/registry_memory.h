#pragma once
// A registry kept in memory with the rules of the real one: key and value
// names compare without regard to case but keep the case they were made
// with, a key that has subkeys cannot be deleted, and any key can be made
// write-protected. It records what is written and deleted, in order, so the
// association steps can be checked on any system.
#include "core/registry.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class MemoryRegistry : public RegistryBackend {
public:
    MemoryRegistry();
    ~MemoryRegistry() override;

    // ---- RegistryBackend ----
    std::unique_ptr<RegistryKey> create_key(const QString &path) override;
    DefaultValue read_default_value(const QString &path) override;
    DeleteResult delete_key(const QString &path) override;
    void notify_shell() override;

    // ---- Setting up a case (not recorded) ----
    // Creates the key (and its parents) and sets a value; an empty name is the default value.
    void put(const QString &path, const QString &name, const QString &data);
    void put_key(const QString &path);
    // Opening the key for writing, creating a subkey in it and deleting it fail
    // from now on, as with missing access rights.
    void protect(const QString &path);
    // Reading the key's default value fails from now on, as with a key whose
    // rights deny reading.
    void deny_reading(const QString &path);

    // ---- Looking at the result ----
    bool key_exists(const QString &path) const;
    // The value, or nothing when the key or the value is missing.
    std::optional<QString> value(const QString &path, const QString &name) const;
    // Names as they were made, in the order they were made.
    QStringList subkey_names(const QString &path) const;
    QStringList value_names(const QString &path) const;
    // Every key path in the tree, parents before children.
    QStringList all_keys() const;

    // "set KEY|NAME|DATA" per written value (NAME empty for the default) and
    // "delete KEY" per deleted key, in order.
    const QStringList &log() const { return _log; }
    int notify_count() const { return _notify_count; }
    // The most keys that were open for writing at one time.
    int max_open_keys() const { return _max_open; }

private:
    struct Node;
    class Handle;

    Node *find(const QString &path) const;
    Node *make(const QString &path, bool honour_protection);

    std::unique_ptr<Node> _root;
    QStringList _log;
    int _notify_count = 0;
    int _open = 0;
    int _max_open = 0;
};
