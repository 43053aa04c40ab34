/*
 * Turns one simulated object into the text that a receiver would send, either as a CSV line or as
 * a JSON object for a station's envelope. The line builders join their fields in a fixed order and
 * pass them to withCrc, which adds prefix and checksum; the JSON builders return a bare object and
 * leave the envelope to the caller. Both read the same DemoObject in metres and metres per second
 * and convert to the units of each format. Nothing is kept between calls, but builders that take
 * an Rng advance it, so adding a random field changes all traffic generated afterwards.
 */
#include "demo_reports.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace tarvelo::demo {

namespace {

// Gives 6 for "WN", 11 for "WB" and 37 for anything else, so a new prefix falls into the last
// group unless it is added here. The copy into a std::string makes == compare the text and not the
// pointers.
int channel(const char* prefix) {
    const std::string p = prefix;
    return p == "WN" ? 6 : (p == "WB" ? 11 : 37);
}

}  // namespace

// The receivers close every line with a checksum field; the program ignores it, so any stable
// value serves. XOR of the payload bytes, as two hex digits.
std::string withCrc(const std::string& prefix, const std::string& fields) {
    // Only the fields are summed, not the prefix or the comma before the checksum. Fields "12"
    // give 0x31 ^ 0x32 = 0x03, so the line ends in "12,03"; empty fields give "00". Reading bytes
    // as unsigned char avoids sign extension, which would break the two-digit width for non-ASCII
    // text.
    unsigned x = 0;
    for (unsigned char c : fields) x ^= c;
    return fmt::format("{}{},{:02X}", prefix, fields, x);
}

// ---- CSV lines ----

std::string adsbLine(const DemoObject& o, Rng& rng) {
    // An emergency replaces the squawk in the output only; o.squawk stays as it is, so the
    // object's own code returns once the emergency is cleared.
    const Motion& m = o.m;
    const std::string sq = o.emergency ? "7700" : o.squawk;
    // Vertical rate goes out in feet per minute: 5 m/s becomes 5 * 3.28084 * 60 = 984. The second
    // altitude lies 40 m above the first, so 1000 m is written as 3281 and 3412 feet.
    return withCrc(
        "#A:",
        fmt::format("{},{},{},{},{:.5f},{:.5f},{:.0f},{:.1f},{:.0f},{:.0f},{:.1f},{:.1f},{},{},{:.0f},{}",
                    o.id, 0, o.callsign, sq, m.lat, m.lon, m.altM * kFtPerM, m.heading, m.speedMs * kKtPerMs,
                    m.vrateMs * kFtPerM * 60, rng.range(-30, -5), rng.range(0.5, 1), 2 + rng.below(4), 8,
                    (m.altM + 40) * kFtPerM, o.category));
}

std::string uatLine(const DemoObject& o, Rng& rng) {
    // Unlike adsbLine, this keeps the squawk during an emergency and sends the code in a field of
    // its own, next to last before the checksum. The second altitude is offset by 35 m here, not
    // 40.
    const Motion& m = o.m;
    return withCrc(
        "#U:",
        fmt::format(
            "{},{},{},{},{:.5f},{:.5f},{:.0f},{:.1f},{:.0f},{:.0f},{:.1f},{:.1f},{},{},{:.0f},{},{},{}", o.id,
            0, o.callsign, o.squawk, m.lat, m.lon, m.altM * kFtPerM, m.heading, m.speedMs * kKtPerMs,
            m.vrateMs * kFtPerM * 60, rng.range(-30, -5), rng.range(0.5, 1), 1, 8, (m.altM + 35) * kFtPerM,
            o.category, o.emergency, 0));
}

std::string flarmLine(const DemoObject& o) {
    const Motion& m = o.m;
    // Only turns faster than 6 degrees per second count as circling: 12 gives 4, -12 gives 7, and
    // a gentle turn of 3 stays at 5.
    const int mode = m.turnRate > 6 ? 4 : (m.turnRate < -6 ? 7 : 5);
    // Positions are whole numbers in units of 1e-7 degrees, so 48.5 becomes 485000000. Climb is in
    // centimetres per second, so 1.5 m/s becomes 150.
    return withCrc(
        "#ALRM:",
        fmt::format("{},{},{},{},{},{},{},{:.0f},{:.0f},{:.1f},{:.0f},{},{},{},{},{},{},{},{},{}", 1, o.id, 2,
                    o.category, o.alarm, std::llround(m.lat * 1e7), std::llround(m.lon * 1e7), m.altM,
                    m.heading, m.speedMs, m.vrateMs * 100, mode, 0, 0, 0, 0, 0, 0, 0, 0));
}

