/*
 * Turns YAML values into the texts shown in messages and printouts, and works out the type of a
 * scalar. valueText walks lists and mappings and passes each scalar to resolveScalar, which tries
 * null, boolean, integer, base 60 and float in that order and keeps anything else as text.
 * Integers travel as strings of decimal digits, so a long one is shown in full without having to
 * fit a machine integer. The configuration loader relies on the same resolution for its fields, so
 * a change to a recognised form alters what is accepted as well as what is printed.
 */
#include "config/value_text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

namespace tarvelo {

std::string boolText(bool b) {
    return b ? "True" : "False";
}

std::string optionalText(const std::optional<std::string>& s) {
    return s ? *s : "None";
}

std::string quotedText(const std::string& s) {
    const bool hasSingle = s.find('\'') != std::string::npos;
    const bool hasDouble = s.find('"') != std::string::npos;
    // Double quotes are chosen when they avoid escaping: it's becomes "it's". A text with both
    // kinds gets single quotes, and each single quote inside is escaped.
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    std::string out(1, quote);
    // Unsigned, because the bytes of a non-ASCII UTF-8 character could be negative as plain char
    // and would then pass for control characters below 0x20.
    for (unsigned char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c == quote) {
                    out += '\\';
                    out += static_cast<char>(c);
                } else if (c < 0x20 || c == 0x7f) {
                    // Keeps control characters from breaking the line or reaching the terminal: an
                    // escape byte is shown as \x1b.
                    out += fmt::format("\\x{:02x}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += quote;
    return out;
}

std::string listText(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += quotedText(items[i]);
    }
    return out + "]";
}

std::string shortened(std::string text) {
    constexpr std::size_t kMaxShown = 200;
    if (text.size() <= kMaxShown) return text;
    // Steps back over UTF-8 continuation bytes to the start of the character that would be split.
    // With a three-byte character at positions 199 to 201, the cut moves from 200 to 199 and the
    // whole character is dropped.
    std::size_t cut = kMaxShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a character
    text.resize(cut);
    return text + "...";
}

std::string floatText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", d);
    // Marks the value as a float: a bare 3 becomes 3.0, while 1e+20 already shows it by its
    // exponent.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

namespace {

std::string withoutUnderscores(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// Digits of `text` (sign already taken off) in `base`, as decimal digits; empty when too large.
std::string toDecimal(const std::string& digits, int base) {
    // Expects digits valid in `base`, with underscores removed. `v` is below 2^100 before each
    // step, so with a base of at most 16 the next value stays below 2^104 and cannot overflow
    // before the check stops it.
    unsigned __int128 v = 0;
    for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        v = v * base + d;
        if (v >> 100) return {};
    }
    std::string out;
    // Runs at least once, so that zero gives "0" and not the empty text that means too large.
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v);
    return out;
}

bool isTextTag(const std::string& tag) {
    return tag == "!" || tag == "tag:yaml.org,2002:str";
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when `s` is not empty and every character passes `accept`.
template <typename Accept>
bool allOf(std::string_view s, Accept accept) {
    if (s.empty()) return false;
    for (char c : s)
        if (!accept(c)) return false;
    return true;
}

// Takes an optional leading sign off `s` and returns it ("" when there is none).
std::string_view takeSign(std::string_view& s) {
    if (s.empty() || (s[0] != '-' && s[0] != '+')) return {};
    std::string_view sign = s.substr(0, 1);
    s.remove_prefix(1);
    return sign;
}

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (s == w) return true;
    return false;
}

// The base of an integer written as YAML 1.1 writes them (0b101, 0x1f, 12_345, 017), trying the
// forms in that order, with its sign and digits; 0 when `s` is none of them.
int integerBase(std::string_view s, std::string_view& sign, std::string_view& digits) {
    std::string_view body = s;
    sign = takeSign(body);
    auto binary = [](char c) { return c == '0' || c == '1' || c == '_'; };
    auto hex = [](char c) {
        return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '_';
    };
    auto decimal = [](char c) { return isDecimalDigit(c) || c == '_'; };
    auto octal = [](char c) { return (c >= '0' && c <= '7') || c == '_'; };
    // allOf refuses an empty rest, so a bare 0b or 0x is not an integer.
    if (body.starts_with("0b") && allOf(body.substr(2), binary)) {
        digits = body.substr(2);
        return 2;
    }
    if (body.starts_with("0x") && allOf(body.substr(2), hex)) {
        digits = body.substr(2);
        return 16;
    }
    // A leading zero is allowed here for 0 alone; longer texts that start with one are left to the
    // octal form.
    if (body == "0" || (!body.empty() && body[0] >= '1' && body[0] <= '9' &&
                        (body.size() == 1 || allOf(body.substr(1), decimal)))) {
        digits = body;
        return 10;
    }
    // 017 gives the digits 17 in base 8, which is 15. 089 has digits outside the base and ends up
    // as text.
    if (body.size() > 1 && body[0] == '0' && allOf(body.substr(1), octal)) {
        digits = body.substr(1);
        return 8;
    }
    return 0;
}

// Base 60 (1:30:00): a first part as a decimal integer, then one or more ":" parts of one or two
// digits, the first of two at most 5. The value, or nullopt when `body` (sign taken off) is not
// of that form or its value does not fit.
std::optional<long long> sexagesimal(std::string_view body) {
    const std::size_t colon = body.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string head = withoutUnderscores(std::string(body.substr(0, colon)));
    // The first part may not start with 0, so a time such as 0:30 stays text.
    if (body[0] < '1' || body[0] > '9' ||
        !allOf(body.substr(0, colon), [](char c) { return isDecimalDigit(c) || c == '_'; }))
        return std::nullopt;
    long long total = 0;
    for (char c : head) {
        // Leaves room for the largest next digit, so total * 10 + 9 still fits. The check before
        // each step by 60 does the same with 59.
        if (total > (std::numeric_limits<long long>::max() - 9) / 10) return std::nullopt;
        total = total * 10 + (c - '0');
    }
    std::string_view rest = body.substr(colon);
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the colon
        const std::string_view part = rest.substr(0, rest.find(':'));
        const bool one = part.size() == 1 && isDecimalDigit(part[0]);
        const bool two = part.size() == 2 && part[0] >= '0' && part[0] <= '5' && isDecimalDigit(part[1]);
        // A trailing colon leaves an empty part, which fails both tests and rejects the whole
        // text.
        if (!one && !two) return std::nullopt;
        if (total > (std::numeric_limits<long long>::max() - 59) / 60) return std::nullopt;
        // For 1:30:00 the total goes from 1 to 90 and then to 5400.
        total = total * 60 + std::stoi(std::string(part));
        rest.remove_prefix(part.size());
    }
    return total;
}

// [-+]? ([0-9][0-9_]*)? "." [0-9_]* ([eE][-+][0-9]+)? with at least one digit somewhere.
bool isFloat(std::string_view s) {
    std::string_view body = s;
    takeSign(body);
    std::size_t i = 0;
    const std::size_t n = body.size();
    auto digitsAndUnderscores = [&] {
        while (i < n && (isDecimalDigit(body[i]) || body[i] == '_')) ++i;
    };
    if (i < n && isDecimalDigit(body[i])) digitsAndUnderscores();
    // The point is required: 1e+5 is not a float in this form and stays text.
    if (i == n || body[i] != '.') return false;
    ++i;
    digitsAndUnderscores();
    if (i < n && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        // An exponent needs its sign, so 1.5e+3 is a float and 1.5e3 is text.
        if (i == n || (body[i] != '-' && body[i] != '+')) return false;
        ++i;
        const std::size_t start = i;
        while (i < n && isDecimalDigit(body[i])) ++i;
        if (i == start) return false;
    }
    return i == n && s.find_first_of("0123456789") != std::string_view::npos;
}

}  // namespace

