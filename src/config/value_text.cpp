#include "config/value_text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <regex>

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
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    std::string out(1, quote);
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

std::string floatText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", d);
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
    unsigned __int128 v = 0;
    for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        v = v * base + d;
        if (v >> 100) return {};
    }
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v);
    return out;
}

bool isTextTag(const std::string& tag) {
    return tag == "!" || tag == "tag:yaml.org,2002:str";
}

}  // namespace

ScalarValue resolveScalar(const YAML::Node& node) {
    ScalarValue v;
    if (node.IsNull()) {
        v.kind = ScalarValue::Kind::Null;
        return v;
    }
    v.text = node.Scalar();
    if (isTextTag(node.Tag())) return v;
    const std::string& s = v.text;

    static const std::regex nullRe("~|null|Null|NULL|");
    static const std::regex trueRe("yes|Yes|YES|true|True|TRUE|on|On|ON");
    static const std::regex falseRe("no|No|NO|false|False|FALSE|off|Off|OFF");
    static const std::regex binRe("([-+]?)0b([01_]+)");
    static const std::regex octRe("([-+]?)0([0-7_]+)");
    static const std::regex decRe("([-+]?)(0|[1-9][0-9_]*)");
    static const std::regex hexRe("([-+]?)0x([0-9a-fA-F_]+)");
    static const std::regex sexRe("([-+]?)([1-9][0-9_]*(:[0-5]?[0-9])+)");
    static const std::regex floatRe("[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+][0-9]+)?");
    static const std::regex infRe("([-+]?)\\.(inf|Inf|INF)");
    static const std::regex nanRe("\\.(nan|NaN|NAN)");

    std::smatch m;
    if (std::regex_match(s, nullRe)) {
        v.kind = ScalarValue::Kind::Null;
    } else if (std::regex_match(s, trueRe)) {
        v.kind = ScalarValue::Kind::Bool;
        v.b = true;
    } else if (std::regex_match(s, falseRe)) {
        v.kind = ScalarValue::Kind::Bool;
    } else if (int base = std::regex_match(s, m, binRe)   ? 2
                          : std::regex_match(s, m, hexRe) ? 16
                          : std::regex_match(s, m, decRe) ? 10
                          : std::regex_match(s, m, octRe) ? 8
                                                          : 0) {
        const std::string digits = withoutUnderscores(m[2].str());
        std::string dec = base == 10 ? digits : toDecimal(digits, base);
        if (dec.empty()) return v;  // too large to show as a number: shown as written
        dec.erase(0, std::min(dec.find_first_not_of('0'), dec.size() - 1));
        v.kind = ScalarValue::Kind::Int;
        v.intDigits = (m[1].str() == "-" && dec != "0" ? "-" : "") + dec;
    } else if (std::regex_match(s, m, sexRe)) {
        long long total = 0;
        std::string part;
        for (char c : withoutUnderscores(m[2].str()) + ":") {
            if (c == ':') {
                total = total * 60 + std::atoll(part.c_str());
                part.clear();
            } else {
                part += c;
            }
        }
        v.kind = ScalarValue::Kind::Int;
        v.intDigits = (m[1].str() == "-" ? "-" : "") + std::to_string(total);
    } else if (std::regex_match(s, floatRe) && s.find_first_of("0123456789") != std::string::npos) {
        v.kind = ScalarValue::Kind::Float;
        v.d = std::strtod(withoutUnderscores(s).c_str(), nullptr);
    } else if (std::regex_match(s, m, infRe)) {
        v.kind = ScalarValue::Kind::Float;
        v.d = m[1].str() == "-" ? -INFINITY : INFINITY;
    } else if (std::regex_match(s, nanRe)) {
        v.kind = ScalarValue::Kind::Float;
        v.d = NAN;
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
