// The dispatch by prefix: every line a source delivers comes here first. The prefixes are tested in
// a fixed order, case-sensitively; a line that begins with none of them is not traffic and gives
// nothing, silently. Sources have trimmed the line already. Popups go the other way, by the system
// a decoder tagged the record with.
//
// No receiver sends a NUL byte, so a traffic line that holds one is corrupt and refused whole: left
// in, it would end the line early for any reader that stops there (the JSON parser does), and the
// record would be made from less than was received.
//
// A line of a known format that gives no record is looked at once more: when it is malformed (not
// JSON, too few fields to hold a position, a position that cannot be read) it is refused with a
// DecodeError, which the store counts as a failed line and logs. A line that merely has nothing
// to show yet (an aircraft heard without its position) stays silent.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "parse/decoders.h"
#include "parse/numbers.h"

namespace tarvelo {

namespace {

using LineDecoder = DecodeResult (*)(std::string_view, std::int64_t);

DecodeResult decodeJson(std::string_view line, std::int64_t now) {
    return parseLinesJson(line, now);
}

// Where a CSV format keeps its position: the fields' places after the prefix (as in the decoders'
// field tables) and the unit, in degrees, of the numbers sent.
struct PositionFields {
    std::size_t lat = 0;
    std::size_t lon = 0;
    double unit = 1.0;
};

struct Route {
    std::string_view prefix;
    LineDecoder decode;
    const char* format;       // names the line in a failure
    PositionFields position;  // CSV formats only
};

// "#ALRM:" and "#ADSLT:" do not begin with "#A:", so the order never sends a line to the wrong decoder.
constexpr std::array<Route, 9> kParseLineRoutes = {{{"{", &decodeJson, "JSON", {}},
                                                    {"#A:", &parseLineCsvAdsb, "ADS-B", {4, 5}},
                                                    {"#B4:", &parseLineCsvRemoteId, "Remote ID", {3, 4}},
                                                    {"#B5:", &parseLineCsvRemoteId, "Remote ID", {3, 4}},
                                                    {"#WN:", &parseLineCsvRemoteId, "Remote ID", {3, 4}},
                                                    {"#WB:", &parseLineCsvRemoteId, "Remote ID", {3, 4}},
                                                    {"#U:", &parseLineCsvUat, "UAT", {4, 5}},
                                                    {"#ALRM:", &parseLineCsvFlarm, "FLARM", {5, 6, 1e-7}},
                                                    {"#ADSLT:", &parseLineCsvAdslTraffic, "ADS-L", {4, 5}}}};

// The line as a failure quotes it: its start, cut at a character boundary.
std::string excerpt(std::string_view line) {
    constexpr std::size_t kShown = 80;
    if (line.size() <= kShown) return fmt::format("\"{}\"", line);
    std::size_t n = kShown;
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
    return fmt::format("\"{}...\"", line.substr(0, n));
}

std::optional<std::string> jsonFault(std::string_view text) {
    // Split as parseLinesJson splits it.
    while (true) {
        const auto lf = text.find('\n');
        const std::string_view piece = trim(text.substr(0, lf));
        if (!piece.empty() && !nlohmann::json::accept(piece))
            return fmt::format("JSON line: not valid JSON: {}", excerpt(piece));
        if (lf == std::string_view::npos) return std::nullopt;
        text.remove_prefix(lf + 1);
    }
}

std::optional<std::string> csvFault(const Route& route, std::string_view line) {
    const std::string_view rest = trim(line.substr(route.prefix.size()));
    const std::size_t fields = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ',')) + 1;
    const std::size_t needed = std::max(route.position.lat, route.position.lon) + 1;
    if (fields < needed)
        return fmt::format("{} line: {} field{} where a position needs {}: {}", route.format, fields,
                           fields == 1 ? "" : "s", needed, excerpt(line));
    // Only the position's two fields are looked at, so a line of any length costs little here.
    std::array<std::string_view, 2> position;
    std::size_t index = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size() && index <= needed; ++i) {
        if (i < rest.size() && rest[i] != ',') continue;
        if (index == route.position.lat) position[0] = rest.substr(start, i - start);
        if (index == route.position.lon) position[1] = rest.substr(start, i - start);
        ++index;
        start = i + 1;
    }
    // A report sent without its position (not known yet, or "N/A") is no failure.
    auto notSent = [](std::string_view field) {
        field = trim(field);
        return field.empty() ||
               (field.size() == 3 && (field[0] | 0x20) == 'n' && field[1] == '/' && (field[2] | 0x20) == 'a');
    };
    if (notSent(position[0]) || notSent(position[1])) return std::nullopt;
    const auto lat = safeFloat(position[0]);
    const auto lon = safeFloat(position[1]);
    if (lat && lon && isPosition(*lat * route.position.unit, *lon * route.position.unit)) return std::nullopt;
    return fmt::format("{} line: unreadable position {}, {}: {}", route.format, excerpt(position[0]),
                       excerpt(position[1]), excerpt(line));
}

}  // namespace

DecodeResult parseLine(std::string_view line, std::int64_t now) {
    for (const auto& route : kParseLineRoutes) {
        if (!line.starts_with(route.prefix)) continue;
        if (line.find('\0') != std::string_view::npos)
            throw DecodeError(fmt::format("line beginning \"{}\" holds a NUL byte", route.prefix));
        DecodeResult result = route.decode(line, now);
        if (result && !result->empty()) return result;
        // The rare way: a line that gave nothing is looked at once more.
        if (auto fault = route.prefix == "{" ? jsonFault(line) : csvFault(route, line))
            throw DecodeError(*fault);
        return result;
    }
    return std::nullopt;
}

std::string buildPopup(const Record& r, const ObjectStatistics* stats) {
    switch (r.system()) {
        case TrafficSystem::Adsb:
            return buildPopupAdsb(r);
        case TrafficSystem::Uat:
            return buildPopupUat(r);
        case TrafficSystem::Flarm:
            return buildPopupFlarm(r);
        case TrafficSystem::Adsl:
            return buildPopupAdsl(r);
        case TrafficSystem::RemoteId:
            return buildPopupRemoteIdDrone(r, stats);
        case TrafficSystem::Operator:
            return buildPopupRemoteIdOperator(r);
        case TrafficSystem::Station:
            return buildPopupStation(r);
    }
    return buildPopupAdsb(r);
}

}  // namespace tarvelo
