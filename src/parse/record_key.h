#pragma once
// The name of a record's value. Decoders and the store use a fixed set of names millions of
// times a second, so a key is a small number into a table of interned names: building a record
// copies no text, and finding a key compares two integers. The text stays at hand for output.
//
// The names the program itself uses are listed below and resolved at compile time with the
// `_k` literal ("lat"_k); a name outside the list (made at run time) is interned on first use,
// so every name keeps one number for the life of the process.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>

namespace tarvelo {

namespace record_keys {
// Order does not matter; numbers are positions in this list.
inline constexpr std::string_view kKnownNames[] = {
    // Common keys and those of the decoders.
    "unique_id", "icon", "icon_guessed", "lat", "lon", "track", "updated", "src_station", "self_id",
    "drone_identity", "drone_mac", "operator_of", "frame_prefix", "icao24", "alt_geo", "alt_baro", "alt",
    "height", "velh", "velv", "callsign", "sq", "ecat", "surf",
    // UAT, FLARM, ADS-L.
    "emergency", "aircraft_category", "nav_int", "sil", "hor_pos_acc", "vert_pos_acc", "velo_acc",
    "flight_state", "alarm_lvl", "no_track", "stealth", "movement_mode", "sig_q", "sig_s", "da", "reserved",
    "rssi",
    // Remote ID.
    "drone_id", "drone_id_type", "drone_type", "loc_type", "operator_id", "operator_id_type", "status_flag",
    "timestamp", "self_id_type", "frame_type", "drone_id_serial", "drone_id_caa", "drone_id_uuid",
    "drone_id_session", "drone_id_other",
    // Stations.
    "TemperatureHum", "Humidity", "Power", "BusVoltage", "TemperaturePre", "Pressure",
    // Kept by the store.
    "planeStatistics", "popup", "_heard", "drone_ids", "drone_macs"};
inline constexpr std::size_t kKnownCount = std::size(kKnownNames);

consteval bool allDistinct() {
    for (std::size_t i = 0; i < kKnownCount; ++i)
        for (std::size_t j = i + 1; j < kKnownCount; ++j)
            if (kKnownNames[i] == kKnownNames[j]) return false;
    return true;
}
static_assert(allDistinct(), "a key name is listed twice");
}  // namespace record_keys

class Key {
  public:
    using Id = std::uint16_t;

    // Run-time names: looked up in the known list, interned when not in it.
    Key(std::string_view name) : id_(lookup(name)) {}              // NOLINT(google-explicit-constructor)
    Key(const char* name) : Key(std::string_view(name)) {}         // NOLINT(google-explicit-constructor)
    Key(const std::string& name) : Key(std::string_view(name)) {}  // NOLINT(google-explicit-constructor)

    // A name of the known list, resolved while compiling; an unlisted name does not compile.
    static consteval Key known(std::string_view name) {
        for (std::size_t i = 0; i < record_keys::kKnownCount; ++i)
            if (record_keys::kKnownNames[i] == name) return Key(static_cast<Id>(i));
        throw "not a known record key";  // makes the call not a constant expression
    }

    constexpr Id id() const { return id_; }
    // The key whose `id()` this is: for containers that keep keys as bare numbers.
    static constexpr Key fromId(Id id) { return Key(id); }
    const std::string& name() const;
    std::size_t size() const { return name().size(); }
    operator const std::string&() const { return name(); }  // NOLINT(google-explicit-constructor)

    friend bool operator==(Key a, Key b) { return a.id_ == b.id_; }
    friend bool operator==(Key a, std::string_view b) { return a.name() == b; }
    friend bool operator==(Key a, const char* b) { return a.name() == b; }
    friend bool operator==(Key a, const std::string& b) { return a.name() == b; }
    friend std::string operator+(const char* a, Key b) { return a + b.name(); }
    friend std::string operator+(const std::string& a, Key b) { return a + b.name(); }
    friend std::string operator+(Key a, const char* b) { return a.name() + b; }
    friend std::string operator+(Key a, const std::string& b) { return a.name() + b; }

  private:
    constexpr explicit Key(Id id) : id_(id) {}
    static Id lookup(std::string_view name);

    Id id_;
};

std::ostream& operator<<(std::ostream& os, Key k);

consteval Key operator""_k(const char* s, std::size_t n) {
    return Key::known(std::string_view(s, n));
}

}  // namespace tarvelo
