#pragma once
// The start-up of the program: options, positional arguments, and then serving, the help text or
// the launcher window.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/source_config.h"
#include "support/errors.h"

namespace tarvelo {

// The web service's port unless "--port" says otherwise.
inline constexpr int kServerPort = 8001;
// A year of daily files and then some; more would be a typing mistake.
inline constexpr long long kMaxRecordingsKept = 1000;

// How the command-line path serves beyond its sources and port.
struct ServeOptions {
    // Start the sources at once instead of at the first request that needs traffic.
    bool startSources = false;
    // Append every received line to this file, rotated at recordMaxBytes.
    std::optional<std::filesystem::path> recordPath;
    std::uint64_t recordMaxBytes = 100ull * 1024 * 1024;
    // Full files kept beside the one being written.
    int recordKeep = 1;
    // The store's memory budget; the configuration file's or the store's own when none is given.
    std::optional<std::uint64_t> storeMemoryBytes;
    // The map's own tiles as "--tiles" (or the configuration file's "tiles") names them.
    std::optional<std::string> tiles;
    // The aircraft database as "--aircraft-db" (or the configuration file's "aircraft_db") names it.
    std::optional<std::string> aircraftDatabase;
    // Where the state kept across restarts goes ("--state-dir", or the configuration file's
    // "state_dir"); serve() takes defaultStateDir() when none is given.
    std::optional<std::filesystem::path> stateDir;
};

// Takes "--start-sources", "--record FILE" (or "--record=FILE"), "--record-max-mb N", "--record-keep N",
// "--store-memory-mb N", "--tiles X", "--aircraft-db FILE" and "--state-dir DIR" out of `argv`. Throws
// ServeOptionError for a missing value, a recording size that is not a whole number of megabytes from 1 up, a
// count of kept files out of range or a budget that is not one from 16 up.
ServeOptions takeServeOptions(std::vector<std::string>& argv);

// Takes the first "--console-traffic" out of `argv`; whether there was one.
bool takeConsoleTrafficOption(std::vector<std::string>& argv);

// Takes the first "--port N" or "--port=N" out of `argv` and gives N, or kServerPort without one.
// Throws PortOptionError for a missing value or one that is not a number from 1 to 65535.
int takePortOption(std::vector<std::string>& argv);

// What "--help", "-h" and "--version" ask for.
enum class InfoRequest { None, Help, Version };

// The first "--help", "-h" or "--version" in `argv` (program name first), wherever it stands.
InfoRequest findInfoRequest(const std::vector<std::string>& argv);

// The first argument left in `argv` (program name first, options already taken out) that begins
// with "--" and is no option of the program, as typed. A second "--port" or "--record=FILE" is an
// option of the program and stays a positional argument, as the takers leave it.
std::optional<std::string> findUnknownOption(const std::vector<std::string>& argv);

// The sources and examples; what "--no-gui" without a source prints.
void printHelp(std::ostream& out = std::cout);

// Every option, one a line, and the exit statuses; "--help" prints it after printHelp.
void printOptions(std::ostream& out = std::cout);

// "TARVELO_V2 " and the version of version.txt beside the executable ("unknown" without one).
void printVersion(std::ostream& out = std::cout);

// Where to open the map: the loopback address and, when known, the LAN address. Flushed.
void printServerAddress(int port, std::ostream& out = std::cout);

// What start-up hands over to; tests put their own in.
struct StartupActions {
    // Runs the web service in the foreground with these sources; its result is the exit status.
    std::function<int(const std::vector<SourceConfiguration>& sources, int port, const ServeOptions& options)>
        serve;
    // Opens the launcher window; its result is the exit status.
    std::function<int(int port)> runWindow;
    // Opens the tiles setting for the web service before anything is served; throws an Error
    // (printed after "Error: ", exit status 1) for tiles that cannot be used. None: not opened.
    std::function<void(const std::string& tiles)> useTiles;
    std::ostream* out = &std::cout;
    // Where an unknown option is reported.
    std::ostream* err = &std::cerr;
};

// The whole start-up for the process's arguments (program name first); gives the exit status.
int runStartup(std::vector<std::string> argv, const StartupActions& actions);

}  // namespace tarvelo
