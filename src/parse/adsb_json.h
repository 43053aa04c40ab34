#pragma once
// The members of one ADS-B JSON object that the decoder reads, taken out of whichever JSON
// document holds them: the full document of nlohmann/json, or the fast parser of the envelope
// (json_fast.cpp). Both feed the one record builder, so both give the same records and messages.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parse/decoders.h"
#include "parse/record.h"

namespace tarvelo {

struct JsonMember {
    enum class Kind : std::uint8_t { Absent, Null, Text, Other };
    Kind kind = Kind::Absent;
    bool falsy = true;  // absent, null, false, zero, empty text, empty array or object
    Value value;        // the member with its JSON kind (record_json.h); null when absent or null
};

namespace adsb_json {
enum Member : std::size_t {
    Icao,
    Ident,
    Call,
    Squawk,
    Lat,
    Lon,
    BaroAlt,
    AltBaro,
    GeoAlt,
    Track,
    HVelo,
    VelH,
    VVelo,
    VelV,
    Ecat,
    Surf,
    Count
};
inline constexpr std::array<std::string_view, Count> kNames{
    "icao",   "ident", "call",  "squawk", "lat",   "lon",  "baroAlt", "altBaro",
    "geoAlt", "track", "hVelo", "velH",   "vVelo", "velV", "ecat",    "surf"};
}  // namespace adsb_json

using AdsbJsonMembers = std::array<JsonMember, adsb_json::Count>;

// The record of one ADS-B object (values are moved out of `m`), or nothing when it has no
// address or position. Throws DecodeError for an address that is not text.
std::optional<Record> buildAdsbJsonRecord(AdsbJsonMembers& m, const std::string& station, std::int64_t now);
// Its traffic-log message, when the traffic log lets INFO through.
void logAdsbJsonRecord(const Record& r);

}  // namespace tarvelo
