#include "core/key_file_text.h"

namespace {

// The group a header line opens; no value for any other line.
std::optional<QByteArray> header_name(const QByteArray &body)
{
    const QByteArray line = body.trimmed();
    if (line.size() < 2 || !line.startsWith('[') || !line.endsWith(']'))
        return std::nullopt;
    return line.mid(1, line.size() - 2);
}

// Where the '=' of a key line stands; -1 for comments, blank lines and
// lines without one.
qsizetype equals_sign(const QByteArray &body)
{
    const QByteArray line = body.trimmed();
    if (line.isEmpty() || line.startsWith('#'))
        return -1;
    return body.indexOf('=');
}

bool is_blank(const QByteArray &body) { return body.trimmed().isEmpty(); }

} // namespace

KeyFileText::KeyFileText(const QByteArray &text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype newline = text.indexOf('\n', start);
        const qsizetype stop = newline < 0 ? text.size() : newline;
        QByteArray body = text.mid(start, stop - start);
        QByteArray end = newline < 0 ? QByteArray() : QByteArray("\n");
        if (!end.isEmpty() && body.endsWith('\r')) {
            body.chop(1);
            end = "\r\n";
        }
        lines_.append({body, end});
        start = stop + 1;
    }
}

QByteArray KeyFileText::text() const
{
    QByteArray out;
    for (const Line &line : lines_)
        out += line.body + line.end;
    return out;
}

int KeyFileText::find_key(const QByteArray &group, const QByteArray &key) const
{
    int found = -1;
    bool inside = false;
    for (int i = 0; i < lines_.size(); ++i) {
        if (const auto name = header_name(lines_[i].body)) {
            inside = *name == group;
            continue;
        }
        const qsizetype sign = inside ? equals_sign(lines_[i].body) : -1;
        if (sign >= 0 && lines_[i].body.left(sign).trimmed() == key)
            found = i;
    }
    return found;
}

int KeyFileText::last_header(const QByteArray &group) const
{
    for (int i = int(lines_.size()) - 1; i >= 0; --i)
        if (header_name(lines_[i].body) == group)
            return i;
    return -1;
}

// New lines follow the file's own endings.
QByteArray KeyFileText::line_ending() const
{
    for (const Line &line : lines_)
        if (!line.end.isEmpty())
            return line.end;
    return QByteArrayLiteral("\n");
}

std::optional<QList<QByteArray>> KeyFileText::list(const QByteArray &group, const QByteArray &key) const
{
    const int at = find_key(group, key);
    if (at < 0)
        return std::nullopt;
    const QByteArray &body = lines_[at].body;
    QList<QByteArray> items;
    for (const QByteArray &item : body.mid(body.indexOf('=') + 1).split(';'))
        if (!item.trimmed().isEmpty())
            items.append(item.trimmed());
    return items;
}

bool KeyFileText::set_list(const QByteArray &group, const QByteArray &key, const QList<QByteArray> &items)
{
    QByteArray value;
    for (const QByteArray &item : items)
        value += item + ';';
    if (const int at = find_key(group, key); at >= 0) {
        // The key's own spelling and spacing stay; only the value changes.
        QByteArray &body = lines_[at].body;
        body = body.left(body.indexOf('=') + 1) + value;
        return false;
    }
    const QByteArray end = line_ending();
    const Line added{key + '=' + value, end};
    int header = last_header(group);
    if (header >= 0) {
        // After the group's last line that says anything.
        int after = header;
        for (int i = header + 1; i < lines_.size() && !header_name(lines_[i].body); ++i)
            if (!is_blank(lines_[i].body))
                after = i;
        insert_line(after, added);
        return false;
    }
    insert_line(int(lines_.size()) - 1, {'[' + group + ']', end});
    insert_line(int(lines_.size()) - 1, added);
    return true;
}

void KeyFileText::insert_line(int after, Line line)
{
    // Only the text's last line can lack a line break. A line added after
    // it gives it one and goes without: the text keeps its open end, and
    // taking the line away again gives back the text as it was.
    if (after >= 0 && lines_[after].end.isEmpty()) {
        lines_[after].end = line.end;
        line.end.clear();
    }
    lines_.insert(after + 1, line);
}

void KeyFileText::remove_lines(int first, int count)
{
    // Lines taken from the end of a text that ended without a line break
    // leave the line before them last, without one.
    const bool open_end = count > 0 && first + count == lines_.size() && lines_.last().end.isEmpty();
    lines_.remove(first, count);
    if (open_end && first > 0)
        lines_[first - 1].end.clear();
}

qsizetype KeyFileText::value_start(int at) const
{
    const QByteArray &body = lines_[at].body;
    qsizetype start = body.indexOf('=') + 1;
    while (start < body.size() && (body[start] == ' ' || body[start] == '\t'))
        ++start;
    return start;
}

void KeyFileText::prepend_item(const QByteArray &group, const QByteArray &key, const QByteArray &item)
{
    if (const int at = find_key(group, key); at >= 0)
        lines_[at].body.insert(value_start(at), item + ';');
}

void KeyFileText::remove_first_item(const QByteArray &group, const QByteArray &key, bool keep_line)
{
    const int at = find_key(group, key);
    const std::optional<QList<QByteArray>> items = list(group, key);
    if (at < 0 || !items || items->isEmpty())
        return;
    if (items->size() == 1 && !keep_line) {
        remove_lines(at, 1);
        return;
    }
    const qsizetype start = value_start(at);
    QByteArray &body = lines_[at].body;
    if (body.mid(start).startsWith(items->first() + ';'))
        body.remove(start, items->first().size() + 1);
    else
        set_list(group, key, items->mid(1));
}

void KeyFileText::remove_group_if_empty(const QByteArray &group)
{
    const int header = last_header(group);
    if (header < 0)
        return;
    int stop = header + 1;
    for (; stop < lines_.size() && !header_name(lines_[stop].body); ++stop)
        if (!is_blank(lines_[stop].body))
            return;
    remove_lines(header, stop - header);
}
