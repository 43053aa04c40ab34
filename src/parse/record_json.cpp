/*
 * Converts parsed JSON into record values by the type tag each node carries, so the kind chosen by
 * the parser decides the kind stored. The member helpers build on each other: jsonMember finds a
 * node, valueFromJson copies it, and jsonValueOr puts jsonFalsy between the two to choose a name.
 * Pointers from jsonMember point into the caller's document and last only as long as it does,
 * while returned values own their data.
 */
#include "parse/record_json.h"

#include <cmath>

namespace tarvelo {

Value valueFromJson(const nlohmann::json& j) {
    using T = nlohmann::json::value_t;
    switch (j.type()) {
        case T::null:
        case T::discarded:
            return Value{};
        case T::string:
            return Value{j.get_ref<const std::string&>()};
        case T::boolean:
            return Value{j.get<bool>()};
        case T::number_integer:
            return Value{j.get<std::int64_t>()};
        case T::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            // The parser tags non-negative integers as unsigned, so a plain 42 passes here too.
            // 9223372036854775807 still fits and stays whole; one more becomes a double and may
            // lose its low digits.
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value{static_cast<std::int64_t>(u)};
            return Value{static_cast<double>(u)};
        }
        case T::number_float: {
            double d = j.get<double>();
            if (!std::isfinite(d)) return Value{};
            return Value{d};
        }
        case T::array: {
            // An empty array never enters the loop and so becomes an empty list, not the text
            // "[]". One element of another kind turns the whole array into text: ["a",1] is kept
            // as that string.
            bool allText = true;
            for (const auto& e : j)
                if (!e.is_string()) {
                    allText = false;
                    break;
                }
            if (allText) {
                TextList list;
                list.reserve(j.size());
                for (const auto& e : j) list.push_back(e.get<std::string>());
                return Value{std::move(list)};
            }
            return Value{j.dump()};
        }
        case T::object:
        case T::binary:
            return Value{j.dump()};
    }
    return Value{};
}

const nlohmann::json* jsonMember(const nlohmann::json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

Value jsonValue(const nlohmann::json& obj, std::string_view key) {
    const nlohmann::json* m = jsonMember(obj, key);
    return m ? valueFromJson(*m) : Value{};
}

bool jsonFalsy(const nlohmann::json& j) {
    using T = nlohmann::json::value_t;
    switch (j.type()) {
        case T::null:
        case T::discarded:
            return true;
        case T::string:
            return j.get_ref<const std::string&>().empty();
        case T::boolean:
            return !j.get<bool>();
        case T::number_integer:
            return j.get<std::int64_t>() == 0;
        case T::number_unsigned:
            return j.get<std::uint64_t>() == 0;
        case T::number_float:
            return j.get<double>() == 0.0;
        case T::array:
        case T::object:
            return j.empty();
        case T::binary:
            return j.get_binary().empty();
    }
    return true;
}

Value jsonValueOr(const nlohmann::json& obj, std::string_view first, std::string_view second) {
    const nlohmann::json* m = jsonMember(obj, first);
    // A falsy first member is dropped, not kept as a fallback: with first = 0 and second absent
    // the result is null. The second is returned as it is, even when it is falsy.
    if (m && !jsonFalsy(*m)) return valueFromJson(*m);
    return jsonValue(obj, second);
}

}  // namespace tarvelo
