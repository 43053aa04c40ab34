// FLARM: "#ALRM:" CSV lines and the elements of the "flarm" array of JSON lines. The CSV form sends
// positions in 1e-7 degree and the climb rate in cm/s; records hold degrees and m/s.

#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "parse/csv_fields.h"
#include "parse/decoders.h"
#include "parse/json_envelope_values.h"
#include "parse/numbers.h"
#include "parse/popup_builder.h"
#include "support/log.h"

namespace tarvelo {

namespace {

// Field positions of an "#ALRM:" line after its prefix.
enum FlarmField : std::size_t {
    // The values count up from 0 in the order the line sends its fields, so an entry added or
    // moved here shifts those after it. Lat must stay 5 and Lon 6, the places the "#ALRM:" route
    // in dispatch.cpp gives for the position.
    Type,
    Id,
    IdType,
    AircraftType,
    AlarmLvl,
    Lat,
    Lon,
    Alt,
    Track,
    Velh,
    Velv,
    MoveMode,
    RelN,
    RelE,
    RelDistH,
    RelDistV,
    NearDist,
    Dir,
    Stealth,
    Notrack,
    Crc,
    // Not a field but the size of the table, 21. splitCsvFields pads up to it, so every enumerator
    // above is a valid index even for a short line.
    FlarmFieldCount
};

// Indexed by the aircraft type code. buildRecord uses one row number for this table and
// kFlarmIconByType, so both must keep the same length and order.
constexpr std::array<const char*, 16> kFlarmAircraftTypes = {"Reserved",
                                                             "Glider, Motor glider",
                                                             "Tow plane, tug plane",
                                                             "Helicopter, gyrocopter, rotocraft",
                                                             "Skydiver, parachute",
                                                             "Drop plane for skydivers",
                                                             "Hang glider (hard)",
                                                             "Hang glider (soft)",
                                                             "Aircraft with reciprocating engine",
                                                             "Aircraft with jet / turboprop engine",
                                                             "Reserved",
                                                             "Balloon (hot, gas, weather, static)",
                                                             "Airship, blimp, zeppelin",
                                                             "Unmanned Aerial Vehicle (UAV)",
                                                             "Reserved",
                                                             "Static obstacle"};

constexpr std::array<const char*, 16> kFlarmIconByType = {
    "flarm",         "flarm_glider",     "flarm_small",      "flarm_helicopter",    "flarm_parachute",
    "flarm_small",   "flarm_ultralight", "flarm_ultralight", "flarm_reciprocating", "flarm_large",
    "flarm",         "flarm_balloon",    "flarm_balloon",    "flarm_uav",           "flarm",
    "flarm_obstacle"};

constexpr std::array<const char*, 4> kFlarmAlarmLvl = {"no danger", "low danger", "MEDIUM danger",
                                                       "HIGH DANGER"};

// Turns a received code into a table index, or nullopt when it is not a whole number or lies
// outside the table. The sign is tested before the cast, since a negative number would become a
// huge unsigned one. With 16 rows, 15 gives row 15 and 16 gives nullopt.
std::optional<std::size_t> tableRow(const Value& code, std::size_t rows) {
    auto n = readWholeNumber(code);
    if (!n || *n < 0 || static_cast<std::uint64_t>(*n) >= rows) return std::nullopt;
    return static_cast<std::size_t>(*n);
}

// 3 gives "HIGH DANGER"; 4, a negative code or unreadable text gives "reserved".
std::string alarmLabel(const Value& code) {
    auto row = tableRow(code, kFlarmAlarmLvl.size());
    return row ? kFlarmAlarmLvl[*row] : "reserved";
}

// Compares the code's text, not its number, so "1" gives "ICAO" but "01" gives "reserved".
std::string idTypeLabel(const Value& code) {
    std::string text = displayText(code);
    if (text == "0") return "randomized";
    if (text == "1") return "ICAO";
    if (text == "2") return "FLARM";
    return "reserved";
}

// Runs only for frames with labelAlarmAndMode set. Codes without a label here, such as 2 or 3, and
// an empty field all give "reserved".
std::string movementModeLabel(const Value& code) {
    std::string text = displayText(code);
    if (text == "1") return "stationary (not flying)";
    if (text == "4") return "circling right";
    if (text == "5") return "cruising";
    if (text == "7") return "circling left";
    return "reserved";
}

// What one report carried, from either form; the labels are looked up in buildRecord.
struct FlarmFrame {
    std::optional<std::string> station;  // JSON only
    // Both decoders refuse an empty id before they fill a frame, so buildRecord does not check it
    // again.
    std::string id;
    Value idType, aircraftType, alarm, lat, lon, alt, track, velh, velv, movementMode, stealth, noTrack;
    bool labelAlarmAndMode = true;  // the JSON form carries them as sent
};

// The one place where both forms become a record, so the two give the same keys. It expects lat
// and lon in degrees and velv in m/s, already checked and converted by the caller.
Record buildRecord(const FlarmFrame& f, std::int64_t now) {
    // A blank type is no type; the icon then stays the system's default.
    const bool typeSent = !isNull(f.aircraftType) && !trimmedDisplayText(f.aircraftType).empty();
    // Unknown or unreadable codes fall back to row 0 ("Reserved", icon "flarm").
    const std::size_t typeRow =
        typeSent ? tableRow(f.aircraftType, kFlarmAircraftTypes.size()).value_or(0) : 0;

    Record r;
    r.setSystem(TrafficSystem::Flarm);
    // One slot for each key set below; a CSV record uses 17 of them because it has no src_station.
    r.reserve(18);
    if (f.station) r.set("src_station"_k, *f.station);
    r.set("unique_id"_k, "flarm" + f.id);
    r.set("drone_id"_k, f.id);
    // Labelled for both forms; labelAlarmAndMode does not cover the ID type.
    r.set("drone_id_type"_k, idTypeLabel(f.idType));
    r.set("drone_type"_k, typeSent ? Value{std::string(kFlarmAircraftTypes[typeRow])} : Value{});
    r.set("alarm_lvl"_k, f.labelAlarmAndMode ? Value{alarmLabel(f.alarm)} : f.alarm);
    r.set("lat"_k, f.lat);
    r.set("lon"_k, f.lon);
    r.set("alt"_k, f.alt);
    r.set("track"_k, f.track);
    r.set("velh"_k, f.velh);
    r.set("velv"_k, f.velv);
    r.set("movement_mode"_k, f.labelAlarmAndMode ? Value{movementModeLabel(f.movementMode)} : f.movementMode);
    r.set("stealth"_k, f.stealth);
    r.set("no_track"_k, f.noTrack);
    r.set("updated"_k, now);
    r.set("icon"_k, std::string(kFlarmIconByType[typeRow]));
    // False for a type that was sent but is unknown: code 99 gets row 0 and the icon "flarm", yet
    // does not count as guessed. Only an absent or blank type does.
    r.set("icon_guessed"_k, !typeSent);

    // The level is tested first so that the texts for the message are not built for every record
    // when nobody logs them.
    if (trafficLog().isEnabledFor(LogLevel::Info)) {
        // Read back from the record so that the log shows the label where one was made. The key is
        // set on every path above, so the lookup finds it.
        const Value& alarm = *r.find("alarm_lvl"_k);
        if (f.station)
            trafficLog().info(
                "Decoded FLARM drone: ID=%s, Threat=%s, Lat=%s, Lon=%s, Alt=%s, Track=%s, Station=%s", f.id,
                displayText(alarm), displayText(f.lat), displayText(f.lon), displayText(f.alt),
                displayText(f.track), *f.station);
        else
            trafficLog().info("Decoded FLARM drone: ID=%s, Threat=%s, Lat=%s, Lon=%s, Alt=%s, Track=%s", f.id,
                              displayText(alarm), displayText(f.lat), displayText(f.lon), displayText(f.alt),
                              displayText(f.track));
    }
    return r;
}

// An empty or unreadable number becomes null and the rest of the report is kept; only the position
// can make the decoder drop a line.
Value csvFloat(std::string_view field) {
    auto d = safeFloat(field);
    return d ? Value{*d} : Value{};
}
Value csvTextOrNull(std::string_view field) {
    return field.empty() ? Value{} : Value{std::string(field)};
}

}  // namespace

// The 6 passed to the splitter is the length of "#ALRM:". The fields are views into the line, so
// the frame takes its own copies of the texts.
DecodeResult parseLineCsvFlarm(std::string_view line, std::int64_t now) {
    const auto f = splitCsvFields(line, 6, FlarmFieldCount);
    if (f[Id].empty()) return std::nullopt;
    auto lat = safeFloat(f[Lat]);
    auto lon = safeFloat(f[Lon]);
    // Sent in units of 1e-7 degree.
    if (!lat || !lon || !isPosition(*lat * 1e-7, *lon * 1e-7)) return Records{};

    // An lat field of 481234567 is stored as 48.1234567 degrees.
    FlarmFrame fr;
    fr.id = std::string(f[Id]);
    // Codes stay text here, and an empty field stays empty text rather than null. buildRecord
    // therefore tests the type for blank text as well as for null.
    fr.idType = std::string(f[IdType]);
    fr.aircraftType = std::string(f[AircraftType]);
    fr.alarm = std::string(f[AlarmLvl]);
    fr.lat = *lat * 1e-7;
    fr.lon = *lon * 1e-7;
    fr.alt = csvFloat(f[Alt]);
    fr.track = csvFloat(f[Track]);
    fr.velh = csvFloat(f[Velh]);
    auto velv = safeFloat(f[Velv]);
    // A field of -250 becomes -2.5 m/s.
    fr.velv = velv ? Value{*velv / 100} : Value{};  // cm/s to m/s
    fr.movementMode = std::string(f[MoveMode]);
    fr.stealth = csvTextOrNull(f[Stealth]);
    fr.noTrack = csvTextOrNull(f[Notrack]);
    return Records{buildRecord(fr, now)};
}

// Absent, null or empty identification and an unusable position give an empty list, so the other
// elements of the array still count. A value of the wrong kind throws instead, which abandons the
// whole line.
Records parseLineJsonFlarm(const nlohmann::json& obj, const std::string& station, std::int64_t now) {
    if (!obj.is_object()) throw DecodeError("flarm: a FLARM report must be a JSON object");
    auto member = [&](std::string_view key) { return jsonMember(obj, key); };

    const nlohmann::json* id = member("id");
    if (!id || id->is_null()) return {};
    if (!id->is_string()) throw DecodeError("flarm: \"id\" must be text");
    if (id->get_ref<const std::string&>().empty()) return {};
    const nlohmann::json* lat = member("lat");
    const nlohmann::json* lon = member("lon");
    // Tested as sent, without the 1e-7 factor of the CSV form: JSON positions are already in
    // degrees.
    if (!isPosition(jsonToValue(lat), jsonToValue(lon))) return {};

    FlarmFrame fr;
    fr.station = station;
    fr.id = id->get<std::string>();
    fr.idType = jsonToValue(member("idType"));
    fr.aircraftType = jsonToValue(member("type"));
    fr.alarm = jsonToValue(member("danger"));
    fr.lat = jsonToValue(lat);
    fr.lon = jsonToValue(lon);
    fr.alt = jsonToValue(member("alt"));
    fr.track = jsonToValue(member("track"));
    fr.velh = jsonToValue(member("hVelo"));
    const nlohmann::json* vVelo = member("vVelo");
    // An absent or null climb rate leaves velv null. The kind is checked before the division, so a
    // number sent as text throws.
    if (vVelo && !vVelo->is_null()) {
        if (!vVelo->is_number()) throw DecodeError("flarm: \"vVelo\" must be a number");
        double cms = vVelo->get<double>();
        fr.velv = cms / 100;
    }
    fr.movementMode = jsonToValue(member("movMode"));
    fr.stealth = jsonToValueUnlessEmpty(member("stealth"));
    fr.noTrack = jsonToValueUnlessEmpty(member("notrack"));
    // Must be set before buildRecord, which would otherwise replace the danger and movement values
    // with CSV labels.
    fr.labelAlarmAndMode = false;
    return Records{buildRecord(fr, now)};
}

// Reads only keys that buildRecord sets, so a key renamed there must be renamed here too. The rows
// are added in the order of the calls.
std::string buildPopupFlarm(const Record& r) {
    PopupBuilder p(r);
    p.addValue("Source", "src_station"_k);
    p.addValue("ID", "drone_id"_k);
    p.addValue("ID type", "drone_id_type"_k);
    p.addValue("Drone type", "drone_type"_k);
    p.addValue("Threat", "alarm_lvl"_k);
    p.addValueFloat("Lat", "lat"_k, 7);
    p.addValueFloat("Lon", "lon"_k, 7);
    p.addValue("Alt [m]", "alt"_k);
    p.addValue("Track [deg]", "track"_k);
    p.addValue("Horizontal velocity [m/s]", "velh"_k);
    p.addValue("Vertical velocity [m/s]", "velv"_k);
    p.addValue("Stealth", "stealth"_k);
    p.addValue("Tracking", "no_track"_k);
    p.addValue("Movement mode", "movement_mode"_k);
    return p.text();
}

}  // namespace tarvelo
