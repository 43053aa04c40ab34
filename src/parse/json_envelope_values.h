#pragma once
// Reading the members of a JSON report into record values, shared by the JSON decoders of this
// directory. A member is "absent" when the object lacks it or holds null: the record keeps null then.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "parse/record.h"

namespace tarvelo {

// The member of `obj` under `key`, or nullptr when `obj` has none (or is not an object).
const nlohmann::json* jsonMember(const nlohmann::json& obj, std::string_view key);

// The member's value with the kind it had in the JSON text. A number too large for a whole number
// becomes floating point; arrays and objects, which no record key expects, become their JSON text.
Value jsonToValue(const nlohmann::json* member);

// True for what a report uses to say "not sent": absent, null, false, zero, empty text, array or object.
bool jsonIsEmpty(const nlohmann::json* member);

// jsonToValue, or null when jsonIsEmpty: the members whose "0" or "" means "none".
Value jsonToValueUnlessEmpty(const nlohmann::json* member);

// A number compared with 1 as the format versions and fix flags are: 1, 1.0 and true count.
bool jsonEqualsOne(const nlohmann::json* member);

// A code read as a whole number: whole numbers as they are, floating point cut toward zero,
// booleans as 0 and 1, text of decimal digits with an optional sign and blanks around.
// Anything else (text with a point, an empty text, an array) cannot be read: nullopt.
std::optional<std::int64_t> wholeNumberOf(const Value& v);

// The code's display text with blanks at both ends removed.
std::string trimmedDisplayText(const Value& v);

}  // namespace tarvelo
