// ADS-B aircraft reports: "#A:" CSV lines and the objects of a JSON envelope's "adsb" array.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "parse/adsb_json.h"
#include "parse/csv_fields.h"
#include "parse/decoders.h"
#include "parse/numbers.h"
#include "parse/popup_builder.h"
#include "parse/record_json.h"
#include "support/log.h"

namespace tarvelo {

namespace adsb_field {
using namespace aircraft_field;
// The CRC takes the first index after the shared columns, so it moves along when kSharedCount
// changes. kCount includes it, though the decoder below does not read it.
constexpr std::size_t kCrc = kSharedCount;
constexpr std::size_t kCount = kSharedCount + 1;
}  // namespace adsb_field

namespace {

// The row number is the emitter category code, so rows must keep their places, repeated "Reserved"
// ones included. Row 0 also labels the codes outside the table.
constexpr std::array<std::string_view, 22> kAdsbAircraftTypes{
    "Unknown",
    "Light (below 15500 lbs.)",
    "Small (15500 - 75000 lbs.)",
    "Large (75000 - 300000 lbs.)",
    "High-Vortex Large (aircraft such as B-757)",
    "Heavy (above 300000 lbs.)",
    "High performance (above 5g acceleration and above 400 knots)",
    "Rotorcraft",
    "Reserved",
    "Glider, Sailplane",
    "Lighter-Than-Air",
    "Parachutist, Skydiver",
    "Ultralight, hang-glider, paraglider",
    "Reserved",
    "Unmanned Aerial Vehicle",
    "Space, Trans-atmospheric Vehicle",
    "Reserved",
    "Surface Vehicle - Emergency Vehicle",
    "Surface Vehicle - Service Vehicle",
    "Point Obstacle (includes Tethered Balloons)",
    "Cluster obstacle",
    "Line obstacle",
};

// Runs parallel to kAdsbAircraftTypes: code 10 is "Lighter-Than-Air" there and "balloon" here. A
// change to one table needs the same change in the other. With the size fixed at 22, a forgotten
// entry would still compile and leave an empty icon name at the end.
constexpr std::array<std::string_view, 22> kAdsbIconByCategory{
    "plane",           "plane_light", "plane_small", "plane_large", "plane_large", "plane_heavy",
    "plane_highperf",  "helicopter",  "plane",       "glider",      "balloon",     "parachute",
    "ultralight",      "plane",       "uav",         "plane",       "plane",       "surface_emergency",
    "surface_service", "obstacle",    "obstacle",    "obstacle",
};

// "<code> <label>": the code is the category cut toward zero; codes outside the table take
// row 0's label. The whole part of a double prints exactly with "%.0f".
// "<code> <label>" for the codes of the table, built once.
const std::array<std::string, 22>& tableCategoryTexts() {
    // A local static is initialized once, on the first call, even when several threads arrive
    // together. Afterwards the texts are only read, so the returned reference can be used without
    // a lock for the rest of the program.
    static const std::array<std::string, 22> texts = [] {
        std::array<std::string, 22> t;
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = std::to_string(i) + " " + std::string(kAdsbAircraftTypes[i]);
        return t;
    }();
    return texts;
}

// Codes in the table copy a ready text, 2 giving "2 Small (15500 - 75000 lbs.)". Others keep their
// own number before row 0's label, so 25 gives "25 Unknown" and -3 gives "-3 Unknown".
std::string categoryText(std::int64_t code) {
    if (code >= 0 && code < static_cast<std::int64_t>(kAdsbAircraftTypes.size()))
        return tableCategoryTexts()[static_cast<std::size_t>(code)];
    // The longest 64-bit value, with its minus sign, has 20 characters, so to_chars cannot run out
    // of room and its error code needs no check.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, code).ptr;
    std::string out(digits, end);
    out += ' ';
    out += kAdsbAircraftTypes[0];
    return out;
}

std::string categoryText(double code) {
    double whole = std::trunc(code);
    // The limits lie just inside the 64-bit range, which ends near 9.223e18, because converting a
    // double beyond that range to an integer is undefined. Truncation comes first, so -0.5 becomes
    // 0 and gets "0 Unknown".
    if (whole > -9.2e18 && whole < 9.2e18) return categoryText(static_cast<std::int64_t>(whole));
    // Beyond the 64-bit range the whole part of a double still prints exactly with "%.0f".
    return fmt::format("{:.0f} {}", whole, kAdsbAircraftTypes[0]);
}

// The category value read as a decimal number gives the text; unreadable gives null.
Value categoryFromField(std::string_view field) {
    // The text and the icon read the same field by different rules. For "2.5" this gives "2 Small
    // (15500 - 75000 lbs.)", while iconFor gets no whole number and falls back to "plane".
    auto d = safeFloat(field);
    return d ? Value{categoryText(*d)} : Value{};
}

Value categoryFromValue(const Value& v) {
    // A JSON integer goes straight to the integer overload; other kinds must first read as a
    // decimal number, and give null when they do not.
    if (auto* i = std::get_if<std::int64_t>(&v)) return Value{categoryText(*i)};
    auto d = readDecimalNumber(v);
    return d ? Value{categoryText(*d)} : Value{};
}

// The category read as a whole number chooses the icon: "2.5" as text reads as no number at all.
std::string_view iconFor(std::optional<std::int64_t> code) {
    // No number, a negative code and a code of 22 or more all end at "plane", which is also the
    // icon of row 0. The sign is tested before the cast to an unsigned index.
    if (code && *code >= 0 && *code < static_cast<std::int64_t>(kAdsbIconByCategory.size()))
        return kAdsbIconByCategory[static_cast<std::size_t>(*code)];
    return "plane";
}

// The altitude a message shows: the geometric one unless it is null, zero or empty.
const Value& messageAltitude(const Value& altGeo, const Value& altBaro) {
    // Returns a reference to one of its arguments, so the result lives no longer than they do.
    // With alt_geo 0 and alt_baro 1200 the message shows 1200.
    return isFalsy(altGeo) ? altBaro : altGeo;
}

// An envelope without "src" hands over an empty name, which names no station.
bool hasStation(const Record& r) {
    // Records from CSV lines have no such member at all, so the pointer has to be tested before
    // the text.
    const Value* v = r.find("src_station"_k);
    return v && !displayText(*v).empty();
}

// The traffic log's line for an ADS-B record; a JSON report also says whether it is on the ground.
void logAdsbRecord(const Record& r, bool withSurface) {
    Logger& log = trafficLog();
    // Leaves before the displayText calls, so a silent traffic log costs no formatting for each
    // decoded report.
    if (!log.isEnabledFor(LogLevel::Info)) return;
    std::string message = fmt::sprintf(
        "Decoded plane: ICAO=%s, Call=%s, Squawk=%s, Lat=%s, Lon=%s, Alt=%s, Track=%s, VelH=%s, VelV=%s, "
        "Ecat=%s",
        displayText(r.valueOrNull("icao24"_k)), displayText(r.valueOrNull("callsign"_k)),
        displayText(r.valueOrNull("sq"_k)), displayText(r.valueOrNull("lat"_k)),
        displayText(r.valueOrNull("lon"_k)),
        displayText(messageAltitude(r.valueOrNull("alt_geo"_k), r.valueOrNull("alt_baro"_k))),
        displayText(r.valueOrNull("track"_k)), displayText(r.valueOrNull("velh"_k)),
        displayText(r.valueOrNull("velv"_k)), displayText(r.valueOrNull("ecat"_k)));
    if (withSurface) {
        const Value& surface = r.valueOrNull("surf"_k);
        // A null, false or empty surface value is written as "0", so the log line has a value
        // after "Surf=" in those cases too.
        message += ", Surf=" + (isFalsy(surface) ? std::string("0") : displayText(surface));
    }
    log.log(LogLevel::Info, std::move(message));
}

}  // namespace

// The 3 skips the "#A:" prefix. The two ways of yielding no aircraft differ: a line without an
// ICAO address returns nullopt, while one with an address but no usable position returns an empty
// list.
DecodeResult parseLineCsvAdsb(std::string_view line, std::int64_t now) {
    std::array<std::string_view, adsb_field::kCount> f;
    splitCsvFields(line, 3, f);
    if (f[adsb_field::kIcao].empty()) return std::nullopt;
    auto lat = safeFloat(f[adsb_field::kLat]);
    auto lon = safeFloat(f[adsb_field::kLon]);
    if (!lat || !lon || !isPosition(*lat, *lon)) return Records{};

    std::string icao = upperAscii(f[adsb_field::kIcao]);
    Value ecat = categoryFromField(f[adsb_field::kEcat]);
    // Records whether the category text is missing, not whether the icon fell back: "2.5" yields a
    // text, so icon_guessed stays false although the icon is the default one.
    bool guessed = isNull(ecat);

    Records out(1);
    Record& r = out.front();
    r.setSystem(TrafficSystem::Adsb);
    r.reserve(15);
    // Copies the address first and moves it in the next line; the other way round unique_id would
    // get a moved-from string.
    r.append("unique_id"_k, icao);
    r.append("icao24"_k, std::move(icao));
    appendTextOrNull(r, "callsign"_k, f[adsb_field::kCallsign]);
    appendTextOrNull(r, "sq"_k, f[adsb_field::kSq]);
    r.append("lat"_k, *lat);
    r.append("lon"_k, *lon);
    appendNumberOrNull(r, "alt_baro"_k, safeFloat(f[adsb_field::kAltBaro]));
    appendNumberOrNull(r, "alt_geo"_k, safeFloat(f[adsb_field::kAltGeo]));
    appendNumberOrNull(r, "track"_k, safeFloat(f[adsb_field::kTrack]));
    appendNumberOrNull(r, "velh"_k, safeFloat(f[adsb_field::kVelh]));
    appendNumberOrNull(r, "velv"_k, safeFloat(f[adsb_field::kVelv]));
    r.append("ecat"_k, std::move(ecat));
    r.append("updated"_k, now);
    r.append("icon"_k, std::string(iconFor(readWholeNumber(f[adsb_field::kEcat]))));
    r.append("icon_guessed"_k, guessed);

    logAdsbRecord(r, false);
    return out;
}

// Collects the members from the full JSON document, then leaves every decision about them to
// buildAdsbJsonRecord. A value that is not an object throws, whereas an object without an address
// or position gives an empty list.
Records parseLineJsonAdsb(const nlohmann::json& obj, const std::string& station, std::int64_t now) {
    if (!obj.is_object()) throw DecodeError("ADS-B report is not a JSON object");
    AdsbJsonMembers m;
    for (std::size_t i = 0; i < adsb_json::Count; ++i) {
        const nlohmann::json* j = jsonMember(obj, adsb_json::kNames[i]);
        // An absent member keeps the JsonMember defaults: kind Absent, falsy true and a null
        // value. The builder relies on them when it picks between two names for one quantity.
        if (!j) continue;
        m[i].kind = j->is_null()     ? JsonMember::Kind::Null
                    : j->is_string() ? JsonMember::Kind::Text
                                     : JsonMember::Kind::Other;
        m[i].falsy = jsonFalsy(*j);
        m[i].value = valueFromJson(*j);
    }
    std::optional<Record> r = buildAdsbJsonRecord(m, station, now);
    if (!r) return {};
    logAdsbJsonRecord(*r);
    Records out;
    out.push_back(std::move(*r));
    return out;
}

std::optional<Record> buildAdsbJsonRecord(AdsbJsonMembers& m, const std::string& station, std::int64_t now) {
    using namespace adsb_json;
    // An absent, null or empty address skips the report quietly, but another kind, such as the
    // number 123, throws. The kind has to be settled before std::get, which would throw its own
    // exception on a value that is not a string.
    if (m[Icao].kind == JsonMember::Kind::Absent || m[Icao].kind == JsonMember::Kind::Null) return {};
    if (m[Icao].kind != JsonMember::Kind::Text) throw DecodeError("ADS-B icao is not text");
    const auto& icaoText = std::get<std::string>(m[Icao].value);
    if (icaoText.empty()) return {};

    // Checked while both coordinates are still in place; they are moved into the record further
    // down.
    if (!isPosition(m[Lat].value, m[Lon].value)) return {};

    // The first member unless it is absent or false (null, false, zero, empty), then the second.
    auto valueOr = [&m](Member first, Member second) -> Value&& {
        // Moves the chosen value out, so each member may be used in one call only. With baroAlt 0
        // and altBaro 1200 the record gets 1200; with both absent it gets null.
        return std::move(m[first].falsy ? m[second].value : m[first].value);
    };

    std::string icaoUpper = upperAscii(icaoText);
    // A reference, not a copy: the icon is worked out from it near the end, so the Ecat member
    // must not be moved out before then.
    const Value& ecatRaw = m[Ecat].value;
    Value ecatText = categoryFromValue(ecatRaw);
    bool guessed = isNull(ecatText);

    std::optional<Record> out(std::in_place);
    Record& r = *out;
    r.setSystem(TrafficSystem::Adsb);
    r.reserve(17);
    r.append("src_station"_k, station);
    r.append("unique_id"_k, icaoUpper);
    r.append("icao24"_k, std::move(icaoUpper));
    r.append("callsign"_k, valueOr(Ident, Call));
    r.append("sq"_k, std::move(m[Squawk].value));
    r.append("lat"_k, std::move(m[Lat].value));
    r.append("lon"_k, std::move(m[Lon].value));
    r.append("alt_baro"_k, valueOr(BaroAlt, AltBaro));
    r.append("alt_geo"_k, std::move(m[GeoAlt].value));
    r.append("track"_k, std::move(m[Track].value));
    r.append("velh"_k, valueOr(HVelo, VelH));
    r.append("velv"_k, valueOr(VVelo, VelV));
    r.append("ecat"_k, std::move(ecatText));
    r.append("surf"_k, std::move(m[Surf].value));
    r.append("updated"_k, now);
    r.append("icon"_k, std::string(iconFor(readWholeNumber(ecatRaw))));
    r.append("icon_guessed"_k, guessed);

    return out;
}

// Kept apart from buildAdsbJsonRecord, which logs nothing, so whoever builds a record through that
// function has to call this as well.
void logAdsbJsonRecord(const Record& r) {
    logAdsbRecord(r, true);
}

std::string buildPopupAdsb(const Record& r) {
    PopupBuilder b(r);
    if (hasStation(r)) b.addValue("Source", "src_station"_k);
    b.addValue("ICAO", "icao24"_k);
    b.addValue("Callsign", "callsign"_k);
    b.addValue("Squawk", "sq"_k);
    b.addValue("Lat", "lat"_k);
    b.addValue("Lon", "lon"_k);
    // CSV records never carry "surf", so they take the branch with altitudes, speeds and track.
    if (r.contains("surf"_k)) {
        // On the ground the altitudes, speeds and track say nothing useful.
        b.addValue("On ground", "surf"_k);
    } else {
        if (r.contains("alt_geo"_k)) b.addValue("Alt Geo [ft]", "alt_geo"_k);
        b.addValue("Alt Baro [ft]", "alt_baro"_k);
        b.addValue("Vel H [kts]", "velh"_k);
        b.addValue("Vel V [ft/min]", "velv"_k);
        b.addValue("Track", "track"_k);
    }
    b.addValue("Emitter Cat.", "ecat"_k);
    return b.text();
}

}  // namespace tarvelo
