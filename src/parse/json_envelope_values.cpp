/*
 * Turns members of a parsed JSON document into record values, with nullptr standing for an absent
 * member throughout. The emptiness test runs before conversion, so false, 0 and "" come out as
 * null instead of as values. The tests switch on the stored JSON type, so text is never read as a
 * number.
 */
#include "parse/json_envelope_values.h"

#include "parse/numbers.h"

namespace tarvelo {

Value jsonToValue(const nlohmann::json* member) {
    return member ? valueFromJson(*member) : Value{};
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
        // json::empty() is false for every string, so the text is asked itself.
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
        // The nlohmann parser stores a non-negative integer as unsigned, so a plain 1 in the text
        // arrives here, not in the signed case.
        case nlohmann::json::value_t::number_unsigned:
            return member->get<std::uint64_t>() == 1;
        case nlohmann::json::value_t::number_float:
            return member->get<double>() == 1.0;
        default:
            return false;
    }
}

std::string trimmedDisplayText(const Value& v) {
    if (isNull(v)) return {};
    // trim returns a view into the temporary string from displayText; copying it within this
    // statement keeps the text after that temporary is gone.
    return std::string(trim(displayText(v)));
}

}  // namespace tarvelo
