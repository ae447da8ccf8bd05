#pragma once
// The value rules of the settings file, written once: truthiness, the integer
// rule, half-to-even rounding and floor division. Everything that reads a
// value that came from a file goes through these, never through get<>() alone.
#include <QString>
#include <cstdint>
#include <optional>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace py {

// false for null, false, 0, 0.0, "", [] and {}; true otherwise.
bool truthy(const Json &value);

// Integer rule: absent/null/false/0/""/[]/{} give 0, true gives 1, an integer
// stays, a real is cut toward zero, a string holding a whole decimal number
// (sign and blanks allowed) gives that number. Anything else: nullopt.
std::optional<std::int64_t> to_int(const Json &value);

// to_int, with `fallback` where the rule gives nothing.
std::int64_t int_or(const Json &value, std::int64_t fallback);

// A JSON integer, or true/false as 1/0 (the settings' integer test).
bool is_integer_like(const Json &value);

// The value of `key` in `object` when it is a string, else `fallback`.
QString str_or(const Json &object, const char *key, const QString &fallback = QString());
// The string value itself, else `fallback`.
QString str_or(const Json &value, const QString &fallback = QString());
// Truthiness of `key` in `object`; `fallback` when the key is absent or the object is not an object.
bool flag_or(const Json &object, const char *key, bool fallback);

// Round half to even, as Python's round().
double round_half_even(double value);
std::int64_t round_to_int(double value);

// Floor division and modulo, as Python's // and %.
std::int64_t floor_div(std::int64_t a, std::int64_t b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);

// Conversions between Qt text and the UTF-8 strings the JSON map holds.
inline Json to_json(const QString &text) { return Json(text.toStdString()); }
inline QString from_json_string(const Json &value) { return value.is_string() ? QString::fromStdString(value.get_ref<const std::string &>()) : QString(); }

} // namespace py
