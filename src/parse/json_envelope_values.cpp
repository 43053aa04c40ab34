#include "parse/json_envelope_values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tarvelo {

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

const nlohmann::json* jsonMember(const nlohmann::json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

Value jsonToValue(const nlohmann::json* member) {
    if (!member) return Value{};
    switch (member->type()) {
        case nlohmann::json::value_t::string:
            return member->get_ref<const std::string&>();
        case nlohmann::json::value_t::boolean:
            return member->get<bool>();
        case nlohmann::json::value_t::number_integer:
            return member->get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned: {
            auto u = member->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(u);
            return static_cast<double>(u);
        }
        case nlohmann::json::value_t::number_float: {
            // The strict parser rejects NaN and overflowing literals; this keeps it that way.
            double d = member->get<double>();
            if (!std::isfinite(d)) return Value{};
            return d;
        }
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            return member->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        default:
            return Value{};
    }
}

bool jsonIsEmpty(const nlohmann::json* member) {
    if (!member) return true;
    switch (member->type()) {
        case nlohmann::json::value_t::null:
            return true;
        case nlohmann::json::value_t::boolean:
            return !member->get<bool>();
        case nlohmann::json::value_t::number_integer:
            return member->get<std::int64_t>() == 0;
        case nlohmann::json::value_t::number_unsigned:
            return member->get<std::uint64_t>() == 0;
        case nlohmann::json::value_t::number_float:
            return member->get<double>() == 0.0;
        case nlohmann::json::value_t::string:
            return member->get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            return member->empty();
        default:
            return false;
    }
}

Value jsonToValueUnlessEmpty(const nlohmann::json* member) {
    return jsonIsEmpty(member) ? Value{} : jsonToValue(member);
}

bool jsonEqualsOne(const nlohmann::json* member) {
    if (!member) return false;
    switch (member->type()) {
        case nlohmann::json::value_t::boolean:
            return member->get<bool>();
        case nlohmann::json::value_t::number_integer:
            return member->get<std::int64_t>() == 1;
        case nlohmann::json::value_t::number_unsigned:
            return member->get<std::uint64_t>() == 1;
        case nlohmann::json::value_t::number_float:
            return member->get<double>() == 1.0;
        default:
            return false;
    }
}

std::optional<std::int64_t> wholeNumberOf(const Value& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto* d = std::get_if<double>(&v)) {
        // Beyond the range of a whole number no code table has a row; same as unreadable.
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    if (auto* s = std::get_if<std::string>(&v)) {
        std::string_view t = trimBlanks(*s);
        if (!t.empty() && t.front() == '+') {
            t.remove_prefix(1);
            if (!t.empty() && t.front() == '-') return std::nullopt;
        }
        if (t.empty()) return std::nullopt;
        std::int64_t out = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), out);
        if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::string trimmedDisplayText(const Value& v) {
    return std::string(trimBlanks(displayText(v)));
}

}  // namespace tarvelo
