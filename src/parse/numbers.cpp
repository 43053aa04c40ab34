#include "parse/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace tarvelo {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Saturating conversion of an already truncated, finite double.
std::int64_t clampToInt64(double d) {
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace

std::optional<double> _safe_float(std::string_view text) {
    if (text.empty() || equalsNoCase(text, "N/A")) return std::nullopt;
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    bool neg = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        ++i;
    }
    // from_chars also reads "inf", "nan" and "infinity"; only a digit or a point may start here.
    if (i >= s.size() || !(isDigit(s[i]) || s[i] == '.')) return std::nullopt;
    const char* first = s.data() + i;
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
    return neg ? -value : value;
}

std::optional<std::int64_t> readWholeNumber(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    bool neg = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        ++i;
    }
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
    std::optional<double> operator()(const std::string& s) const { return _safe_float(std::string_view(s)); }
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

std::int64_t _index_or_0(std::string_view text) {
    auto n = readWholeNumber(text);
    return n && *n > 0 ? *n : 0;
}

std::int64_t _index_or_0(const Value& v) {
    auto n = readWholeNumber(v);
    return n && *n > 0 ? *n : 0;
}

std::int64_t _index_or_0(const Value* v) {
    return v ? _index_or_0(*v) : 0;
}

bool isFalsy(const Value& v) {
    return std::visit(FalsyVisitor{}, v);
}

}  // namespace tarvelo
