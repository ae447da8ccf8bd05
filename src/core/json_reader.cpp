#include "core/json_reader.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

class LinearBuilder : public nlohmann::json_sax<Json> {
public:
    explicit LinearBuilder(Json &root) : root_(root) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t &) override { return put(Json(v)); }
    bool string(string_t &v) override { return put(Json(std::move(v))); }
    bool binary(binary_t &v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override
    {
        Json *made = put_container(Json::object());
        stack_.push_back(Level{made, std::string(), nullptr});
        return true;
    }
    bool key(string_t &v) override
    {
        stack_.back().key = std::move(v);
        return true;
    }
    bool end_object() override
    {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        Json *made = put_container(Json::array());
        stack_.push_back(Level{made, std::string(), nullptr});
        return true;
    }
    bool end_array() override
    {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    // Past this many members an object gets an index of its keys.
    static constexpr std::size_t kIndexFrom = 16;

    struct Level {
        Json *value;
        std::string key;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    // Places a value and returns where it now lives.
    Json *place(Json &&v)
    {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Level &level = stack_.back();
        if (level.value->is_array()) {
            auto &items = level.value->get_ref<Json::array_t &>();
            items.push_back(std::move(v));
            return &items.back();
        }
        auto &members = level.value->get_ref<Json::object_t &>();
        std::size_t at = members.size();
        if (level.index) {
            const auto found = level.index->find(level.key);
            if (found != level.index->end())
                at = found->second;
        } else {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if ((members.begin() + std::ptrdiff_t(i))->first == level.key) {
                    at = i;
                    break;
                }
            }
        }
        if (at < members.size()) {
            Json &slot = (members.begin() + std::ptrdiff_t(at))->second;
            slot = std::move(v);
            return &slot;
        }
        members.emplace_back(level.key, std::move(v));
        if (level.index) {
            level.index->emplace(level.key, at);
        } else if (members.size() >= kIndexFrom) {
            level.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            level.index->reserve(members.size() * 2);
            for (std::size_t i = 0; i < members.size(); ++i)
                level.index->emplace((members.begin() + std::ptrdiff_t(i))->first, i);
        }
        return &(members.end() - 1)->second;
    }

    bool put(Json &&v)
    {
        place(std::move(v));
        return true;
    }

    // A container's children are added through the pointer kept on the
    // stack: its parent list must not move while it is open. Lists and
    // objects grow only at the deepest open level, so a parent never
    // reallocates while a child of it is open.
    Json *put_container(Json &&v) { return place(std::move(v)); }

    Json &root_;
    std::vector<Level> stack_;
};

} // namespace

Json parse_json_linear(const QByteArray &text)
{
    Json root;
    LinearBuilder builder(root);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.constBegin(), text.constEnd(), &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok)
        return Json(Json::value_t::discarded);
    return root;
}
