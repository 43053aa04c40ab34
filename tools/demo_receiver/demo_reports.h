#pragma once
// The demo receiver's objects and how each receiver writes one of them: a CSV line of its own
// format, or an object of a ground station's JSON envelope.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace tarvelo::demo {

// Envelope members in the order receivers write them: version and station first.
using json = nlohmann::ordered_json;

constexpr double kEarthRadiusM = 6371000.0;
constexpr double kFtPerM = 3.28084;
constexpr double kKtPerMs = 1.94384;

// A small portable generator (splitmix64): the same seed gives the same traffic on every platform,
// which the standard distributions do not promise.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(double p) { return uniform() < p; }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& a) {
        return a[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }

  private:
    std::uint64_t state_;
};

enum class Kind { Adsb, Uat, Flarm, Adsl, Drone, Station };

struct Motion {
    double lat = 0, lon = 0;
    double altM = 0;      // above sea level
    double heading = 0;   // degrees
    double speedMs = 0;   // over ground
    double vrateMs = 0;   // climb positive
    double turnRate = 0;  // degrees per second, positive to the right
    double manoeuvreLeft = 0;
    double minAlt = 0, maxAlt = 0;
};

struct DemoObject {
    Kind kind;
    std::string id;        // ICAO address, FLARM/ADS-L ID, drone serial or station name
    std::string callsign;  // aircraft; drone: Self-ID text
    std::string squawk;
    int category = 0;  // emitter category, FLARM aircraft type, ADS-L category, UA type
    Motion m;
    double nextReport = 0;
    double interval = 1.0;
    double endsAt = 0;  // the object falls silent then
    int emergency = 0;  // ADS-B squawk 7700, UAT code, ADS-L status
    int alarm = 0;      // FLARM alarm level
    int frames = 0;     // reports sent so far
    // Drones
    std::string mac;
    std::string operatorId;
    double opLat = 0, opLon = 0;
    int idType = 1;
    double nextMacChange = 0;
    // Stations
    bool fix = true;
    int payloadTurn = 0;
    // Simulation
    double lastMoved = 0;
    bool alive = true;
};

// The receivers close every line with a checksum field; the program ignores it, so any stable
// value serves. XOR of the payload bytes, as two hex digits.
std::string withCrc(const std::string& prefix, const std::string& fields);

std::string adsbLine(const DemoObject& o, Rng& rng);
std::string uatLine(const DemoObject& o, Rng& rng);
std::string flarmLine(const DemoObject& o);
std::string adslLine(const DemoObject& o, Rng& rng, double now);
// A Remote ID frame; a location-only frame carries neither the drone's id nor its operator.
std::string ridLine(const DemoObject& o, Rng& rng, double now, const char* prefix, bool withId,
                    bool withOperator);

json adsbObject(const DemoObject& o);
json uatObject(const DemoObject& o);
json flarmObject(const DemoObject& o);
json adslObject(const DemoObject& o, double now);
json ridObject(const DemoObject& o, double now, const char* prefix);

}  // namespace tarvelo::demo
