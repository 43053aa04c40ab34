#pragma once
// Believable receiver traffic for the demo receiver: aircraft, gliders, ADS-L traffic, drones with
// their operators and ground stations that report in JSON, moving around a centre. The same seed
// and options give the same lines.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvelo::demo {

struct DemoOptions {
    std::uint64_t seed = 1;
    double centreLat = 52.3667;  // degrees
    double centreLon = 9.7167;
    double radiusKm = 40.0;  // objects stay roughly within this distance of the centre
    // Load mode: how many objects (0: the default mix of 35) and how many lines per second in all
    // (0: each object reports about once a second, as real receivers do).
    int objects = 0;
    double rate = 0.0;
    // Ground stations among the objects (0: one per ten objects, at most three).
    int stations = 0;
    // Every traffic report travels in a station's JSON envelope, the stations taking turns, so each
    // object is heard by every station in time (as in a dense network of ground stations).
    bool viaStations = false;
};

// A line for a probe aircraft (ICAO C0FFEE, callsign P<seq>) placed `seq % 1000` ten-thousandths of
// a degree north-east of (lat, lon): a benchmark sends it and, since the map's snapshots carry
// positions but no callsigns, tells from the position which line reached the map.
std::string probeLine(unsigned seq, double lat, double lon);

class DemoTraffic {
  public:
    explicit DemoTraffic(const DemoOptions& options);
    ~DemoTraffic();
    DemoTraffic(const DemoTraffic&) = delete;
    DemoTraffic& operator=(const DemoTraffic&) = delete;

    // Moves the simulation on by `dt` seconds and returns the lines that fell due, in order.
    std::vector<std::string> advance(double dt);

    double simTime() const;
    int objectCount() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelo::demo
