// UAT aircraft reports: "#U:" CSV lines and the objects of a JSON envelope's "uat" array.
// Kept apart from ADS-B objects by the "uat" prefix of their key.
#include <array>

#include "parse/csv_fields.h"
#include "parse/decoders.h"
#include "parse/numbers.h"
#include "parse/popup_builder.h"
#include "parse/record_json.h"
#include "support/log.h"

namespace tarvelo {

namespace uat_field {
using namespace aircraft_field;
// The fields UAT adds follow the shared aircraft fields, so their indexes count on from
// kSharedCount; a field added to the shared set moves them along without an edit here.
constexpr std::size_t kUEmerg = kSharedCount;
constexpr std::size_t kUFlags = kSharedCount + 1;
constexpr std::size_t kCrc = kSharedCount + 2;
// Sizes the array that parseLineCsvUat splits a line into, so it must stay one above the last
// index.
constexpr std::size_t kCount = kSharedCount + 3;
}  // namespace uat_field

namespace {

// Indexed directly by the emitter category, so the order is the meaning: 9 gives "uat_glider", 21
// the last "uat_obstacle". Categories without an icon of their own hold the plain "uat" to keep
// the later ones in place.
constexpr std::array<std::string_view, 22> kUatIconByCategory{
    "uat",
    "uat_light",
    "uat_small",
    "uat_large",
    "uat_large",
    "uat_heavy",
    "uat_highperf",
    "uat_helicopter",
    "uat",
    "uat_glider",
    "uat_balloon",
    "uat_parachute",
    "uat_ultralight",
    "uat",
    "uat_uav",
    "uat",
    "uat",
    "uat_surface_emergency",
    "uat_surface_service",
    "uat_obstacle",
    "uat_obstacle",
    "uat_obstacle",
};

// Indexed by emergency code. The empty text at 0 only holds the place: emergencyFor answers code 0
// before it looks here.
constexpr std::array<std::string_view, 8> kUatEmergencyTypes{
    "",
    "General emergency",
    "Lifeguard/medical emergency",
    "Minimum fuel",
    "No communications",
    "Unlawful interference",
    "Downed Aircraft",
    "Reserved",
};

std::string_view iconFor(std::optional<std::int64_t> code) {
    // The lower bound matters as much as the upper: a negative code cast to size_t would index far
    // past the table. No code, -1 and 22 all end at the plain icon.
    if (code && *code >= 0 && *code < static_cast<std::int64_t>(kUatIconByCategory.size()))
        return kUatIconByCategory[static_cast<std::size_t>(*code)];
    return "uat";
}

// Code 0 means "no emergency" and gives null, so it never hides an emergency the object reported.
Value emergencyFor(std::optional<std::int64_t> code) {
    // A code that was sent but could not be read as a whole number still shows up as "Reserved";
    // callers sort out the case of nothing sent beforehand.
    if (!code) return Value{std::string("Reserved")};
    if (*code == 0) return Value{};
    if (*code > 0 && *code < static_cast<std::int64_t>(kUatEmergencyTypes.size()))
        return Value{std::string(kUatEmergencyTypes[static_cast<std::size_t>(*code)])};
    return Value{std::string("Reserved")};
}

Value parsingUatEmergency(std::string_view field) {
    // Must come before the number is read: an empty field gives no number, and emergencyFor would
    // turn that into "Reserved".
    if (field.empty()) return Value{};
    return emergencyFor(readWholeNumber(field));
}

// The same rule for a JSON value: null and empty text both count as nothing reported.
Value parsingUatEmergency(const Value& v) {
    if (isNull(v)) return Value{};
    if (auto* s = std::get_if<std::string>(&v); s && s->empty()) return Value{};
    return emergencyFor(readWholeNumber(v));
}

void logRecord(const Record& r) {
    Logger& log = trafficLog();
    // Leaves before the display texts are built, which would otherwise be made for every record
    // even with Info switched off.
    if (!log.isEnabledFor(LogLevel::Info)) return;
    const Value& altGeo = r.valueOrNull("alt_geo"_k);
    // Prefers the geometric altitude and falls back to the barometric one.
    const Value& alt = isFalsy(altGeo) ? r.valueOrNull("alt_baro"_k) : altGeo;
    log.info("Decoded UAT plane: ICAO=%s, Call=%s, Squawk=%s, Lat=%s, Lon=%s, Alt=%s, Track=%s, Vel=%s",
             displayText(r.valueOrNull("icao24"_k)), displayText(r.valueOrNull("callsign"_k)),
             displayText(r.valueOrNull("sq"_k)), displayText(r.valueOrNull("lat"_k)),
             displayText(r.valueOrNull("lon"_k)), displayText(alt), displayText(r.valueOrNull("track"_k)),
             displayText(r.valueOrNull("velh"_k)));
}

// CSV records carry no "src_station" and a JSON envelope's station may be empty; in both cases the
// popup leaves out its Source row.
bool hasStation(const Record& r) {
    const Value* v = r.find("src_station"_k);
    return v && !displayText(*v).empty();
}

}  // namespace

DecodeResult parseLineCsvUat(std::string_view line, std::int64_t now) {
    std::array<std::string_view, uat_field::kCount> f;
    splitCsvFields(line, 3, f);
    // No ICAO gives nullopt, while an aircraft without a usable position gives an empty list
    // below; the caller can tell the two apart.
    if (f[uat_field::kIcao].empty()) return std::nullopt;
    auto lat = safeFloat(f[uat_field::kLat]);
    auto lon = safeFloat(f[uat_field::kLon]);
    if (!lat || !lon || !isPosition(*lat, *lon)) return Records{};

    std::string icao = upperAscii(f[uat_field::kIcao]);
    Records out(1);
    Record& r = out.front();
    r.setSystem(TrafficSystem::Uat);
    // One slot for each of the 15 appends below; adjust it when a field is added.
    r.reserve(15);
    // Copies the address into the key before the next line moves it away, so these two must stay
    // in this order. "a1b2c3" gives the key "uatA1B2C3"; the upper case makes both spellings one
    // object.
    r.append("unique_id"_k, "uat" + icao);
    r.append("icao24"_k, std::move(icao));
    appendTextOrNull(r, "callsign"_k, f[uat_field::kCallsign]);
    appendTextOrNull(r, "sq"_k, f[uat_field::kSq]);
    r.append("lat"_k, *lat);
    r.append("lon"_k, *lon);
    appendNumberOrNull(r, "alt_baro"_k, safeFloat(f[uat_field::kAltBaro]));
    appendNumberOrNull(r, "alt_geo"_k, safeFloat(f[uat_field::kAltGeo]));
    appendNumberOrNull(r, "track"_k, safeFloat(f[uat_field::kTrack]));
    appendNumberOrNull(r, "velh"_k, safeFloat(f[uat_field::kVelh]));
    appendNumberOrNull(r, "velv"_k, safeFloat(f[uat_field::kVelv]));
    r.append("emergency"_k, parsingUatEmergency(f[uat_field::kUEmerg]));
    r.append("updated"_k, now);
    r.append("icon"_k, std::string(iconFor(readWholeNumber(f[uat_field::kEcat]))));
    // True only when the category was blank. A category that was sent but has no table entry also
    // gets "uat", yet does not count as guessed.
    r.append("icon_guessed"_k, trim(f[uat_field::kEcat]).empty());
    logRecord(r);
    return out;
}

Records parseLineJsonUat(const nlohmann::json& obj, const std::string& station, std::int64_t now) {
    // A wrong type throws DecodeError, while a missing, null or empty ICAO, or no valid position,
    // quietly gives no records.
    if (!obj.is_object()) throw DecodeError("UAT report is not a JSON object");
    const nlohmann::json* icaoMember = jsonMember(obj, "icao");
    if (!icaoMember || icaoMember->is_null()) return {};
    if (!icaoMember->is_string()) throw DecodeError("UAT icao is not text");
    // A reference into `obj`, not a copy; the type check above is needed because get_ref throws on
    // anything but a string.
    const auto& icaoText = icaoMember->get_ref<const std::string&>();
    if (icaoText.empty()) return {};

    Value lat = jsonValue(obj, "lat");
    Value lon = jsonValue(obj, "lon");
    // Checked while both values are still intact; they are moved into the record further down.
    if (!isPosition(lat, lon)) return {};

    std::string icao = upperAscii(icaoText);
    Value ecat = jsonValue(obj, "ecat");
    Records out(1);
    Record& r = out.front();
    r.setSystem(TrafficSystem::Uat);
    // The 15 fields of a CSV record plus "src_station".
    r.reserve(16);
    r.append("src_station"_k, station);
    r.append("unique_id"_k, "uat" + icao);
    r.append("icao24"_k, std::move(icao));
    r.append("callsign"_k, jsonValue(obj, "call"));
    r.append("sq"_k, jsonValue(obj, "squawk"));
    r.append("lat"_k, std::move(lat));
    r.append("lon"_k, std::move(lon));
    r.append("alt_baro"_k, jsonValue(obj, "altBaro"));
    r.append("alt_geo"_k, jsonValue(obj, "altGeo"));
    r.append("track"_k, jsonValue(obj, "track"));
    r.append("velh"_k, jsonValue(obj, "velH"));
    r.append("velv"_k, jsonValue(obj, "velV"));
    r.append("emergency"_k, parsingUatEmergency(jsonValue(obj, "emergency")));
    r.append("updated"_k, now);
    r.append("icon"_k, std::string(iconFor(readWholeNumber(ecat))));
    // Unlike the CSV path, only null counts as guessed here; an empty text does not.
    r.append("icon_guessed"_k, isNull(ecat));
    logRecord(r);
    return out;
}

std::string buildPopupUat(const Record& r) {
    PopupBuilder b(r);
    if (hasStation(r)) b.addValue("Source", "src_station"_k);
    b.addValue("ICAO", "icao24"_k);
    b.addValue("Callsign", "callsign"_k);
    b.addValue("Squawk", "sq"_k);
    // Code 0 was stored as null, so an aircraft reporting no emergency gets no row.
    if (const Value* e = r.find("emergency"_k); e && !isNull(*e)) {
        std::string text = displayText(*e);
        // The text is escaped before bold() puts markup around it; the other way round, the markup
        // itself would be escaped.
        if (!text.empty())
            b.addFormattedDescriptionAndValue("Emergency", PopupBuilder::bold(htmlEscape(text)));
    }
    b.addValue("Lat", "lat"_k);
    b.addValue("Lon", "lon"_k);
    b.addValue("Alt", r.contains("alt_geo"_k) ? "alt_geo" : "alt_baro");
    b.addValue("Vel h", "velh"_k);
    b.addValue("Vel v", "velv"_k);
    b.addValue("Track", "track"_k);
    return b.text();
}

}  // namespace tarvelo
