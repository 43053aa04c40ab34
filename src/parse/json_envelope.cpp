#include "parse/json_envelope.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "parse/json_depth.h"
#include "parse/json_envelope_values.h"
#include "parse/json_fast.h"
#include "parse/numbers.h"
#include "parse/station_report.h"

namespace tarvelo {

namespace {

using TrafficDecoder = Records (*)(const nlohmann::json&, const std::string&, std::int64_t);

// Traffic members decode each element of their array with the station's name.
void decodeArray(const nlohmann::json& arr, const char* member, TrafficDecoder decode,
                 const std::string& station, std::int64_t now, Records& out) {
    if (!arr.is_array()) throw DecodeError(std::string("JSON line: \"") + member + "\" must be an array");
    for (const auto& element : arr) {
        if (!element.is_object())
            throw DecodeError(std::string("JSON line: every element of \"") + member +
                              "\" must be an object");
        Records part = decode(element, station, now);
        for (auto& r : part) out.push_back(std::move(r));
    }
}

// The traffic members of an envelope, in the order they are looked for: the first one present
// decides what the line carries.
struct TrafficMember {
    const char* member;
    TrafficDecoder decode;
};
constexpr TrafficMember kTrafficMembers[] = {{"adsb", &parseLineJsonAdsb},
                                             {"flarm", &parseLineJsonFlarm},
                                             {"remoteid", &parseLineJsonRemoteId},
                                             {"uat", &parseLineJsonUat},
                                             {"adslt", &parseLineJsonAdslTraffic}};

// The station name handed to the traffic decoders. Absent and null give empty text; a name of
// another kind is shown as its JSON text rather than dropping the station's traffic.
std::string trafficStation(const nlohmann::json* src) {
    if (!src || src->is_null()) return {};
    if (src->is_string()) return src->get<std::string>();
    return displayText(jsonToValue(src));
}

}  // namespace

DecodeResult parseLineJson(std::string_view line, std::int64_t now) {
    if (std::optional<DecodeResult> fast = parseLineJsonFast(line, now)) return std::move(*fast);
    return parseLineJsonFull(line, now);
}

DecodeResult parseLineJsonFull(std::string_view line, std::int64_t now) {
    // The parser takes a NUL byte for the end of the text and would decode the line's head alone,
    // with the rest (nested however deep) never looked at.
    if (line.find('\0') != std::string_view::npos) throw DecodeError("JSON line: holds a NUL byte");
    // Refused before parsing: the document of such a line would be walked recursively later.
    if (!jsonDepthWithin(line))
        throw DecodeError(fmt::format("JSON line: nested more than {} levels deep", kMaxJsonDepth));
    // Strict: NaN, trailing text and numbers beyond the double range are not JSON.
    nlohmann::json obj = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (obj.is_discarded() || !obj.is_object()) return std::nullopt;
    if (!jsonEqualsOne(jsonMember(obj, "ver"))) return std::nullopt;
    const nlohmann::json* src = jsonMember(obj, "src");

    for (const auto& [member, decode] : kTrafficMembers) {
        const nlohmann::json* m = jsonMember(obj, member);
        if (!m) continue;
        // A Remote ID member may carry one report as an object instead of an array of them.
        if (decode == &parseLineJsonRemoteId && m->is_object()) return decode(*m, trafficStation(src), now);
        Records out;
        decodeArray(*m, member, decode, trafficStation(src), now, out);
        return out;
    }
    if (const nlohmann::json* m = jsonMember(obj, "gnss")) return parseLineJsonSelfGnss(src, *m, now);
    if (const nlohmann::json* m = jsonMember(obj, "sensor")) return parseLineJsonSelfSensors(src, *m, now);
    if (const nlohmann::json* m = jsonMember(obj, "StationParams")) return parseLineJsonStation(src, *m, now);
    return std::nullopt;
}

Records parseLinesJson(std::string_view text, std::int64_t now) {
    Records out;
    try {
        while (true) {
            auto lf = text.find('\n');
            std::string_view piece = trim(text.substr(0, lf));
            if (!piece.empty()) {
                if (DecodeResult part = parseLineJson(piece, now))
                    for (auto& r : *part) out.push_back(std::move(r));
            }
            if (lf == std::string_view::npos) break;
            text.remove_prefix(lf + 1);
        }
    } catch (const nlohmann::json::exception& e) {
        // A decoder that met a value of a kind it cannot take: one error vocabulary for the parse loop.
        throw DecodeError(std::string("JSON line: ") + e.what());
    }
    return out;
}

}  // namespace tarvelo