// Each form is recognised by a single pass over the text: a pattern matcher that backtracks
// recursively would run out of stack on a long number.
ScalarValue resolveScalar(const YAML::Node& node) {
    ScalarValue v;
    if (node.IsNull()) {
        v.kind = ScalarValue::Kind::Null;
        return v;
    }
    v.text = node.Scalar();
    // yaml-cpp gives quoted scalars the tag "!". Leaving here keeps "123" or "yes" in quotes from
    // being read as a number or a boolean.
    if (isTextTag(node.Tag())) return v;
    const std::string_view s = v.text;

    std::string_view sign, digits;
    if (isOneOf(s, {"~", "null", "Null", "NULL", ""})) {
        v.kind = ScalarValue::Kind::Null;
    } else if (isOneOf(s, {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
        v.kind = ScalarValue::Kind::Bool;
        v.b = true;
    } else if (isOneOf(s, {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
        v.kind = ScalarValue::Kind::Bool;
    } else if (int base = integerBase(s, sign, digits)) {
        const std::string plain = withoutUnderscores(std::string(digits));
        std::string dec = base == 10 ? plain : toDecimal(plain, base);
        // Concerns the other bases alone, as toDecimal may give up; a decimal integer keeps its
        // digits at any length.
        if (dec.empty()) return v;  // too large to show as a number: shown as written
        dec.erase(0, std::min(dec.find_first_not_of('0'), dec.size() - 1));
        v.kind = ScalarValue::Kind::Int;
        // A plus sign is dropped, and so is the minus of -0, which gives zero a single spelling to
        // compare against.
        v.intDigits = (sign == "-" && dec != "0" ? "-" : "") + dec;
    } else {
        std::string_view body = s;
        takeSign(body);
        // Works on the text without its sign, which is put back afterwards: -1:30 becomes -90.
        if (std::optional<long long> total = sexagesimal(body)) {
            v.kind = ScalarValue::Kind::Int;
            v.intDigits = (s.starts_with('-') ? "-" : "") + std::to_string(*total);
        } else if (isFloat(s)) {
            v.kind = ScalarValue::Kind::Float;
            // Underscores go first, as strtod would stop at one: 1_000.5 is read as 1000.5.
            v.d = std::strtod(withoutUnderscores(std::string(s)).c_str(), nullptr);
        } else if (isOneOf(body, {".inf", ".Inf", ".INF"})) {
            v.kind = ScalarValue::Kind::Float;
            v.d = s.starts_with('-') ? -INFINITY : INFINITY;
        } else if (isOneOf(s, {".nan", ".NaN", ".NAN"})) {
            // Compared with the sign still on, unlike infinity, so -.nan stays text.
            v.kind = ScalarValue::Kind::Float;
            v.d = NAN;
        }
    }
    return v;
}

std::string valueText(const YAML::Node& node, bool nested) {
    if (!node.IsDefined() || node.IsNull()) return "None";
    if (node.IsSequence()) {
        std::string out = "[";
        bool first = true;
        for (const auto& item : node) {
            if (!first) out += ", ";
            first = false;
            // Items count as nested, so texts inside a list or mapping are quoted: abc on its own
            // prints as abc, but in a list as ['abc'].
            out += valueText(item, true);
        }
        return out + "]";
    }
    if (node.IsMap()) {
        std::string out = "{";
        bool first = true;
        for (const auto& kv : node) {
            if (!first) out += ", ";
            first = false;
            out += valueText(kv.first, true) + ": " + valueText(kv.second, true);
        }
        return out + "}";
    }
    ScalarValue v = resolveScalar(node);
    switch (v.kind) {
        case ScalarValue::Kind::Null:
            return "None";
        case ScalarValue::Kind::Bool:
            return boolText(v.b);
        case ScalarValue::Kind::Int:
            return v.intDigits;
        case ScalarValue::Kind::Float:
            return floatText(v.d);
        case ScalarValue::Kind::Text:
            break;
    }
    return nested ? quotedText(v.text) : v.text;
}

}  // namespace tarvelo
