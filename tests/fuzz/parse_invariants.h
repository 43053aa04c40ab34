#pragma once
// What must hold for every line, however malformed: the dispatch returns or throws DecodeError
// (nothing else), every record is stamped and has an icon of its system's family, no non-finite number
// reaches the store, a record's position is either none or one the map can place, a line nested deeper than
// the limit or holding a NUL byte is refused, and every popup of a record can be written. Shared by the fuzz
// target and the replay test.

#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "parse/decoders.h"
#include "parse/json_depth.h"
#include "parse/json_envelope.h"
#include "parse/json_fast.h"
#include "parse/numbers.h"
#include "parse/object_statistics.h"

namespace tarvelo::fuzzing {

// Every icon a decoder writes belongs to the family of its own system.
inline bool iconFitsSystem(std::string_view icon, TrafficSystem system) {
    switch (system) {
        case TrafficSystem::RemoteId:
            return icon == "drone";
        case TrafficSystem::Operator:
            return icon == "doperator";
        case TrafficSystem::Station:
            return icon == "groundstation";
        case TrafficSystem::Uat:
            return icon.starts_with("uat");
        case TrafficSystem::Flarm:
            return icon.starts_with("flarm");
        case TrafficSystem::Adsl:
            return icon.starts_with("adsl");
        case TrafficSystem::Adsb:
            return icon != "drone" && icon != "doperator" && icon != "groundstation" &&
                   !icon.starts_with("uat") && !icon.starts_with("flarm") && !icon.starts_with("adsl");
    }
    return false;
}

// The fast way through JSON envelopes answers only where the full decoder gives the same.
inline std::string checkFastJson(std::string_view line, std::int64_t now) {
    std::string_view piece = trim(line.substr(0, line.find('\n')));
    std::optional<DecodeResult> fast = parseLineJsonFast(piece, now);
    if (!fast) return {};
    DecodeResult full;
    try {
        full = parseLineJsonFull(piece, now);
    } catch (const std::exception& e) {
        return std::string("fast JSON path answered a line the full decoder abandons: ") + e.what();
    }
    if (*fast != full) return "fast JSON path and full decoder disagree";
    return {};
}

// Empty when the line's outcome is sound, else what is wrong with it.
inline std::string checkLine(std::string_view line, std::int64_t now) {
    if (line.starts_with("{"))
        if (std::string fault = checkFastJson(line, now); !fault.empty()) return fault;
    DecodeResult result;
    try {
        result = parseLine(line, now);
    } catch (const DecodeError&) {
        return {};  // a line the decoders cannot take costs only itself
    }
    if (!result) return {};
    // A NUL byte ends the text for some readers, so decoding such a line would use only its head.
    if (!result->empty() && line.find('\0') != std::string_view::npos)
        return "line with a NUL byte was decoded";
    // Only a line that is one whole JSON text must be within the depth; from other lines the
    // decoders may take a part, which is checked on its own.
    if (!result->empty() && line.starts_with("{") && !jsonDepthWithin(line) &&
        nlohmann::json::accept(line.begin(), line.end()))
        return "line nested beyond the limit was decoded";
    ObjectStatistics stats;
    for (const Record& r : *result) {
        if (!r.text("icon")) return "record without an icon";
        if (!iconFitsSystem(*r.text("icon"), r.system()))
            return "icon " + *r.text("icon") + " of another system";
        const Value* updated = r.find("updated");
        if (!updated || *updated != Value{now}) return "record without the decoding time";
        for (const auto& [key, value] : r)
            if (auto* d = std::get_if<double>(&value); d && !std::isfinite(*d))
                return "non-finite number under " + key;
        const Value* lat = r.find("lat");
        const Value* lon = r.find("lon");
        const bool noLat = !lat || isNull(*lat);
        const bool noLon = !lon || isNull(*lon);
        if (!(noLat && noLon) && (noLat || noLon || !isPosition(*lat, *lon)))
            return "position the map cannot place: " + (noLat ? "None" : displayText(*lat)) + ", " +
                   (noLon ? "None" : displayText(*lon));
        stats.count(r);
        std::string html = buildPopup(r, &stats);
        if (html.empty() || !html.ends_with("<br>")) return "popup without lines";
    }
    return {};
}

}  // namespace tarvelo::fuzzing
