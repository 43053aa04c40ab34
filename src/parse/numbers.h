#pragma once
// Number readers shared by every decoder. They never throw: a field that cannot be read is null
// (or 0 for `indexOrZero`), because one bad field must cost at most its own value.

#include <cstdint>
#include <optional>
#include <string_view>

#include "parse/record.h"

namespace tarvelo {

// Floating-point reading of a CSV field: optional sign, digits, optional point and fraction,
// optional exponent, blanks around allowed. Empty text, "N/A" in any letter case and anything
// unreadable give nullopt. "nan", "inf" and overflowing exponents give nullopt too: a
// non-finite number in the store would break every JSON answer that carries it.
std::optional<double> safeFloat(std::string_view text);

// Whole-number reading: decimal digits with optional sign and blanks around; a number is cut
// toward zero, a boolean counts as 1 or 0. nullopt when it cannot be read so (absent, null,
// "2.0", letters, non-finite). Results beyond the 64-bit range saturate.
std::optional<std::int64_t> readWholeNumber(std::string_view text);
std::optional<std::int64_t> readWholeNumber(const Value& v);

// Decimal-number reading of a value: text through the same rules as `safeFloat`, numbers as
// they are, booleans as 1 or 0. nullopt for null, lists and unreadable text.
std::optional<double> readDecimalNumber(const Value& v);

// A coordinate the map can place: a finite number, or text read as `safeFloat` reads it, within
// -limit..limit. nullopt for anything else (null, booleans, lists, unreadable text).
std::optional<double> readCoordinate(const Value& v, double limit);

// A latitude (-90..90) and a longitude (-180..180) that place something on the map. A report whose
// position is anything else has no position: decoders treat it as absent, so the store never
// holds a position that the map or a track cannot use.
inline bool isPosition(double lat, double lon) {
    return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0;  // false for NaN too
}
bool isPosition(const Value& lat, const Value& lon);

// Table index: the whole-number reading, with negative or unreadable values giving 0.
std::int64_t indexOrZero(std::string_view text);
std::int64_t indexOrZero(const Value& v);
// For a value that may be absent.
std::int64_t indexOrZero(const Value* v);

// Whether a value counts as not given, as the "first key, else second key" JSON rules read it:
// null, false, zero, empty text and empty lists do.
bool isFalsy(const Value& v);

// The white space that trimming removes (space, tab, line feed, carriage return, vertical tab, form feed).
inline bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline std::string_view trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace tarvelo
