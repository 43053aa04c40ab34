// ADS-L traffic reports: "#ADSLT:" CSV lines and the objects of a JSON envelope's "adslt" array.
// Every code becomes a label for the popup; an unreadable code counts as 0.
#include <array>

#include "parse/csv_fields.h"
#include "parse/decoders.h"
#include "parse/numbers.h"
#include "parse/popup_builder.h"
#include "parse/record_json.h"
#include "support/log.h"

namespace tarvelo {

namespace adsl_field {
// Column numbers of the CSV line, counted from 0 after the prefix, so the latitude at index 4 is
// the fifth value. Inserting a column means renumbering those behind it.
constexpr std::size_t kId = 0;
constexpr std::size_t kIdType = 1;
constexpr std::size_t kTimestamp = 2;
constexpr std::size_t kFlightState = 3;
constexpr std::size_t kLat = 4;
constexpr std::size_t kLon = 5;
constexpr std::size_t kAlt = 6;
constexpr std::size_t kTrack = 7;
constexpr std::size_t kGroundSpeed = 8;
constexpr std::size_t kVerticalRate = 9;
constexpr std::size_t kSigS = 10;
constexpr std::size_t kSigQ = 11;
constexpr std::size_t kAircraftCategory = 12;
constexpr std::size_t kEmergency = 13;
constexpr std::size_t kSil = 14;
constexpr std::size_t kDa = 15;
constexpr std::size_t kNavInt = 16;
constexpr std::size_t kHorPosAcc = 17;
constexpr std::size_t kVertPosAcc = 18;
constexpr std::size_t kVeloAcc = 19;
constexpr std::size_t kReserved = 20;
constexpr std::size_t kCrc = 21;
// Sizes the field array in the decoder, so it must stay one above the highest index, here 21.
constexpr std::size_t kCount = 22;
}  // namespace adsl_field

namespace {

// Indexed by category code. Codes past the last row, 17, become "Reserved <code>" through
// labelOrReserved, so a new row changes what its code shows.
constexpr std::array<std::string_view, 18> kAdslAircraftCategory{
    "No emitter category information available",
    "Light fixed wing (< 7031 kg / 15500 lbs)",
    "Small to heavy fixed wing (≥ 7031 kg / 15500 lbs)",
    "Light Rotorcraft",
    "Glider / sailplane",
    "Lighter-than-air",
    "Ultralight and motorized hang-glider",
    "Paraglider",
    "Parachutist / skydiver / wingsuit",
    "eVTOL / UAM",
    "Gyrocopter",
    "UAS Open category",
    "UAS Specific category",
    "UAS Certified category",
    "Model plane",
    "Heavy Rotorcraft",
    "Hang-glider",
    "Paramotor",
};

// Parallel to kAdslAircraftCategory, row by row: code 4 is "Glider / sailplane" and "adsl_glider".
// Row 0 doubles as the icon for a missing category and for codes outside the table.
constexpr std::array<std::string_view, 18> kAdslAircraftCategoryIcon{
    "adsl_uav",        "adsl_reciprocating", "adsl_large",      "adsl_helicopter", "adsl_glider",
    "adsl_balloon",    "adsl_ultralight",    "adsl_ultralight", "adsl_parachute",  "adsl_helicopter",
    "adsl_helicopter", "adsl_uav",           "adsl_uav",        "adsl_uav",        "adsl_reciprocating",
    "adsl_helicopter", "adsl_ultralight",    "adsl_ultralight",
};

// Row 12 is the last, so code 12 gives "Rc < 7.5 m" and code 13 gives "Reserved 13".
constexpr std::array<std::string_view, 13> kAdslNavigationIntegrity{
    "Undefined",   "Rc ≥ 20 NM",  "Rc < 20 NM",  "Rc < 8 NM", "Rc < 4 NM", "Rc < 2 NM",  "Rc < 1 NM",
    "Rc < 0.6 NM", "Rc < 0.2 NM", "Rc < 0.1 NM", "Rc < 75 m", "Rc < 25 m", "Rc < 7.5 m",
};

constexpr std::array<std::string_view, 4> kAdslFlightState{"Undefined", "On ground", "Airborne", "Reserved"};

// buildPopupAdsl compares with the exact text "No emergency" to leave the row out. Rewording it
// here alone would put an emergency row in the popup of each aircraft that reports none.
constexpr std::array<std::string_view, 8> kAdslEmergencyStatus{
    "Undefined",         "No emergency",          "General emergency", "Lifeguard/medical emergency",
    "No communications", "Unlawful interference", "Downed aircraft",   "Reserved",
};

// Here and in the other tables read through label, row 0 has to be the entry that promises least,
// because unreadable and out-of-range codes land on it.
constexpr std::array<std::string_view, 4> kAdslSourceIntegrityLevel{
    "Undefined or over 1E-3 per flight hour",
    "1E-5 to 1E-3 per flight hour",
    "1E-7 to 1E-5 per flight hour",
    "below 1E-7 per flight hour",
};

constexpr std::array<std::string_view, 4> kAdslDesignAssurance{"Undefined/none", "D", "C", "B"};

constexpr std::array<std::string_view, 8> kAdslHorizontalAccuracy{
    "Unknown / no fix or HFOM ≥ 0.5 NM",
    "HFOM < 0.5 NM",
    "HFOM < 0.3 NM",
    "HFOM < 0.1 NM",
    "HFOM < 0.05 NM",
    "HFOM < 30 m",
    "HFOM < 10 m",
    "HFOM < 3 m",
};

constexpr std::array<std::string_view, 4> kAdslVerticalAccuracy{"Unknown / no fix or VFOM ≥ 150 m",
                                                                "VFOM < 150 m", "VFOM < 45 m", "VFOM < 10 m"};

constexpr std::array<std::string_view, 4> kAdslVelocityAccuracy{
    "Unknown / no fix or AccVel ≥ 10 m/s", "AccVel < 10 m/s", "AccVel < 3 m/s", "AccVel < 1 m/s"};

// Row of a table; a code beyond its end gives row 0.
template <std::size_t N>
Value label(const std::array<std::string_view, N>& table, std::int64_t code) {
    // Tests the sign before casting, since a negative code would turn into a huge unsigned index.
    // In the flight state table, code 2 gives "Airborne", while 7 and -1 both give "Undefined".
    std::size_t row = code >= 0 && code < static_cast<std::int64_t>(N) ? static_cast<std::size_t>(code) : 0;
    return Value{std::string(table[row])};
}

// The category and navigation-integrity tables name a code beyond their end instead.
template <std::size_t N>
Value labelOrReserved(const std::array<std::string_view, N>& table, std::int64_t code) {
    // Keeps the unknown number visible instead of folding it into row 0: category 20 shows as
    // "Reserved 20", so it can be told apart from a reported 0.
    if (code >= 0 && code < static_cast<std::int64_t>(N))
        return Value{std::string(table[static_cast<std::size_t>(code)])};
    return Value{"Reserved " + std::to_string(code)};
}

// Has no counterpart to "Reserved <code>": category 20 keeps its number in the label but shares
// the icon "adsl_uav" with code 0.
std::string_view categoryIcon(std::int64_t code) {
    if (code >= 0 && code < static_cast<std::int64_t>(kAdslAircraftCategoryIcon.size()))
        return kAdslAircraftCategoryIcon[static_cast<std::size_t>(code)];
    return kAdslAircraftCategoryIcon[0];
}

// Present and not blank in display text.
bool categorySent(const Value& v) {
    // Needed because indexOrZero turns a missing category into 0, which is a valid code with a
    // label of its own. This test keeps "nothing sent" apart from "sent 0".
    return !isNull(v) && !trim(displayText(v)).empty();
}
// The same test for a CSV field, where a column of blanks counts as not sent. Unreadable text such
// as "abc" does count as sent and is then labelled as code 0.
bool categorySent(std::string_view field) {
    return !trim(field).empty();
}

// The traffic log's line for an ADS-L record; a JSON report also names its station.
void logAdslRecord(const Record& r, bool withStation) {
    Logger& log = trafficLog();
    // Returns before any value is turned into text, so reports cost no formatting while INFO is
    // off.
    if (!log.isEnabledFor(LogLevel::Info)) return;
    std::string message =
        fmt::sprintf("Decoded ADS-L drone: ID=%s, Lat=%s, Lon=%s, Alt=%s, Track=%s",
                     displayText(r.valueOrNull("drone_id"_k)), displayText(r.valueOrNull("lat"_k)),
                     displayText(r.valueOrNull("lon"_k)), displayText(r.valueOrNull("alt"_k)),
                     displayText(r.valueOrNull("track"_k)));
    // Only the JSON decoder asks for this, as its records are the ones that carry src_station.
    if (withStation) message += ", Station=" + displayText(r.valueOrNull("src_station"_k));
    log.log(LogLevel::Info, std::move(message));
}

}  // namespace

// The 7 skips the "#ADSLT:" prefix. A line without an ID returns nullopt, and one with an ID but
// no usable position returns an empty list. Past those two checks a record always comes out, with
// bad codes read as 0.
DecodeResult parseLineCsvAdslTraffic(std::string_view line, std::int64_t now) {
    namespace field = adsl_field;
    std::array<std::string_view, field::kCount> f;
    splitCsvFields(line, 7, f);
    if (f[field::kId].empty()) return std::nullopt;
    auto lat = safeFloat(f[field::kLat]);
    auto lon = safeFloat(f[field::kLon]);
    if (!lat || !lon || !isPosition(*lat, *lon)) return Records{};

    // Joins ID and ID type, so equal IDs of different types stay separate: ID "ABC123" of type "5"
    // becomes "adsl_ABC123_5". The lowercase prefix also sets it apart from ADS-B records, whose
    // unique_id is the bare address in capitals.
    std::string uniqueId = "adsl_";
    uniqueId += f[field::kId];
    uniqueId += '_';
    uniqueId += f[field::kIdType];
    std::int64_t category = indexOrZero(f[field::kAircraftCategory]);
    bool sent = categorySent(f[field::kAircraftCategory]);

    Records out(1);
    Record& r = out.front();
    r.setSystem(TrafficSystem::Adsl);
    r.reserve(25);
    // The ID and its type are also stored on their own below, since the popup shows them as
    // separate rows.
    r.append("unique_id"_k, std::move(uniqueId));
    r.append("drone_id"_k, std::string(f[field::kId]));
    r.append("drone_id_type"_k, std::string(f[field::kIdType]));
    r.append("timestamp"_k, std::string(f[field::kTimestamp]));
    r.append("flight_state"_k, label(kAdslFlightState, indexOrZero(f[field::kFlightState])));
    r.append("lat"_k, *lat);
    r.append("lon"_k, *lon);
    appendNumberOrNull(r, "alt"_k, safeFloat(f[field::kAlt]));
    appendNumberOrNull(r, "track"_k, safeFloat(f[field::kTrack]));
    appendNumberOrNull(r, "velh"_k, safeFloat(f[field::kGroundSpeed]));
    appendNumberOrNull(r, "velv"_k, safeFloat(f[field::kVerticalRate]));
    appendNumberOrNull(r, "sig_s"_k, safeFloat(f[field::kSigS]));
    appendNumberOrNull(r, "sig_q"_k, safeFloat(f[field::kSigQ]));
    // A category that was not sent stays null instead of taking the label of code 0. The icon
    // still comes from row 0 in that case, and icon_guessed tells that it was not reported.
    r.append("aircraft_category"_k, sent ? labelOrReserved(kAdslAircraftCategory, category) : Value{});
    r.append("emergency"_k, label(kAdslEmergencyStatus, indexOrZero(f[field::kEmergency])));
    r.append("sil"_k, label(kAdslSourceIntegrityLevel, indexOrZero(f[field::kSil])));
    r.append("da"_k, label(kAdslDesignAssurance, indexOrZero(f[field::kDa])));
    r.append("nav_int"_k, labelOrReserved(kAdslNavigationIntegrity, indexOrZero(f[field::kNavInt])));
    r.append("hor_pos_acc"_k, label(kAdslHorizontalAccuracy, indexOrZero(f[field::kHorPosAcc])));
    r.append("vert_pos_acc"_k, label(kAdslVerticalAccuracy, indexOrZero(f[field::kVertPosAcc])));
    r.append("velo_acc"_k, label(kAdslVelocityAccuracy, indexOrZero(f[field::kVeloAcc])));
    appendTextOrNull(r, "reserved"_k, f[field::kReserved]);
    r.append("updated"_k, now);
    r.append("icon"_k, std::string(categoryIcon(category)));
    r.append("icon_guessed"_k, !sent);

    logAdslRecord(r, false);
    return out;
}

// Gives the same record members as the CSV decoder plus the station. A value that is not an object
// throws; a missing ID or position gives an empty list.
Records parseLineJsonAdslTraffic(const nlohmann::json& obj, const std::string& station, std::int64_t now) {
    if (!obj.is_object()) throw DecodeError("ADS-L report is not a JSON object");
    Value id = jsonValue(obj, "id");
    if (isNull(id)) return {};
    // Only text can be empty, so a numeric ID is accepted, 0 included. This is looser than the
    // ADS-B decoder, which throws on an address that is not text.
    if (auto* s = std::get_if<std::string>(&id); s && s->empty()) return {};
    Value lat = jsonValue(obj, "lat");
    Value lon = jsonValue(obj, "lon");
    // Has to come before the values are moved into the record, as do the later uses of the ID and
    // the category.
    if (!isPosition(lat, lon)) return {};

    Value idType = jsonValue(obj, "idType");
    // Built through displayText because either part may be a number in JSON. It must precede the
    // moves of id and idType below, which leave both unusable.
    std::string uniqueId = "adsl_" + displayText(id) + "_" + displayText(idType);
    Value ecat = jsonValue(obj, "ecat");
    std::int64_t category = indexOrZero(ecat);
    bool sent = categorySent(ecat);
    // Looks a member up and reduces it to a table code in one step, with 0 for an unreadable one.
    // The category is read separately because categorySent needs its raw value too.
    auto code = [&obj](std::string_view key) { return indexOrZero(jsonValue(obj, key)); };

    Records out(1);
    Record& r = out.front();
    r.setSystem(TrafficSystem::Adsl);
    r.reserve(26);
    r.append("src_station"_k, station);
    r.append("unique_id"_k, std::move(uniqueId));
    r.append("drone_id"_k, std::move(id));
    r.append("drone_id_type"_k, std::move(idType));
    r.append("timestamp"_k, jsonValue(obj, "timestamp"));
    r.append("flight_state"_k, label(kAdslFlightState, code("flightState")));
    r.append("lat"_k, std::move(lat));
    r.append("lon"_k, std::move(lon));
    // The measurements go in as jsonValue returns them, without the safeFloat step of the CSV
    // decoder, so code reading the record should not assume that they are numbers.
    r.append("alt"_k, jsonValue(obj, "alt"));
    r.append("track"_k, jsonValue(obj, "track"));
    r.append("velh"_k, jsonValue(obj, "hVelo"));
    r.append("velv"_k, jsonValue(obj, "vVelo"));
    r.append("sig_s"_k, jsonValue(obj, "sigStr"));
    r.append("sig_q"_k, jsonValue(obj, "sigQ"));
    // Same rule as for CSV: a missing or blank category gives null, while 0 gives the label of row
    // 0.
    r.append("aircraft_category"_k, sent ? labelOrReserved(kAdslAircraftCategory, category) : Value{});
    r.append("emergency"_k, label(kAdslEmergencyStatus, code("emergency")));
    r.append("sil"_k, label(kAdslSourceIntegrityLevel, code("sil")));
    r.append("da"_k, label(kAdslDesignAssurance, code("da")));
    r.append("nav_int"_k, labelOrReserved(kAdslNavigationIntegrity, code("navInt")));
    r.append("hor_pos_acc"_k, label(kAdslHorizontalAccuracy, code("horAcc")));
    r.append("vert_pos_acc"_k, label(kAdslVerticalAccuracy, code("verAcc")));
    r.append("velo_acc"_k, label(kAdslVelocityAccuracy, code("velAcc")));
    r.append("reserved"_k, jsonValue(obj, "reserved"));
    r.append("updated"_k, now);
    r.append("icon"_k, std::string(categoryIcon(category)));
    // True only when the category was missing or blank. A code beyond the table, such as 20,
    // counts as reported although its icon is the one of row 0.
    r.append("icon_guessed"_k, !sent);

    logAdslRecord(r, true);
    return out;
}

// Works on the finished labels in the record, not on codes, so rewording a table row changes the
// popup directly.
std::string buildPopupAdsl(const Record& r) {
    PopupBuilder b(r);
    b.addValue("Source", "src_station"_k);
    b.addValue("ID", "drone_id"_k);
    b.addValue("ID type", "drone_id_type"_k);
    b.addValue("Category", "aircraft_category"_k);
    b.addValue("Flight state", "flight_state"_k);
    // Any text other than "No emergency" adds the row, so an unreadable or out-of-range code shows
    // up in bold as "Undefined". The text is escaped before it is made bold, because escaping
    // afterwards would also hit the markup that bold adds.
    const Value* e = r.find("emergency"_k);
    std::string emergency = e ? displayText(*e) : std::string();
    if (emergency != "No emergency")
        b.addFormattedDescriptionAndValue("Emergency", PopupBuilder::bold(htmlEscape(emergency)));
    b.addValueFloat("Lat", "lat"_k, 7);
    b.addValueFloat("Lon", "lon"_k, 7);
    b.addValue("Alt [m]", "alt"_k);
    b.addValue("Track", "track"_k);
    b.addValue("Ground speed [m/s]", "velh"_k);
    b.addValue("Vertical rate [m/s]", "velv"_k);
    b.addValue("Signal strength", "sig_s"_k);
    b.addValue("Signal quality", "sig_q"_k);
    b.addValue("Timestamp [s]", "timestamp"_k);
    b.addValue("SIL", "sil"_k);
    b.addValue("DA", "da"_k);
    b.addValue("Navigation Integrity", "nav_int"_k);
    b.addValue("Horizontal Position Accuracy", "hor_pos_acc"_k);
    b.addValue("Vertical Position Accuracy", "vert_pos_acc"_k);
    b.addValue("Velocity Accuracy", "velo_acc"_k);
    b.addValue("Reserved", "reserved"_k);
    return b.text();
}

}  // namespace tarvelo
