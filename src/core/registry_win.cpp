// The current user's part of the Windows registry and the shell's
// association-change notice. Only built into the Windows program.
#include "core/registry.h"

#ifdef Q_OS_WIN

#include <qt_windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace {

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

class WinKey : public RegistryKey {
public:
    explicit WinKey(HKEY key) : _key(key) {}
    ~WinKey() override { RegCloseKey(_key); }
    WinKey(const WinKey &) = delete;
    WinKey &operator=(const WinKey &) = delete;

    bool set_value(const QString &name, const QString &data) override
    {
        const std::wstring value_name = wide(name);
        const std::wstring text = wide(data);
        // REG_SZ data is counted in bytes and includes the terminating null.
        const DWORD bytes = DWORD((text.size() + 1) * sizeof(wchar_t));
        return RegSetValueExW(_key, name.isEmpty() ? nullptr : value_name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE *>(text.c_str()), bytes) == ERROR_SUCCESS;
    }

private:
    HKEY _key;
};

class WinRegistry : public RegistryBackend {
public:
    std::unique_ptr<RegistryKey> create_key(const QString &path) override
    {
        HKEY key = nullptr;
        const std::wstring sub_key = wide(path);
        if (RegCreateKeyExW(HKEY_CURRENT_USER, sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return nullptr;
        return std::make_unique<WinKey>(key);
    }

    DefaultValue read_default_value(const QString &path) override
    {
        DefaultValue result;
        HKEY key = nullptr;
        const std::wstring sub_key = wide(path);
        const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, sub_key.c_str(), 0, KEY_QUERY_VALUE, &key);
        if (opened == ERROR_FILE_NOT_FOUND)
            return result;
        result.key_exists = true;
        // A key that exists but cannot be opened (no rights) is a failure:
        // what it names is unknown.
        if (opened != ERROR_SUCCESS) {
            result.read_failed = true;
            return result;
        }
        DWORD bytes = 0;
        LONG status = RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
        std::vector<wchar_t> buffer;
        // The value may grow between the size query and the read: try again a few times.
        for (int attempt = 0; attempt < 4 && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA); ++attempt) {
            buffer.assign(bytes / sizeof(wchar_t) + 1, L'\0');
            bytes = DWORD(buffer.size() * sizeof(wchar_t));
            status = RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
            if (status == ERROR_SUCCESS) {
                result.has_value = true;
                result.data = QString::fromWCharArray(buffer.data());
                break;
            }
        }
        RegCloseKey(key);
        // No default value, or one that is not a string, names no class:
        // "no value". Anything else (access denied, a value that kept
        // growing) left the value unread.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_UNSUPPORTED_TYPE)
            result.read_failed = true;
        return result;
    }

    DeleteResult delete_key(const QString &path) override
    {
        const std::wstring sub_key = wide(path);
        // RegDeleteKeyW refuses a key that still has subkeys.
        const LONG status = RegDeleteKeyW(HKEY_CURRENT_USER, sub_key.c_str());
        if (status == ERROR_SUCCESS)
            return DeleteResult::Deleted;
        return status == ERROR_FILE_NOT_FOUND ? DeleteResult::NotFound : DeleteResult::Failed;
    }

    void notify_shell() override
    {
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    }
};

} // namespace

RegistryBackend &native_registry()
{
    static WinRegistry registry;
    return registry;
}

#endif // Q_OS_WIN
