#pragma once
// One rule for every place that shows or prints a name taken from the file
// system or from outside: the title, notices, tool tips, lists and stderr.
// A name may hold any character but '/' and NUL; some of them act where the
// name is shown instead of being read:
// - control characters (C0, DEL, C1): ESC and BEL retitle or clear a
//   terminal, a line break makes one message look like two;
// - the line and paragraph separators (U+2028, U+2029) break a line too;
// - bidirectional embeddings, overrides and isolates (U+202A..U+202E,
//   U+2066..U+2069) reorder what follows, so "clip<RLO>4pm.exe" reads as
//   another name.
// Each such character shows as the replacement character instead.
#include <QByteArray>
#include <QString>

// True for a character that must never be shown or printed raw.
bool is_unsafe_to_show(char32_t c);

// The text with each unsafe character replaced by U+FFFD.
QString shown_text(QString text);

// The text made safe as above, in the terminal's encoding, for stderr.
QByteArray printed_text(const QString &text);
