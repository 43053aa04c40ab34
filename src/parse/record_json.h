#pragma once
// A JSON value as a record value, keeping its kind: integers stay whole numbers, numbers written
// with a fraction or exponent stay floating point, strings stay text.

#include <nlohmann/json.hpp>

#include <string_view>

#include "parse/record.h"

namespace tarvelo {

// Null for JSON null and for a number that overflowed to infinity (1e400), so no non-finite
// number reaches the store. An unsigned integer beyond the signed range becomes floating point.
// Arrays and objects, which no decoder expects where it copies a value, become their compact
// JSON text; an array of texts (or an empty one) becomes a list of texts.
Value valueFromJson(const nlohmann::json& j);

// The member `key` of an object, or nullptr when absent. JSON null counts as present here.
const nlohmann::json* jsonMember(const nlohmann::json& obj, std::string_view key);

// The member as a value: absent and null both give null (the frame did not carry it).
Value jsonValue(const nlohmann::json& obj, std::string_view key);

// Null, false, zero, empty text, empty array or object.
bool jsonFalsy(const nlohmann::json& j);

// The first member unless it is absent or false in the or-else sense (null, false, zero, empty
// text, empty list), then the second: how stations that name a field in two ways are read.
Value jsonValueOr(const nlohmann::json& obj, std::string_view first, std::string_view second);

}  // namespace tarvelo
