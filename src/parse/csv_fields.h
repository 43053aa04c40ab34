#pragma once
// How every CSV frame is cut into fields: drop the prefix, trim the rest, split at each comma
// (no quoting), pad with empty fields up to the size of the format's field table and ignore any
// extra ones. Fields are views into the line, so the line must outlive them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parse/record.h"

namespace tarvelo {

// The columns that ADS-B and UAT frames share, in the order both send them; each format's own
// columns follow from kSharedCount on.
namespace aircraft_field {
constexpr std::size_t kIcao = 0;
constexpr std::size_t kFlags = 1;
constexpr std::size_t kCallsign = 2;
constexpr std::size_t kSq = 3;
constexpr std::size_t kLat = 4;
constexpr std::size_t kLon = 5;
constexpr std::size_t kAltBaro = 6;
constexpr std::size_t kTrack = 7;
constexpr std::size_t kVelh = 8;
constexpr std::size_t kVelv = 9;
constexpr std::size_t kSigs = 10;
constexpr std::size_t kSigq = 11;
constexpr std::size_t kFps = 12;
constexpr std::size_t kNicnac = 13;
constexpr std::size_t kAltGeo = 14;
constexpr std::size_t kEcat = 15;
constexpr std::size_t kSharedCount = 16;
}  // namespace aircraft_field

// Fills `out` (the format's table size) with the fields; the fast form for fixed-size tables.
void splitCsvFields(std::string_view line, std::size_t prefixLen, std::span<std::string_view> out);

std::vector<std::string_view> splitCsvFields(std::string_view line, std::size_t prefixLen,
                                             std::size_t fieldCount);

// A text field as sent, or null when it is empty.
inline Value textOrNull(std::string_view field) {
    if (field.empty()) return Value{};
    return Value{std::string(field)};
}

// A number read from a field, or null.
inline Value numberOrNull(std::optional<double> d) {
    return d ? Value{*d} : Value{};
}

// The same two, built in place in a fresh record (decoders append millions of them).
inline void appendTextOrNull(Record& r, Key key, std::string_view field) {
    if (field.empty())
        r.append(key, std::monostate{});
    else
        r.append(key, std::string(field));
}
inline void appendNumberOrNull(Record& r, Key key, std::optional<double> d) {
    if (d)
        r.append(key, *d);
    else
        r.append(key, std::monostate{});
}

// Addresses are hexadecimal; letters outside ASCII are kept as they are.
inline std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace tarvelo
