/*
 * Reads loosely typed JSON values by their stored type, so that an unexpected type ends in a
 * fallback or nullopt instead of an exception, and rounds and divides by Python's rules.
 * Truthiness is the base: to_int asks truthy first and flag_or ends in it, while int_or only adds
 * a fallback to to_int. The string readers convert nothing, so a number is not a string to them.
 * The functions keep no state and can be called in any order.
 */
#include "core/pyrules.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace py {

bool truthy(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        return !value.get_ref<const std::string &>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !value.empty();
    }
    return false;
}

static std::optional<std::int64_t> parse_whole_number(const std::string &text)
{
    // Python's int(): optional blanks, optional sign, decimal digits
    // (underscores between digits allowed), optional blanks.
    std::size_t i = 0, n = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < n && blank(text[i]))
        ++i;
    while (n > i && blank(text[n - 1]))
        --n;
    if (i >= n)
        return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= n)
        return std::nullopt;
    std::int64_t result = 0;
    bool last_digit = false;
    for (; i < n; ++i) {
        const char c = text[i];
        // An underscore counts only between two digits: "1_000" gives 1000, while "_1", "1_" and
        // "1__0" fall through to the digit test and give nullopt.
        if (c == '_' && last_digit && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            last_digit = false;
            continue;
        }
        // The cast matters: isdigit is undefined for a negative char, which a UTF-8 byte can be.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        const int d = c - '0';
        // Tested before multiplying, since signed overflow is undefined. With 922337203685477580
        // so far, a next digit 7 still fits and 8 does not.
        if (result > (std::numeric_limits<std::int64_t>::max() - d) / 10)
            return std::nullopt;
        result = result * 10 + d;
        last_digit = true;
    }
    return negative ? -result : result;
}

std::optional<std::int64_t> to_int(const Json &value)
{
    // Falsy values end here, so an empty string gives 0, but one of blanks alone is truthy and
    // reaches the parser, which gives nullopt.
    if (!truthy(value))
        return 0;
    switch (value.type()) {
    case Json::value_t::boolean:
        return 1;
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        // NaN is truthy and gets this far. The bound lies just under 2^63, about 9.223e18, which
        // keeps the cast below defined.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    case Json::value_t::string:
        return parse_whole_number(value.get_ref<const std::string &>());
    default:
        return std::nullopt;
    }
}

// Null and other falsy values give 0, not the fallback; that is for values such as "abc" or a
// non-empty array.
std::int64_t int_or(const Json &value, std::int64_t fallback)
{
    const auto v = to_int(value);
    return v ? *v : fallback;
}

bool is_integer_like(const Json &value)
{
    return value.is_boolean() || value.is_number_integer();
}

QString str_or(const Json &object, const char *key, const QString &fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get_ref<const std::string &>());
}

QString str_or(const Json &value, const QString &fallback)
{
    return value.is_string() ? QString::fromStdString(value.get_ref<const std::string &>()) : fallback;
}

// A key that is present but null gives false, not the fallback.
bool flag_or(const Json &object, const char *key, bool fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it == object.end() ? fallback : truthy(*it);
}

double round_half_even(double value)
{
    // nearbyint follows the current rounding mode, which is to-nearest-even
    // unless someone changed it; be explicit.
    const double floor_v = std::floor(value);
    const double diff = value - floor_v;
    if (diff > 0.5)
        return floor_v + 1.0;
    if (diff < 0.5)
        return floor_v;
    // An exact half goes to the even neighbour: 2.5 has floor 2 and stays 2, 3.5 becomes 4, and
    // -2.5 has floor -3, which is odd, so it becomes -2.
    return std::fmod(floor_v, 2.0) == 0.0 ? floor_v : floor_v + 1.0;
}

// The value must be finite and fit 64 bits once rounded, as the cast does not check.
std::int64_t round_to_int(double value)
{
    return static_cast<std::int64_t>(round_half_even(value));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    // C++ division cuts toward zero, so an inexact quotient of mixed signs is one too high: -7 / 2
    // gives -3, lowered to -4. The divisor must not be 0.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The result takes the divisor's sign: -7 and 2 give -7 + 8 = 1, 7 and -2 give 7 - 8 = -1.
std::int64_t floor_mod(std::int64_t a, std::int64_t b)
{
    return a - floor_div(a, b) * b;
}

} // namespace py