std::string adslLine(const DemoObject& o, Rng& rng, double now) {
    const Motion& m = o.m;
    // The time field is the second within the minute: at 125.3 s it reads 5.3. The format ends in
    // a comma and withCrc adds another, which leaves one empty field before the checksum.
    return withCrc("#ADSLT:",
                   fmt::format("{},{},{:.1f},{},{:.6f},{:.6f},{:.0f},{:.1f},{:.1f},{:.1f},{:.1f},{:.1f},{"
                               "},{},{},{},{},{},{},{},",
                               o.id, 2, std::fmod(now, 60.0), 2, m.lat, m.lon, m.altM, m.heading, m.speedMs,
                               m.vrateMs, rng.range(-95, -60), rng.range(0.3, 1), o.category,
                               o.emergency ? 2 : 1, 2, 1, 9, 6, 2, 2));
}

std::string ridLine(const DemoObject& o, Rng& rng, double now, const char* prefix, bool withId,
                    bool withOperator) {
    const Motion& m = o.m;
    // Fields that a frame without ID lacks are written empty, never dropped, so later columns keep
    // their positions. For the same reason the missing operator is four commas, which stand for
    // five empty columns.
    const int ftype = withId ? 15 : 1;
    const std::string id = withId ? o.id : "";
    const std::string idType = withId ? std::to_string(o.idType) : "";
    const std::string op =
        withOperator ? fmt::format("{},{},{:.6f},{:.6f},{}", o.operatorId, 0, o.opLat, o.opLon, 1) : ",,,,";
    const std::string selfId = withId ? o.callsign : "";
    // The three heights derive from one altitude: 120 m gives 70.0, 120.0 and 122.0. Time is in
    // tenths of a second within the hour, cut off and not rounded: 3725.5 s gives 1255.
    return withCrc(
        fmt::format("#{}:", prefix),
        fmt::format("{},{},{},{:.6f},{:.6f},{:.1f},{:.1f},{:.1f},{:.1f},{:.1f},{:.1f},{},{},{}"
                    ",{:.0f},{},{},{},{},{}",
                    id, idType, withId ? "2" : "", m.lat, m.lon, m.altM - 50, m.altM, m.altM + 2, m.heading,
                    m.speedMs, m.vrateMs, 2, op, static_cast<long long>(std::fmod(now, 3600.0) * 10),
                    rng.range(-90, -50), withId ? "0" : "", selfId, ftype, o.mac, channel(prefix)));
}

// ---- JSON envelope ----

