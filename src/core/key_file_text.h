#pragma once
// Editing single keys of a desktop key file (mimeapps.list and the like)
// while every other byte stays as it was: other groups, comments, keys the
// program does not know, the order, the line endings, and lines that are not
// valid at all. Only the lines of the keys edited are touched.
//
// A group may appear more than once and a key more than once in it; as the
// desktop's own readers do, the last occurrence of a key in any group of
// that name is the one that counts, and that is the one read and edited.
#include <QByteArray>
#include <QList>

#include <optional>

class KeyFileText {
public:
    explicit KeyFileText(const QByteArray &text);
    QByteArray text() const;

    // The semicolon-separated list that `key` holds in `group`, without
    // empty items; no value when the key is not there.
    std::optional<QList<QByteArray>> list(const QByteArray &group, const QByteArray &key) const;
    // Writes the list into the line that counts, or adds a line at the end
    // of the last group of that name, or, without such a group, adds the
    // group at the end of the text. True when it added the group. A text
    // whose last line had no line break still ends without one.
    bool set_list(const QByteArray &group, const QByteArray &key, const QList<QByteArray> &items);
    // Puts `item` first in the list of the line that counts, in front of
    // the value exactly as it stands. The key must be there.
    void prepend_item(const QByteArray &group, const QByteArray &key, const QByteArray &item);
    // Takes the first item away from the list of the line that counts,
    // leaving the rest of the value as it stands; the line goes when
    // nothing else is in it, unless `keep_line`. Undoes prepend_item byte
    // for byte (and set_list of a key that was not there, without
    // `keep_line`).
    void remove_first_item(const QByteArray &group, const QByteArray &key, bool keep_line = false);
    // Removes the last group of that name when no line but blank ones is
    // left in it.
    void remove_group_if_empty(const QByteArray &group);

private:
    struct Line {
        QByteArray body;  // without its ending
        QByteArray end;   // "\n", "\r\n", or nothing on a last line without one
    };
    int find_key(const QByteArray &group, const QByteArray &key) const;
    int last_header(const QByteArray &group) const;
    // Where the value of the key line at `at` begins, past the '=' and the
    // blanks after it.
    qsizetype value_start(int at) const;
    QByteArray line_ending() const;
    // Adds `line` after the line at `after` (-1: before the first).
    void insert_line(int after, Line line);
    void remove_lines(int first, int count);

    QList<Line> lines_;
};
