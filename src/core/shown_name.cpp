#include "core/shown_name.h"

bool is_unsafe_to_show(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    if (c == 0x2028 || c == 0x2029)
        return true;
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString shown_text(QString text)
{
    // Every unsafe character lies in the Basic Multilingual Plane, so a
    // surrogate is never one of them and the text keeps its length.
    for (QChar &c : text)
        if (!c.isSurrogate() && is_unsafe_to_show(c.unicode()))
            c = QChar::ReplacementCharacter;
    return text;
}

QByteArray printed_text(const QString &text) { return shown_text(text).toLocal8Bit(); }
