#pragma once
// The traffic store: owns the line sources, decodes their lines and merges the records into live
// objects with per-station views and tracks; answers the web service's queries.
// This header is the contract with the web service; internals may grow behind it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/source_config.h"
#include "parse/record.h"
#include "parse/traffic_system.h"
#include "support/clock.h"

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
    std::optional<std::string> name;      // callsign; a drone's, operator's or station's own name
    std::optional<double> altitude;       // m
    std::optional<double> speed;          // m/s over ground
    std::optional<double> verticalRate;  // m/s, climbing is positive
    std::optional<double> track;          // degrees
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
    PerSystem<std::uint64_t> decoded{};  // records the decoders made
    PerSystem<std::size_t> objects{};    // objects held now
    std::uint64_t refusedObjects = 0;    // new objects refused because the store was full
};

class LineRecorder;

// How much the store holds at most. A real sky has a few thousand objects; the bounds keep a
// flood of made-up identities from taking all the memory. Beyond them new objects are refused
// (objects already held go on being updated).
struct StoreLimits {
    std::size_t maxObjects = 50'000;
    // Tracks outlive their objects for a while; kept tracks of both kinds, each counted apart.
    std::size_t maxTracks = 100'000;
};

struct StoreHooks;
// The hooks of the real program: the line dispatch and the popup builders, chosen by system.
const StoreHooks& defaultStoreHooks();

class TrafficStore;

class TrafficService {
  public:
    // Creates the sources and starts every thread.
    explicit TrafficService(const std::vector<SourceConfiguration>& configs,
                              const Clock& clock = SystemClock::instance())
        : TrafficService(configs, clock, defaultStoreHooks()) {}
    // The same with the decoder and popup builder given (tests feed lines of their own making).
    // With a recorder, every line the sources receive is also written to it.
    TrafficService(const std::vector<SourceConfiguration>& configs, const Clock& clock,
                     const StoreHooks& hooks, StoreLimits limits = {},
                     std::shared_ptr<LineRecorder> recorder = nullptr);
    ~TrafficService();  // stops and joins what is still running
    TrafficService(const TrafficService&) = delete;
    TrafficService& operator=(const TrafficService&) = delete;

    void stop();

    std::vector<ConnectionStatus> getConnectionStatus() const;
    std::vector<AircraftEntry> getAircraft(const std::string& sourceFilter = "",
                                            const std::vector<std::string>& popupIds = {});
    std::vector<std::string> search(const std::string& text, const std::string& sourceFilter = "");
    std::vector<ObjectRow> getObjects(const std::string& sourceFilter = "");
    TrackAnswer getTrack(const std::string& key, const std::string& sourceFilter = "", double since = 0.0);
    StoreMetrics getMetrics() const;
    // New objects refused since the start because the store was full.
    std::uint64_t refusedObjects() const;

    // The table behind the queries, for tests that inspect what the threads merged.
    TrafficStore& store();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelo
