#pragma once
// Parses JSON text into the ordered settings map in time linear in its size.
// The library's own parser stores each object member through the ordered
// map's operator[], which searches every earlier member first: a history of
// 30 000 files took seconds to parse. Its reader also took most of a load
// copying the text a character at a time; ours accepts the same texts and
// gives the same values (tests/core/tst_settings.cpp holds them side by side).
#include "core/pyrules.h"

#include <QByteArray>

// The parsed value, or a discarded value when the text is not valid JSON.
// A key met twice in one object keeps its first place and its last value,
// as the library's parser does.
Json parse_json_linear(const QByteArray &text);
