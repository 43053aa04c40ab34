#pragma once
// The answers of the live traffic to the web service's questions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/record.h"
#include "parse/traffic_system.h"

namespace tarvelo {

struct AircraftEntry {
    std::string uniqueId;
    Value lat;  // kinds kept as decoded (a JSON integer stays whole)
    Value lon;
    Value track;  // null when unknown
    std::string icon;
    std::optional<std::string> source;
    std::optional<std::string> popup;  // only for the ids whose popups were asked for
};

// One line of the traffic table. Figures are in one set of units whatever the system sent
// (metres, metres per second, degrees), so that the page can show them in the units its user chose.
struct ObjectRow {
    std::string uniqueId;
    std::string_view system;  // "ADS-B", "UAT", "FLARM", "ADS-L", "Remote ID" or "Station"
    std::string icon;
    std::optional<std::string> name;     // callsign; a drone's, operator's or station's own name
    std::optional<double> altitude;      // m
    std::optional<double> speed;         // m/s over ground
    std::optional<double> verticalRate;  // m/s, climbing is positive
    std::optional<double> track;         // degrees
    std::optional<std::string> squawk;
    std::vector<std::string> sources;  // receiving stations, in first-heard order
    double seen = 0.0;                 // seconds since last heard
};

struct TrackAnswer {
    struct Point {
        double lat;
        double lon;
        std::optional<double> alt;
    };
    std::vector<Point> points;
    double last = 0.0;
    int max = 0;
    std::optional<std::string> unit;  // "ft", "m" or none
    std::string scale;                // "drone", "flarm" or "aircraft"
};

struct ConnectionStatus {
    std::string kind;   // "Serial", "TCP", "MQTT", "Pipe"
    std::string label;  // "COM3 @ 115200", "10.0.0.1:2000", ...
    bool connected = false;
    std::optional<std::string> lastError;
    std::optional<double> secondsSinceData;
    std::uint64_t dropped = 0;  // lines the source received and could not pass on
};

// Figures for monitoring, read without holding up ingest.
struct SourceLineMetrics {
    std::string source;  // the display name, "TCP 127.0.0.1:2000"
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    std::uint64_t failed = 0;  // lines whose decoding or merge failed
};
struct StoreMetrics {
    std::vector<SourceLineMetrics> sources;
    PerSystem<std::uint64_t> decoded{};    // records the decoders made
    PerSystem<std::size_t> objects{};      // objects held now
    std::uint64_t refusedObjects = 0;      // new objects refused because the store was full
    std::size_t heldBytes = 0;             // what the store holds against its memory budget
    std::size_t budgetBytes = 0;           // the budget; 0 for answers that have none
    std::uint64_t trimmedTrackPoints = 0;  // track points given up to the budget
};

}  // namespace tarvelo
