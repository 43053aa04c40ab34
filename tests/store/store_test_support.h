#pragma once
// Helpers shared by the store tests: records as the decoders make them, a line format of the
// tests' own for feeding the store line by line, and a plain popup builder.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "parse/decoders.h"
#include "parse/popup_builder.h"
#include "parse/record.h"
#include "store/traffic_store.h"
#include "support/clock.h"

namespace tarvelo::testing {

// "key=value|key=value" per record, records separated by ";". Values: "~" null, "i:5" whole,
// "d:1.5" double, "b:1" boolean, "l:a,b" list, anything else text. "!" throws like a decoder
// that meets input it does not handle.
inline DecodeResult decodeTestLine(std::string_view line, std::int64_t now) {
    if (line == "!") throw DecodeError("cannot read this line");
    if (line.empty() || line[0] != '{') return std::nullopt;
    Records out;
    std::string body(line.substr(1));
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find(';', start);
        if (end == std::string::npos) end = body.size();
        std::string_view rec(body.data() + start, end - start);
        Record r;
        std::size_t s = 0;
        while (s < rec.size()) {
            std::size_t e = rec.find('|', s);
            if (e == std::string::npos) e = rec.size();
            std::string_view kv = rec.substr(s, e - s);
            auto eq = kv.find('=');
            std::string key(kv.substr(0, eq));
            std::string v(kv.substr(eq + 1));
            if (v == "~")
                r.set(key, Value{});
            else if (v.starts_with("i:"))
                r.set(key, static_cast<std::int64_t>(std::stoll(v.substr(2))));
            else if (v.starts_with("d:"))
                r.set(key, std::stod(v.substr(2)));
            else if (v.starts_with("b:"))
                r.set(key, v.substr(2) == "1");
            else if (v.starts_with("l:")) {
                TextList l;
                std::string rest = v.substr(2);
                std::size_t p = 0;
                while (p <= rest.size() && !rest.empty()) {
                    std::size_t q = rest.find(',', p);
                    if (q == std::string::npos) q = rest.size();
                    l.push_back(rest.substr(p, q - p));
                    p = q + 1;
                }
                r.set(key, l);
            } else
                r.set(key, v);
            s = e + 1;
        }
        if (!r.contains("updated")) r.set("updated", now);
        out.push_back(std::move(r));
        start = end + 1;
    }
    return out;
}

inline std::string escapeHtml(const std::string& s) {
    return htmlEscape(s);
}

// One line per key, as the real builders lay them out; the drone popup names its statistics.
inline std::string testPopup(const Record& r, const ObjectStatistics* stats) {
    std::string out;
    for (const auto& [k, v] : r) {
        const std::string label = k == "alt_geo" ? "Alt geo [m]" : k;
        out += "<b>" + escapeHtml(label) + ": </b>" + escapeHtml(displayText(v)) + "<br>";
    }
    if (r.system() == TrafficSystem::RemoteId && stats)
        out += "<b>Radio technology: </b>" + stats->remoteIdFramePrefix.report() + "<br>";
    return out;
}

inline StoreHooks testHooks() {
    return StoreHooks{decodeTestLine, testPopup};
}

// A Remote ID location frame as the decoder makes it: `identity` is the ID it names
// ("serial:..."), `mac` the sender. Only a serial number keys the record itself.
inline Record droneFrame(std::optional<std::string> identity, std::optional<std::string> mac, double lat,
                         std::int64_t updated, std::optional<double> height = std::nullopt,
                         const std::string& prefix = "B4") {
    Record r;
    r.setSystem(TrafficSystem::RemoteId);
    if (identity && identity->starts_with("serial:")) r.set("unique_id", identity->substr(7));
    r.set("icon", std::string("drone"));
    r.set("drone_identity", identity ? TextList{*identity} : TextList{});
    r.set("drone_mac", mac ? Value(*mac) : Value{});
    r.set("lat", lat);
    r.set("lon", 11.0);
    if (height) r.set("height", *height);
    r.set("frame_prefix", prefix);
    r.set("updated", updated);
    return r;
}

// The operator's position that comes with a drone frame from `mac`.
inline Record operatorFrame(const std::string& mac, double lat, std::int64_t updated,
                            std::optional<std::int64_t> track = std::nullopt) {
    Record r;
    r.setSystem(TrafficSystem::Operator);
    r.set("unique_id", "operator" + mac);
    r.set("operator_of", mac);
    r.set("lat", lat);
    r.set("lon", 11.1);
    if (track) r.set("track", *track);
    r.set("updated", updated);
    r.set("icon", "doperator");
    return r;
}

inline Record adsb(const std::string& icao, double lat, double lon, std::int64_t updated) {
    return Record{{"unique_id", icao},
                  {"icao24", icao},
                  {"lat", lat},
                  {"lon", lon},
                  {"track", 90.0},
                  {"updated", updated},
                  {"icon", std::string("plane")}};
}

}  // namespace tarvelo::testing
