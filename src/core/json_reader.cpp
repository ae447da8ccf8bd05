#include "core/json_reader.h"

#include "core/settings_key_index.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The ordered map's list holds pairs with a const key, which a growing list
// can only copy, never move: every value already in it was copied whole at
// each growth (a history of 10 000 entries, some 14 times over). So the
// members of an open object are gathered in a list of its own, of pairs
// that move, and the object is made once at its end, at its exact size.
using Member = std::pair<std::string, Json>;

class LinearBuilder : public nlohmann::json_sax<Json> {
public:
    explicit LinearBuilder(Json &root) : root_(root) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t &) override { return put(Json(v)); }
    // The lexer's buffer is copied, not taken: taken, it would start empty
    // for the next string and grow again by doubling, one allocation each.
    bool string(string_t &v) override { return put(Json(v)); }
    bool binary(binary_t &v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override
    {
        Json *made = place(Json(Json::value_t::object));
        open(made, true);
        return true;
    }
    bool key(string_t &v) override
    {
        Level &level = stack_.back();
        level.members->emplace_back(v, Json());
        return true;
    }
    bool end_object() override
    {
        Level &level = stack_.back();
        auto &target = level.value->get_ref<Json::object_t &>();
        target.reserve(level.members->size());
        for (Member &m : *level.members)
            target.emplace_back(std::move(m.first), std::move(m.second));
        close();
        return true;
    }
    bool start_array(std::size_t) override
    {
        Json *made = place(Json(Json::value_t::array));
        open(made, false);
        return true;
    }
    bool end_array() override
    {
        Level &level = stack_.back();
        auto &target = level.value->get_ref<Json::array_t &>();
        target.reserve(level.items->size());
        for (Json &item : *level.items)
            target.push_back(std::move(item));
        close();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    // Past this many members an object gets an index of its keys.
    static constexpr std::size_t kIndexFrom = 16;

    // One open object or list. The gathering lists are kept per depth and
    // reused, so a file of many small objects does not allocate them anew.
    struct Level {
        Json *value = nullptr;
        std::vector<Member> *members = nullptr;
        std::vector<Json> *items = nullptr;
        std::unique_ptr<KeyIndex> index;
    };
    struct Pool {
        std::vector<Member> members;
        std::vector<Json> items;
    };

    void open(Json *value, bool object)
    {
        const std::size_t depth = stack_.size();
        if (pools_.size() <= depth)
            pools_.emplace_back(std::make_unique<Pool>());
        Pool &pool = *pools_[depth];
        Level level;
        level.value = value;
        if (object) {
            pool.members.clear();
            level.members = &pool.members;
        } else {
            pool.items.clear();
            level.items = &pool.items;
        }
        stack_.push_back(std::move(level));
    }
    void close()
    {
        Level &level = stack_.back();
        if (level.members)
            level.members->clear();
        if (level.items)
            level.items->clear();
        stack_.pop_back();
    }

    // Places a value and returns where it now lives.
    Json *place(Json &&v)
    {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Level &level = stack_.back();
        if (level.items) {
            level.items->push_back(std::move(v));
            return &level.items->back();
        }
        // An object: key() has put the member in place with a null value.
        auto &members = *level.members;
        const std::size_t at = members.size() - 1;
        const auto key_at = [&members](std::size_t i) { return std::string_view(members[i].first); };
        std::size_t earlier = at;
        if (level.index) {
            const std::size_t found = level.index->find_or_add(members[at].first, at, key_at);
            if (found != KeyIndex::kNone)
                earlier = found;
        } else {
            for (std::size_t i = 0; i < at; ++i) {
                if (members[i].first == members[at].first) {
                    earlier = i;
                    break;
                }
            }
            if (earlier == at && members.size() >= kIndexFrom) {
                level.index = std::make_unique<KeyIndex>(members.size() * 2);
                for (std::size_t i = 0; i < members.size(); ++i)
                    level.index->find_or_add(members[i].first, i, key_at);
            }
        }
        if (earlier != at) {
            // A key met twice keeps its first place and takes the last value.
            members.pop_back();
            Json &slot = members[earlier].second;
            slot = std::move(v);
            return &slot;
        }
        Json &slot = members[at].second;
        slot = std::move(v);
        return &slot;
    }

    bool put(Json &&v)
    {
        place(std::move(v));
        return true;
    }

    // A container's children are added through the pointer kept on the
    // stack: the list it lives in must not move while it is open. Lists
    // grow only at the deepest open level, so the list holding an open
    // container never grows while it is open.
    Json &root_;
    std::vector<Level> stack_;
    std::vector<std::unique_ptr<Pool>> pools_;
};

// A JSON reader that takes the text in runs instead of a character at a
// time (the library's reader spent most of a load copying each character of
// a long history twice). It accepts and rejects exactly what the library's
// reader does, with the same values: a UTF-8 byte order mark at the start
// is skipped; a NUL byte after the value ends the text; strings hold well-formed UTF-8 and no control characters; a
// whole number without a minus sign is unsigned, one with a minus sign
// signed, each while it fits, and a real number otherwise; a real number
// that does not fit a double is refused.
class Reader {
public:
    Reader(const char *begin, const char *end, LinearBuilder &out) : p_(begin), end_(end), out_(out) {}

    bool read()
    {
        if (p_ != end_ && byte(*p_) == 0xEF) {
            if (end_ - p_ < 3 || byte(p_[1]) != 0xBB || byte(p_[2]) != 0xBF)
                return false;
            p_ += 3;
        }
        // Each open container: true for an object.
        std::vector<bool> open;
        for (;;) {
            // A value.
            skip_blanks();
            if (p_ == end_)
                return false;
            switch (*p_) {
            case '{':
                ++p_;
                out_.start_object(std::size_t(-1));
                skip_blanks();
                if (p_ != end_ && *p_ == '}') {
                    ++p_;
                    out_.end_object();
                    break;
                }
                if (!read_key())
                    return false;
                open.push_back(true);
                continue;
            case '[':
                ++p_;
                out_.start_array(std::size_t(-1));
                skip_blanks();
                if (p_ != end_ && *p_ == ']') {
                    ++p_;
                    out_.end_array();
                    break;
                }
                open.push_back(false);
                continue;
            case '"':
                ++p_;
                if (!read_string())
                    return false;
                out_.string(text_);
                break;
            case 't':
                if (!word("true", 4))
                    return false;
                out_.boolean(true);
                break;
            case 'f':
                if (!word("false", 5))
                    return false;
                out_.boolean(false);
                break;
            case 'n':
                if (!word("null", 4))
                    return false;
                out_.null();
                break;
            default:
                if (!read_number())
                    return false;
                break;
            }
            // After a value: close what ends here, then the next member.
            for (;;) {
                skip_blanks();
                // Where a token may start, the library's reader takes a NUL
                // byte for the end of the text: past the whole value, what
                // follows it is not looked at.
                if (open.empty())
                    return p_ == end_ || *p_ == '\0';
                if (p_ == end_)
                    return false;
                const char c = *p_++;
                if (c == ',') {
                    if (open.back() && !read_key())
                        return false;
                    break;
                }
                if (open.back() ? c != '}' : c != ']')
                    return false;
                if (open.back())
                    out_.end_object();
                else
                    out_.end_array();
                open.pop_back();
            }
        }
    }

private:
    static unsigned byte(char c) { return static_cast<unsigned char>(c); }

    void skip_blanks()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool word(const char *w, std::ptrdiff_t n)
    {
        if (end_ - p_ < n || std::memcmp(p_, w, std::size_t(n)) != 0)
            return false;
        p_ += n;
        return true;
    }

    // A member's key and its colon.
    bool read_key()
    {
        skip_blanks();
        if (p_ == end_ || *p_ != '"')
            return false;
        ++p_;
        if (!read_string())
            return false;
        skip_blanks();
        if (p_ == end_ || *p_ != ':')
            return false;
        ++p_;
        out_.key(text_);
        return true;
    }

    static bool continuation(const char *q) { return (byte(*q) & 0xC0) == 0x80; }

    // The rest of a string after its opening quote, into text_.
    bool read_string()
    {
        text_.clear();
        for (;;) {
            const char *run = p_;
            while (p_ != end_ && byte(*p_) >= 0x20 && byte(*p_) < 0x80 && *p_ != '"' && *p_ != '\\')
                ++p_;
            text_.append(run, std::size_t(p_ - run));
            if (p_ == end_)
                return false;
            const unsigned c = byte(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!read_escape())
                    return false;
                continue;
            }
            if (c < 0x20)
                return false;
            // A UTF-8 sequence: its length and the range of its second byte.
            std::ptrdiff_t n = 0;
            unsigned lo = 0x80, hi = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                n = 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                n = 3;
                if (c == 0xE0)
                    lo = 0xA0;
                else if (c == 0xED)
                    hi = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                n = 4;
                if (c == 0xF0)
                    lo = 0x90;
                else if (c == 0xF4)
                    hi = 0x8F;
            } else {
                return false;
            }
            if (end_ - p_ < n)
                return false;
            if (byte(p_[1]) < lo || byte(p_[1]) > hi)
                return false;
            for (std::ptrdiff_t k = 2; k < n; ++k)
                if (!continuation(p_ + k))
                    return false;
            text_.append(p_, std::size_t(n));
            p_ += n;
        }
    }

    bool hex4(unsigned &out)
    {
        if (end_ - p_ < 4)
            return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = *p_++;
            unsigned d;
            if (c >= '0' && c <= '9')
                d = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = unsigned(c - 'A' + 10);
            else
                return false;
            out = out * 16 + d;
        }
        return true;
    }

    bool read_escape()
    {
        ++p_;  // the backslash
        if (p_ == end_)
            return false;
        const char c = *p_++;
        switch (c) {
        case '"': text_ += '"'; return true;
        case '\\': text_ += '\\'; return true;
        case '/': text_ += '/'; return true;
        case 'b': text_ += '\b'; return true;
        case 'f': text_ += '\f'; return true;
        case 'n': text_ += '\n'; return true;
        case 'r': text_ += '\r'; return true;
        case 't': text_ += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        unsigned code = 0;
        if (!hex4(code))
            return false;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return false;  // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (code < 0x80) {
            text_ += char(code);
        } else if (code < 0x800) {
            text_ += char(0xC0 | (code >> 6));
            text_ += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text_ += char(0xE0 | (code >> 12));
            text_ += char(0x80 | ((code >> 6) & 0x3F));
            text_ += char(0x80 | (code & 0x3F));
        } else {
            text_ += char(0xF0 | (code >> 18));
            text_ += char(0x80 | ((code >> 12) & 0x3F));
            text_ += char(0x80 | ((code >> 6) & 0x3F));
            text_ += char(0x80 | (code & 0x3F));
        }
        return true;
    }

    static bool digit(const char *q, const char *end) { return q != end && *q >= '0' && *q <= '9'; }

    bool read_number()
    {
        const char *start = p_;
        const bool negative = *p_ == '-';
        if (negative)
            ++p_;
        if (!digit(p_, end_))
            return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (digit(p_, end_))
                ++p_;
        }
        bool whole = true;
        if (p_ != end_ && *p_ == '.') {
            whole = false;
            ++p_;
            if (!digit(p_, end_))
                return false;
            while (digit(p_, end_))
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digit(p_, end_))
                return false;
            while (digit(p_, end_))
                ++p_;
        }
        const std::size_t length = std::size_t(p_ - start);
        if (whole) {
            const std::size_t digits = length - (negative ? 1 : 0);
            if (digits <= 18) {
                // Fits either way: no need to ask the C library.
                std::uint64_t v = 0;
                for (const char *q = start + (negative ? 1 : 0); q != p_; ++q)
                    v = v * 10 + std::uint64_t(*q - '0');
                if (negative)
                    out_.number_integer(-std::int64_t(v));
                else
                    out_.number_unsigned(v);
                return true;
            }
        }
        // As the library does it: the C library's conversions, in a
        // terminated copy with the locale's decimal point.
        number_.assign(start, length);
        errno = 0;
        if (whole) {
            char *stop = nullptr;
            if (negative) {
                const long long v = std::strtoll(number_.c_str(), &stop, 10);
                if (errno == 0) {
                    out_.number_integer(std::int64_t(v));
                    return true;
                }
            } else {
                const unsigned long long v = std::strtoull(number_.c_str(), &stop, 10);
                if (errno == 0) {
                    out_.number_unsigned(std::uint64_t(v));
                    return true;
                }
            }
        }
        const lconv *locale = std::localeconv();
        const char point = locale == nullptr || locale->decimal_point == nullptr ? '.' : *locale->decimal_point;
        if (point != '.')
            std::replace(number_.begin(), number_.end(), '.', point);
        const double v = std::strtod(number_.c_str(), nullptr);
        if (!std::isfinite(v))
            return false;
        out_.number_float(v, number_);
        return true;
    }

    const char *p_;
    const char *end_;
    LinearBuilder &out_;
    std::string text_;
    std::string number_;
};

} // namespace

Json parse_json_linear(const QByteArray &text)
{
    Json root;
    LinearBuilder builder(root);
    bool ok = false;
    try {
        ok = Reader(text.constBegin(), text.constEnd(), builder).read();
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok)
        return Json(Json::value_t::discarded);
    return root;
}