json adsbObject(const DemoObject& o) {
    // Positions are rounded before they enter the JSON, since a dump would otherwise print every
    // digit of the double: 48.1234567 becomes 48.12346. Units and offsets match adsbLine and must
    // change together with it.
    const Motion& m = o.m;
    return {{"icao", o.id},
            {"ident", o.callsign},
            {"squawk", o.emergency ? "7700" : o.squawk},
            {"lat", std::round(m.lat * 1e5) / 1e5},
            {"lon", std::round(m.lon * 1e5) / 1e5},
            {"baroAlt", std::lround(m.altM * kFtPerM)},
            {"geoAlt", std::lround((m.altM + 40) * kFtPerM)},
            {"track", std::round(m.heading * 10) / 10},
            {"hVelo", std::lround(m.speedMs * kKtPerMs)},
            {"vVelo", std::lround(m.vrateMs * kFtPerM * 60)},
            {"ecat", o.category},
            {"surf", 0}};
}
json uatObject(const DemoObject& o) {
    // Several keys differ from those of adsbObject for the same quantity, such as "call" for
    // "ident" and "altBaro" for "baroAlt", so the two cannot share a builder as they stand.
    const Motion& m = o.m;
    return {{"icao", o.id},
            {"call", o.callsign},
            {"squawk", o.squawk},
            {"lat", std::round(m.lat * 1e5) / 1e5},
            {"lon", std::round(m.lon * 1e5) / 1e5},
            {"altBaro", std::lround(m.altM * kFtPerM)},
            {"altGeo", std::lround((m.altM + 35) * kFtPerM)},
            {"track", std::round(m.heading * 10) / 10},
            {"velH", std::lround(m.speedMs * kKtPerMs)},
            {"velV", std::lround(m.vrateMs * kFtPerM * 60)},
            {"emergency", o.emergency},
            {"ecat", o.category}};
}
json flarmObject(const DemoObject& o) {
    const Motion& m = o.m;
    // Same thresholds as in flarmLine; if only one of them changes, the CSV and JSON forms of one
    // object disagree. The position is in plain degrees here.
    const int mode = m.turnRate > 6 ? 4 : (m.turnRate < -6 ? 7 : 5);
    return {{"id", o.id},
            {"idType", 2},
            {"type", o.category},
            {"danger", o.alarm},
            {"lat", std::round(m.lat * 1e6) / 1e6},
            {"lon", std::round(m.lon * 1e6) / 1e6},
            {"alt", std::lround(m.altM)},
            {"track", std::lround(m.heading)},
            {"hVelo", std::round(m.speedMs * 10) / 10},
            {"vVelo", std::lround(m.vrateMs * 100)},
            {"movMode", mode},
            {"stealth", 0},
            {"notrack", 0}};
}
json adslObject(const DemoObject& o, double now) {
    // The signal fields are constants, so this form needs no Rng, whereas adslLine draws them for
    // each line.
    const Motion& m = o.m;
    return {{"id", o.id},
            {"idType", 2},
            {"timestamp", std::round(std::fmod(now, 60.0) * 10) / 10},
            {"flightState", 2},
            {"lat", std::round(m.lat * 1e6) / 1e6},
            {"lon", std::round(m.lon * 1e6) / 1e6},
            {"alt", std::lround(m.altM)},
            {"track", std::round(m.heading * 10) / 10},
            {"hVelo", std::round(m.speedMs * 10) / 10},
            {"vVelo", std::round(m.vrateMs * 10) / 10},
            {"sigStr", -72},
            {"sigQ", 0.8},
            {"ecat", o.category},
            {"emergency", o.emergency ? 2 : 1},
            {"sil", 2},
            {"da", 1},
            {"navInt", 9},
            {"horAcc", 6},
            {"verAcc", 2},
            {"velAcc", 2}};
}
json ridObject(const DemoObject& o, double now, const char* prefix) {
    // This form has ID and operator in it every time; there is no location-only variant as in
    // ridLine, and the prefix is just copied in as a label. Brace lists of pairs that start with a
    // string become JSON objects, which is how "operator" turns into a nested object.
    const Motion& m = o.m;
    return {{"mac", o.mac},
            {"idType", o.idType},
            {"aircraftID", o.id},
            {"uasType", o.category},
            {"lat", std::round(m.lat * 1e6) / 1e6},
            {"lon", std::round(m.lon * 1e6) / 1e6},
            {"height", std::round((m.altM - 50) * 10) / 10},
            {"baroAlt", std::round(m.altM * 10) / 10},
            {"geoAlt", std::round((m.altM + 2) * 10) / 10},
            {"track", std::lround(m.heading)},
            {"hVelo", std::round(m.speedMs * 10) / 10},
            {"vVelo", std::round(m.vrateMs * 10) / 10},
            {"statusFlag", 2},
            {"times", static_cast<long long>(std::fmod(now, 3600.0) * 10)},
            {"rssi", -68},
            {"selfIdType", 0},
            {"selfId", o.callsign},
            {"frameType", 15},
            {"framePrefix", prefix},
            {"operator",
             {{"lat", std::round(o.opLat * 1e6) / 1e6},
              {"lon", std::round(o.opLon * 1e6) / 1e6},
              {"id", o.operatorId},
              {"idType", 0},
              {"locType", 1}}}};
}

// One envelope per report; a station takes its payload kinds in turn.

}  // namespace tarvelo::demo
