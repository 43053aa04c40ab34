#pragma once
// Reading the members of a JSON report into record values, beside record_json.h: the rules that
// the Remote ID, FLARM and station reports add ("0" and "" mean not sent, a fix equals 1).

#include <nlohmann/json.hpp>

#include <string>

#include "parse/record.h"
#include "parse/record_json.h"

namespace tarvelo {

// The member's value with the kind it had in the JSON text; null when absent (nullptr) or null.
Value jsonToValue(const nlohmann::json* member);

// True for what a report uses to say "not sent": absent, null, false, zero, empty text, array or object.
bool jsonIsEmpty(const nlohmann::json* member);

// jsonToValue, or null when jsonIsEmpty: the members whose "0" or "" means "none".
Value jsonToValueUnlessEmpty(const nlohmann::json* member);

// A number compared with 1 as the format versions and fix flags are: 1, 1.0 and true count, "1" does not.
bool jsonEqualsOne(const nlohmann::json* member);

// A code's display text with blanks at both ends removed; absent codes are empty, not "None".
std::string trimmedDisplayText(const Value& v);

}  // namespace tarvelo
