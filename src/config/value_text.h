#pragma once
// Values as the console shows them: "True"/"False", "None", 12.0, ['a/b', 'c/#'], {'k': 'v'}.
// A text stands unchanged on its own and in single quotes inside a list or mapping.

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvelo {

std::string boolText(bool b);
std::string optionalText(const std::optional<std::string>& s);
// A text as it stands inside a list: 'a/b' (double quotes when it holds a single quote only).
std::string quotedText(const std::string& s);
std::string listText(const std::vector<std::string>& items);
// A fractional number: shortest form that reads back the same, with at least one decimal.
std::string floatText(double d);

// A value as an error or the rejection printout echoes it: cut after 200 bytes (at a character's
// start) and marked with "..." when longer, so that a runaway value cannot flood the console.
std::string shortened(std::string text);

// What a YAML scalar reads as, by the YAML 1.1 rules for plain scalars (quoted ones are texts).
struct ScalarValue {
    enum class Kind { Null, Bool, Int, Float, Text } kind = Kind::Text;
    bool b = false;
    std::string intDigits;  // decimal digits, with '-' when negative
    double d = 0;
    std::string text;
};
ScalarValue resolveScalar(const YAML::Node& node);

// The text form of any YAML value; `nested` when it stands inside a list or mapping.
std::string valueText(const YAML::Node& node, bool nested = false);

}  // namespace tarvelo
