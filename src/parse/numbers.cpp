#include "parse/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace tarvelo {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether non-empty `s` starts with a minus, `i` moved past a sign that stands at 0.
bool readSign(std::string_view s, std::size_t& i) {
    if (s[0] != '+' && s[0] != '-') return false;
    i = 1;
    return s[0] == '-';
}

// Saturating conversion of an already truncated, finite double.
std::int64_t clampToInt64(double d) {
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace

namespace {

// Exact powers of ten that a double holds: the bound of the fast path below.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The general reader, for what the fast path leaves: long mantissas and large exponents.
std::optional<double> slowRead(std::string_view s) {
    const char* first = s.data();
    const char* last = s.data() + s.size();
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Overflow is non-finite and refused; underflow reads as the nearest tiny number or zero.
        std::string copy(first, last);
        char* end = nullptr;
        value = std::strtod(copy.c_str(), &end);
        if (end != copy.c_str() + copy.size()) return std::nullopt;
    } else if (ec != std::errc() || ptr != last) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> safeFloat(std::string_view text) {
    // "N/A" (any letter case) and empty text give null like anything else that is no number.
    std::string_view s = text;
    if (s.empty()) return std::nullopt;
    if (isBlank(s.front()) || isBlank(s.back())) s = trim(s);
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    const bool neg = readSign(s, i);
    // Only a digit or a point may start the number: no "inf", "nan" or hexadecimal forms.
    if (i >= s.size() || !(isDigit(s[i]) || s[i] == '.')) return std::nullopt;

    // Syntax check and, on the way, the fast path's mantissa and exponent. Up to 19 digits
    // cannot overflow 64 bits; longer numbers take the general reader.
    const char* p = s.data() + i;
    const char* const end = s.data() + s.size();
    std::uint64_t mantissa = 0;
    int digits = 0;
    int exp10 = 0;
    for (; p != end && isDigit(*p); ++p, ++digits) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    if (p != end && *p == '.') {
        const char* fracStart = ++p;
        for (; p != end && isDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        digits += static_cast<int>(p - fracStart);
        exp10 = -static_cast<int>(p - fracStart);
    }
    if (digits == 0) return std::nullopt;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool expNeg = false;
        if (p != end && (*p == '+' || *p == '-')) {
            expNeg = *p == '-';
            ++p;
        }
        if (p == end || !isDigit(*p)) return std::nullopt;
        int e = 0;
        for (; p != end && isDigit(*p); ++p)
            if (e < 100000) e = e * 10 + (*p - '0');
        exp10 += expNeg ? -e : e;
    }
    if (p != end) return std::nullopt;

    double value;
    // Clinger's fast path: both the mantissa and the power of ten are exact doubles, so one
    // multiplication or division rounds correctly.
    if (digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
        value = static_cast<double>(mantissa);
        value = exp10 < 0 ? value / kPow10[-exp10] : value * kPow10[exp10];
    } else {
        auto slow = slowRead(s.substr(i));
        if (!slow) return std::nullopt;
        value = *slow;
    }
    return neg ? -value : value;
}

std::optional<std::int64_t> readWholeNumber(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    const bool neg = readSign(s, i);
    if (i >= s.size()) return std::nullopt;
    // Accumulate as a negative number so that the most negative value fits; saturate beyond.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t acc = 0;
    bool saturated = false;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i])) return std::nullopt;
        int digit = s[i] - '0';
        if (saturated) continue;
        if (acc < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        acc = acc * 10 - digit;
    }
    if (saturated) return neg ? kMin : std::numeric_limits<std::int64_t>::max();
    if (neg) return acc;
    if (acc == kMin) return std::numeric_limits<std::int64_t>::max();
    return -acc;
}

namespace {
struct WholeNumberVisitor {
    std::optional<std::int64_t> operator()(std::monostate) const { return std::nullopt; }
    std::optional<std::int64_t> operator()(const std::string& s) const {
        return readWholeNumber(std::string_view(s));
    }
    std::optional<std::int64_t> operator()(std::int64_t i) const { return i; }
    std::optional<std::int64_t> operator()(double d) const {
        if (!std::isfinite(d)) return std::nullopt;
        return clampToInt64(std::trunc(d));
    }
    std::optional<std::int64_t> operator()(bool b) const { return b ? 1 : 0; }
    std::optional<std::int64_t> operator()(const TextList&) const { return std::nullopt; }
};

struct DecimalVisitor {
    std::optional<double> operator()(std::monostate) const { return std::nullopt; }
    std::optional<double> operator()(const std::string& s) const { return safeFloat(std::string_view(s)); }
    std::optional<double> operator()(std::int64_t i) const { return static_cast<double>(i); }
    std::optional<double> operator()(double d) const {
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    std::optional<double> operator()(bool b) const { return b ? 1.0 : 0.0; }
    std::optional<double> operator()(const TextList&) const { return std::nullopt; }
};

struct FalsyVisitor {
    bool operator()(std::monostate) const { return true; }
    bool operator()(const std::string& s) const { return s.empty(); }
    bool operator()(std::int64_t i) const { return i == 0; }
    bool operator()(double d) const { return d == 0.0; }
    bool operator()(bool b) const { return !b; }
    bool operator()(const TextList& l) const { return l.empty(); }
};
}  // namespace

std::optional<std::int64_t> readWholeNumber(const Value& v) {
    return std::visit(WholeNumberVisitor{}, v);
}

std::optional<double> readDecimalNumber(const Value& v) {
    return std::visit(DecimalVisitor{}, v);
}

std::optional<double> readCoordinate(const Value& v, double limit) {
    std::optional<double> d;
    if (auto* x = std::get_if<double>(&v))
        d = *x;
    else if (auto* i = std::get_if<std::int64_t>(&v))
        d = static_cast<double>(*i);
    else if (auto* s = std::get_if<std::string>(&v))
        d = safeFloat(*s);
    if (d && std::isfinite(*d) && *d >= -limit && *d <= limit) return d;
    return std::nullopt;
}

bool isPosition(const Value& lat, const Value& lon) {
    return readCoordinate(lat, 90.0) && readCoordinate(lon, 180.0);
}

std::int64_t indexOrZero(std::string_view text) {
    auto n = readWholeNumber(text);
    return n && *n > 0 ? *n : 0;
}

std::int64_t indexOrZero(const Value& v) {
    auto n = readWholeNumber(v);
    return n && *n > 0 ? *n : 0;
}

std::int64_t indexOrZero(const Value* v) {
    return v ? indexOrZero(*v) : 0;
}

bool isFalsy(const Value& v) {
    return std::visit(FalsyVisitor{}, v);
}

}  // namespace tarvelo
