#pragma once
// What the configuration file may set for the program as a whole, beside its sources: a mapping of
// the file that names no source holds them, or a source's mapping holds them beside its own keys.
//
//   - store_memory_mb: 128     # the store's memory budget, as --store-memory-mb gives it
//     tiles: /srv/tiles.mbtiles # the map's own tiles, as --tiles gives them
//     aircraft_db: aircraft.csv.gz  # who each aircraft is, as --aircraft-db gives it
//     state_dir: state          # where the state kept across restarts goes, as --state-dir gives it
//   - ip: 127.0.0.1
//     port: 30003

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/errors.h"

namespace tarvelo {

inline constexpr const char* kStoreMemoryKey = "store_memory_mb";
inline constexpr const char* kTilesKey = "tiles";
inline constexpr const char* kAircraftDatabaseKey = "aircraft_db";
inline constexpr const char* kStateDirKey = "state_dir";
// The store's memory budget in megabytes: below 16 it holds too little to show a busy sky, and
// a terabyte is beyond any machine it runs on.
inline constexpr long long kStoreMemoryMinMb = 16;
inline constexpr long long kStoreMemoryMaxMb = 1ll << 20;

struct ProgramSettings {
    std::optional<std::uint64_t> storeMemoryBytes;
    // A tile URL template, a folder of z/x/y tiles or an MBTiles file, as written (a file's
    // relative path is taken from the configuration file's folder by loadConfigFile).
    std::optional<std::string> tiles;
    // A CSV file of aircraft (registration, type, operator by ICAO address), plain or gzip, as
    // written (taken from the configuration file's folder when relative).
    std::optional<std::string> aircraftDatabase;
    // The state folder as written (a relative one is taken from the configuration file's folder by
    // loadConfigFile).
    std::optional<std::string> stateDir;
    bool operator==(const ProgramSettings&) const = default;
};

// The budget in bytes for a number of megabytes, or nullopt when the number is out of range.
std::optional<std::uint64_t> storeMemoryBytesOf(long long megabytes);

// Whether the mapping holds a key of the program's settings.
bool holdsProgramSetting(const YAML::Node& mapping);

// The settings of a file's top level (a mapping or a list of mappings; anything else holds none).
// Throws ConfigError for a value that cannot stand or a key given in two mappings.
ProgramSettings readProgramSettings(const YAML::Node& top);

}  // namespace tarvelo
