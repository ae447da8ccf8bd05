/*
 * Holds a registry as a tree of nodes, each owned by its parent, under an unnamed root. Every path
 * is split and walked from that root, by find when looking and by make when missing keys are to be
 * added. Writes pass through a handle from create_key, which shares the log and the open count
 * with the registry it came from. The protected and unreadable flags belong to single nodes and
 * are not inherited by subkeys.
 */
#include "core/registry_memory.h"

#include <algorithm>

namespace {

// Empty parts are dropped, so "\A\\B\" names the same key as "A\B", and an empty path gives no
// parts, which stands for the root.
QStringList split_path(const QString &path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

bool same_name(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

struct MemoryRegistry::Node {
    QString name;
    bool is_protected = false;
    bool unreadable = false;
    std::vector<std::pair<QString, QString>> values;
    std::vector<std::unique_ptr<Node>> children;

    Node *child(const QString &child_name) const
    {
        for (const auto &c : children)
            if (same_name(c->name, child_name))
                return c.get();
        return nullptr;
    }

    void set(const QString &value_name, const QString &data)
    {
        for (auto &v : values)
            if (same_name(v.first, value_name)) {
                // Only the data changes: the value keeps its place and the spelling it was first
                // set with.
                v.second = data;
                return;
            }
        values.emplace_back(value_name, data);
    }
};

class MemoryRegistry::Handle : public RegistryKey {
public:
    Handle(MemoryRegistry &registry, Node *node, QString path) : _registry(registry), _node(node), _path(std::move(path))
    {
        // The peak only rises: opening two handles, closing both and opening one leaves it at 2.
        _registry._max_open = std::max(_registry._max_open, ++_registry._open);
    }
    ~Handle() override { --_registry._open; }

    bool set_value(const QString &name, const QString &data) override
    {
        if (_node->is_protected)
            return false;
        _node->set(name, data);
        // The three-argument arg fills all places in one pass, so a "%1" inside the data is logged
        // as it is.
        _registry._log << QStringLiteral("set %1|%2|%3").arg(_path, name, data);
        return true;
    }

private:
    MemoryRegistry &_registry;
    // Owned by the tree, not by the handle.
    Node *_node;
    QString _path;
};

MemoryRegistry::MemoryRegistry() : _root(std::make_unique<Node>()) {}
// Defined here because destroying the root needs the complete Node, which the header only
// declares.
MemoryRegistry::~MemoryRegistry() = default;

MemoryRegistry::Node *MemoryRegistry::find(const QString &path) const
{
    Node *node = _root.get();
    for (const QString &part : split_path(path)) {
        node = node->child(part);
        if (!node)
            return nullptr;
    }
    return node;
}

// With honour_protection false this never returns null. With it true, a protected key on the way
// is passed if the next part exists; it refuses only a new subkey or being the target itself. New
// nodes start unprotected, so a refusal comes before anything is added and leaves no half-made
// path.
MemoryRegistry::Node *MemoryRegistry::make(const QString &path, bool honour_protection)
{
    Node *node = _root.get();
    for (const QString &part : split_path(path)) {
        Node *next = node->child(part);
        if (!next) {
            // A new key is written into its parent.
            if (honour_protection && node->is_protected)
                return nullptr;
            node->children.push_back(std::make_unique<Node>());
            next = node->children.back().get();
            next->name = part;
        }
        node = next;
    }
    if (honour_protection && node->is_protected)
        return nullptr;
    return node;
}

std::unique_ptr<RegistryKey> MemoryRegistry::create_key(const QString &path)
{
    // An empty path would make the root the target, so it is refused here.
    Node *node = split_path(path).isEmpty() ? nullptr : make(path, true);
    if (!node)
        return nullptr;
    return std::make_unique<Handle>(*this, node, path);
}

RegistryBackend::DefaultValue MemoryRegistry::read_default_value(const QString &path)
{
    DefaultValue result;
    const Node *node = find(path);
    if (!node)
        return result;
    result.key_exists = true;
    if (node->unreadable) {
        result.read_failed = true;
        return result;
    }
    for (const auto &v : node->values)
        if (v.first.isEmpty()) {
            result.has_value = true;
            result.data = v.second;
        }
    return result;
}

RegistryBackend::DeleteResult MemoryRegistry::delete_key(const QString &path)
{
    const QStringList parts = split_path(path);
    if (parts.isEmpty())
        return DeleteResult::Failed;
    // For "A\B\C" this looks up "A\B"; for "A" the joined path is empty and find gives the root.
    Node *parent = find(QStringList(parts.mid(0, parts.size() - 1)).join(QLatin1Char('\\')));
    Node *node = parent ? parent->child(parts.last()) : nullptr;
    if (!node)
        return DeleteResult::NotFound;
    // Only the key's own protection counts here, not its parent's.
    if (node->is_protected || !node->children.empty())
        return DeleteResult::Failed;
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it)
        if (it->get() == node) {
            parent->children.erase(it);
            break;
        }
    _log << QStringLiteral("delete %1").arg(path);
    return DeleteResult::Deleted;
}

void MemoryRegistry::notify_shell()
{
    ++_notify_count;
}

void MemoryRegistry::put(const QString &path, const QString &name, const QString &data)
{
    // Needs no null check, as make ignores protection here.
    make(path, false)->set(name, data);
}

void MemoryRegistry::put_key(const QString &path)
{
    make(path, false);
}

void MemoryRegistry::protect(const QString &path)
{
    make(path, false)->is_protected = true;
}

void MemoryRegistry::deny_reading(const QString &path)
{
    make(path, false)->unreadable = true;
}

bool MemoryRegistry::key_exists(const QString &path) const
{
    return find(path) != nullptr;
}

std::optional<QString> MemoryRegistry::value(const QString &path, const QString &name) const
{
    const Node *node = find(path);
    if (node)
        for (const auto &v : node->values)
            if (same_name(v.first, name))
                return v.second;
    return std::nullopt;
}

QStringList MemoryRegistry::subkey_names(const QString &path) const
{
    QStringList names;
    if (const Node *node = find(path))
        for (const auto &c : node->children)
            names << c->name;
    return names;
}

QStringList MemoryRegistry::value_names(const QString &path) const
{
    QStringList names;
    if (const Node *node = find(path))
        for (const auto &v : node->values)
            names << v.first;
    return names;
}

QStringList MemoryRegistry::all_keys() const
{
    QStringList keys;
    std::vector<std::pair<const Node *, QString>> stack{{_root.get(), QString()}};
    while (!stack.empty()) {
        // Copied out, since pop_back destroys the entry.
        auto [node, path] = stack.back();
        stack.pop_back();
        if (!path.isEmpty())
            keys << path;
        // Pushed in reverse so that the first-made child is popped first: A with subkey X, then B,
        // gives A, A\X, B.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.emplace_back(it->get(), path.isEmpty() ? (*it)->name : path + QLatin1Char('\\') + (*it)->name);
    }
    return keys;
}
