/*
 * Sorts a demo line into its kind or says why it is malformed. A line that opens with a brace is
 * parsed as JSON and needs version 1, a station name and exactly one payload member; any other
 * line is matched by prefix, split at its commas and held to that format's field count. The result
 * carries either a kind or an error text, with the other left empty.
 */
#pragma once
// What a well-formed demo line looks like, format by format.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo::test {

// Field counts after the prefix, CRC included.
inline const std::map<std::string, std::size_t>& csvFieldCounts() {
    static const std::map<std::string, std::size_t> counts = {{"#A:", 17},     {"#U:", 19},  {"#ALRM:", 21},
                                                              {"#ADSLT:", 22}, {"#B4:", 25}, {"#B5:", 25},
                                                              {"#WN:", 25},    {"#WB:", 25}};
    return counts;
}

inline std::vector<std::string> splitFields(const std::string& s) {
    // Starting with one field means n commas give n + 1 fields, empty ones included: "a,,b" gives
    // three.
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The kind of a line: its CSV prefix, or "json:" and the envelope's payload member. An error text
// when the line is not well-formed.
struct LineKind {
    std::string kind;
    std::string error;
};

inline LineKind classifyLine(const std::string& line) {
    static const std::vector<std::string> payloads = {"adsb",  "flarm", "remoteid", "uat",
                                                      "adslt", "gnss",  "sensor",   "StationParams"};
    if (line.empty()) return {"", "empty line"};
    if (line.front() == '{') {
        // With exceptions switched off, bad text comes back as a discarded value, so it can be
        // reported like the other errors.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return {"", "not a JSON object"};
        if (j.value("ver", 0) != 1) return {"", "ver is not 1"};
        if (!j.contains("src") || !j["src"].is_string() || j["src"].get<std::string>().empty())
            return {"", "no station"};
        std::string found;
        for (const auto& p : payloads)
            if (j.contains(p)) {
                // The loop runs on after a match, otherwise a second payload would go unnoticed.
                if (!found.empty()) return {"", "two payload members"};
                found = p;
            }
        if (found.empty()) return {"", "no payload member"};
        return {"json:" + found, ""};
    }
    for (const auto& [prefix, count] : csvFieldCounts()) {
        // The colon belongs to the prefix, so "#A:" cannot claim an "#ADSLT:" line and the map's
        // order does not matter.
        if (line.rfind(prefix, 0) != 0) continue;
        const auto fields = splitFields(line.substr(prefix.size()));
        if (fields.size() != count) return {"", prefix + " has " + std::to_string(fields.size()) + " fields"};
        return {prefix, ""};
    }
    return {"", "unknown prefix"};
}

}  // namespace tarvelo::test
