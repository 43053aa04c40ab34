#include "parse/record.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarvelo {

std::string displayDouble(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in scientific form, then laid out as the display text wants them:
    // positional with at least one digit after the point from 1e-4 up to below 1e16, else
    // one digit, the rest after the point and a signed two-digit exponent ("1e-05", "1.5e+16").
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp = std::atoi(sci.c_str() + epos + 1);
    bool neg = !mant.empty() && mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits.push_back(c);
    std::string out = neg ? "-" : "";
    if (exp < -4 || exp >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
        return out;
    }
    if (exp < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(exp) + 1 - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(exp) + 1) + "." +
               digits.substr(static_cast<std::size_t>(exp) + 1);
    }
    return out;
}

namespace {
struct DisplayVisitor {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return displayDouble(d); }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(const TextList& l) const {
        std::string out = "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) out += ", ";
            out += "'" + l[i] + "'";
        }
        return out + "]";
    }
};
}  // namespace

std::string displayText(const Value& v) {
    return std::visit(DisplayVisitor{}, v);
}

}  // namespace tarvelo
