/*
 * Turns the command line into one of four outcomes: an informational printout, an error status, a
 * running server or the launcher window. runStartup drives it. The take functions remove their
 * options from a shared argument vector, so the options have to come out first, then the rest is
 * checked for unknown ones, and what remains goes to loadConfig as the positional arguments.
 * Settings from the configuration file then fill what the command line left unset, and the
 * serving, tile and window work is done by the caller's actions.
 */
#include "launcher/launcher.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/config_loader.h"
#include "config/program_settings.h"
#include "config/whole_number.h"
#include "store/aircraft_database.h"
#include "support/lan_ip.h"
#include "support/log.h"
#include "support/paths.h"
#include "web/page_assembly.h"

namespace tarvelo {

namespace {

bool takeOption(std::vector<std::string>& argv, const char* option) {
    // The program name is never an option.
    auto it = std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), option);
    if (it == argv.end()) return false;
    argv.erase(it);
    return true;
}

// Every option of the program: those that stand alone, and those that take a value as
// "--NAME VALUE" or "--NAME=VALUE". printOptions lists each of them.
const std::vector<std::string> kFlagOptions{"--no-gui", "--console-traffic", "--start-sources", "--help",
                                            "--version"};
const std::vector<std::string> kValueOptions{"--port",        "--record",          "--record-max-mb",
                                             "--record-keep", "--store-memory-mb", "--tiles",
                                             "--aircraft-db", "--state-dir"};

// A flag has to match whole, so "--no-gui=1" is unknown; a value option is compared up to its '=',
// so "--port=8002" is looked up as "--port".
bool isOptionOfTheProgram(const std::string& arg) {
    if (std::find(kFlagOptions.begin(), kFlagOptions.end(), arg) != kFlagOptions.end()) return true;
    const std::string name = arg.substr(0, arg.find('='));
    return std::find(kValueOptions.begin(), kValueOptions.end(), name) != kValueOptions.end();
}

}  // namespace

// Whichever request stands first decides. The scan does not tell values from options, so it also
// finds a "--help" that stands where an option's value would.
InfoRequest findInfoRequest(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "--help" || argv[i] == "-h") return InfoRequest::Help;
        if (argv[i] == "--version") return InfoRequest::Version;
    }
    return InfoRequest::None;
}

// Only a double dash marks an option here: "-b" is left for loadConfig to deal with. The argument
// is returned as typed, with any "=value" it carries.
std::optional<std::string> findUnknownOption(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (argv[i].rfind("--", 0) == 0 && !isOptionOfTheProgram(argv[i])) return argv[i];
    return std::nullopt;
}

// The value of the first "--NAME VALUE" or "--NAME=VALUE", taken out of `argv` with its option.
std::optional<std::string> takeValueOption(std::vector<std::string>& argv, const std::string& name) {
    // The '=' is part of the prefix, so that "--record=" does not match "--record-max-mb=50".
    const std::string withEquals = name + "=";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == name) {
            // As the last argument the option has nothing after it to take. Otherwise the next
            // argument is the value, even one that begins with a dash.
            if (i + 1 == argv.size()) throw ServeOptionError(name + " needs a value");
            std::string value = argv[i + 1];
            argv.erase(argv.begin() + static_cast<std::ptrdiff_t>(i),
                       argv.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            return value;
        }
        if (argv[i].rfind(withEquals, 0) == 0) {
            // "--tiles=" gives an empty text, not nullopt; refusing it is left to the caller.
            std::string value = argv[i].substr(withEquals.size());
            argv.erase(argv.begin() + static_cast<std::ptrdiff_t>(i));
            return value;
        }
    }
    return std::nullopt;
}

// An absent option leaves its field as ServeOptions starts it, which is how runStartup knows where
// a setting of the configuration file may step in. Options taken before a refused value stay out
// of the vector.
ServeOptions takeServeOptions(std::vector<std::string>& argv) {
    ServeOptions o;
    o.startSources = takeOption(argv, "--start-sources");
    if (auto path = takeValueOption(argv, "--record")) {
        if (path->empty()) throw ServeOptionError("--record needs a file name");
        o.recordPath = *path;
    }
    if (auto size = takeValueOption(argv, "--record-max-mb")) {
        // Text that is no whole number becomes 0, which the range check below refuses with the
        // same message as a number out of range.
        const long long mb = parseWholeNumber(*size).value_or(0);
        // Up to a petabyte: far beyond any disk, and the bytes still fit in 64 bits.
        if (mb < 1 || mb > (1ll << 30))
            throw ServeOptionError("--record-max-mb must be a whole number of megabytes from 1, got '" +
                                   *size + "'");
        o.recordMaxBytes = static_cast<std::uint64_t>(mb) * 1024 * 1024;
    }
    if (auto keep = takeValueOption(argv, "--record-keep")) {
        const long long n = parseWholeNumber(*keep).value_or(0);
        if (n < 1 || n > kMaxRecordingsKept)
            throw ServeOptionError(
                fmt::format("--record-keep must be a whole number of files from 1 to {}, got '{}'",
                            kMaxRecordingsKept, *keep));
        o.recordKeep = static_cast<int>(n);
    }
    if (auto size = takeValueOption(argv, "--store-memory-mb")) {
        // The range lives in storeMemoryBytesOf, shared with the configuration file; an unreadable
        // number is passed as 0, below the minimum of 16, and comes back as nullopt.
        o.storeMemoryBytes = storeMemoryBytesOf(parseWholeNumber(*size).value_or(0));
        if (!o.storeMemoryBytes)
            throw ServeOptionError(
                fmt::format("--store-memory-mb must be a whole number of megabytes from {} to {}, got '{}'",
                            kStoreMemoryMinMb, kStoreMemoryMaxMb, *size));
    }
    if (auto tiles = takeValueOption(argv, "--tiles")) {
        if (tiles->empty())
            throw ServeOptionError("--tiles needs a URL template, a folder or an MBTiles file");
        o.tiles = *tiles;
    }
    if (auto file = takeValueOption(argv, "--aircraft-db")) {
        if (file->empty()) throw ServeOptionError("--aircraft-db needs the name of a CSV file of aircraft");
        o.aircraftDatabase = *file;
    }
    if (auto dir = takeValueOption(argv, "--state-dir")) {
        if (dir->empty()) throw ServeOptionError("--state-dir needs a folder");
        o.stateDir = *dir;
    }
    return o;
}

bool takeConsoleTrafficOption(std::vector<std::string>& argv) {
    return takeOption(argv, "--console-traffic");
}

// Returns at the first "--port" in either form, and gives kServerPort when there is none. Failures
// are reported as PortOptionError, not as takeValueOption's ServeOptionError.
int takePortOption(std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        std::string value;
        if (argv[i] == "--port") {
            if (i + 1 == argv.size()) throw PortOptionError("--port needs a number, e.g. --port 8002");
            value = argv[i + 1];
            argv.erase(argv.begin() + static_cast<std::ptrdiff_t>(i),
                       argv.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        } else if (argv[i].rfind("--port=", 0) == 0) {
            value = argv[i].substr(argv[i].find('=') + 1);
            argv.erase(argv.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            // The branches above erase arguments, but after them the function returns or throws,
            // so the loop never goes on over a shifted vector.
            continue;
        }
        // An empty or unreadable value becomes 0 and is refused; "8_002" reads as 8002.
        const long long port = parseWholeNumber(value).value_or(0);
        if (port < 1 || port > 65535)
            throw PortOptionError("--port must be a number from 1 to 65535, got '" + value + "'");
        return static_cast<int>(port);
    }
    return kServerPort;
}

// The port is taken from kServerPort, but the baud rate and the megabyte figures are written into
// the text and have to be kept in step with the defaults by hand.
void printHelp(std::ostream& out) {
    out << "\n"
        << "Add serial port name as one argument for serial connection.\n"
        << "Default baudrate is 115200 but it can be changed with -b option.\n"
        << "   ./TARVELO_V2.exe COM3\n"
        << "   ./TARVELO_V2.exe COM3 -b 3000000\n"
        << "\n"
        << "Add IP and port as two arguments for TCP connection.\n"
        << "   ./TARVELO_V2.exe 192.168.1.10 2000\n"
        << "\n"
        << "Add .yaml or .yml file name with connection configuration as one argument.\n"
        << "For mqtt connection.\n"
        << "   ./TARVELO_V2.exe config.yaml\n"
        << "\n"
        << "The map is served on port " << kServerPort << "; add --port to use another one.\n"
        << "   ./TARVELO_V2.exe config.yaml --port 8002\n"
        << "\n"
        << "Every decoded frame is printed in this console only with --console-traffic\n"
        << "(or \"Traffic in console\" in the map menu on this computer).\n"
        << "   ./TARVELO_V2.exe config.yaml --console-traffic\n"
        << "\n"
        << "The sources start at the first page request; --start-sources starts them at once\n"
        << "(for a service that records and alerts with no page open).\n"
        << "   ./TARVELO_V2.exe config.yaml --no-gui --start-sources\n"
        << "\n"
        << "Every received line is appended to a file with --record, which is renamed to FILE.1\n"
        << "at 100 MB or at the size that --record-max-mb gives.\n"
        << "   ./TARVELO_V2.exe config.yaml --record lines.txt --record-max-mb 50\n"
        << "\n"
        << "Objects and their tracks take at most 256 MB; --store-memory-mb sets another budget\n"
        << "(or store_memory_mb in the configuration file). Beyond it the oldest track points go.\n"
        << "   ./TARVELO_V2.exe config.yaml --store-memory-mb 128\n"
        << "\n"
        << "The map draws its own tiles with --tiles (or tiles in the configuration file): a URL\n"
        << "template with {z}, {x} and {y}, a folder of z/x/y.png files or an MBTiles file.\n"
        << "Without any tiles it still draws land, coasts and borders.\n"
        << "   ./TARVELO_V2.exe config.yaml --tiles /srv/maps/region.mbtiles\n"
        << "\n";
    out.flush();
}

// The exit statuses in the text follow runStartup's returns: 2 from optionError and the
// unknown-option check, 1 from the handlers after them. A change to either belongs in both.
void printOptions(std::ostream& out) {
    out << "Options may stand anywhere on the line:\n"
        << "   --port N, --port=N    serve the map on port N (1 to 65535) instead of " << kServerPort << "\n"
        << "   --console-traffic     print every decoded frame in this console as well\n"
        << "   --no-gui              never open the window; without a source, print the help text\n"
        << "   --start-sources       connect to the sources at once, not at the first page request\n"
        << "   --record FILE, --record=FILE\n"
        << "                         append every received line to FILE\n"
        << "   --record-max-mb N     with --record: start a new file at N MB instead of 100 MB\n"
        << "   --record-keep N       with --record: keep N full files (FILE.1 ... FILE.N) instead of 1\n"
        << "   --store-memory-mb N   objects and their tracks take at most N MB instead of 256 MB\n"
        << "   --tiles X             base map tiles: a URL template, a z/x/y folder or an MBTiles file\n"
        << "   --aircraft-db FILE    registration, type and operator of each aircraft from a CSV file\n"
        << "   --state-dir DIR       keep the objects, tracks and coverage across restarts in DIR\n"
        << "   -h, --help            print this help and end\n"
        << "   --version             print the version and end\n"
        << "\n"
        << "Without a source the launcher window opens.\n"
        << "\n"
        << "Exit status: 0 after this help, the version or when the server stops; 2 for an\n"
        << "unknown option or a missing or invalid option value; 1 for a configuration file,\n"
        << "port, baud rate, tiles setting or aircraft database that cannot be used.\n"
        << "\n";
    out.flush();
}

void printVersion(std::ostream& out) {
    out << "TARVELO_V2 " << readAppVersion(appDir() / "version.txt") << "\n";
    out.flush();
}

void printServerAddress(int port, std::ostream& out) {
    out << "\n"
        << "Open http://127.0.0.1:" << port << " in your browser.\n";
    // Without a LAN address this line is left out and only the loopback one is shown.
    if (auto ip = lanIp())
        out << "Also reachable from other computers on your network at http://" << *ip << ":" << port << "\n";
    out << "\n";
    out.flush();
}

// The result is meant as the exit status. The vector is a copy, so taking options out does not
// touch the caller's. actions.out must point to a stream, as it is dereferenced at once;
// actions.err is used for an unknown option.
int runStartup(std::vector<std::string> argv, const StartupActions& actions) {
    std::ostream& out = *actions.out;
    // Wherever they stand, and before anything else is looked at: nothing is opened or logged.
    switch (findInfoRequest(argv)) {
        case InfoRequest::Help:
            printHelp(out);
            printOptions(out);
            return 0;
        case InfoRequest::Version:
            printVersion(out);
            return 0;
        case InfoRequest::None:
            break;
    }
    // Taken out here so that loadConfig does not see it, though it matters only at the end, when
    // no source is named.
    const bool noGui = takeOption(argv, "--no-gui");
    // Set up before anything can log.
    logPipeline();
    if (takeConsoleTrafficOption(argv)) enableConsoleTraffic();

    // Set inside the try below; both handlers return, so it is never read unset.
    int port;
    ServeOptions serveOptions;
    auto optionError = [&out](const std::exception& e) {
        out << "Error: " << e.what() << "\n";
        out.flush();
        return 2;
    };
    try {
        // When both the port and another option's value are wrong, the port's error is the one
        // reported.
        port = takePortOption(argv);
        serveOptions = takeServeOptions(argv);
    } catch (const PortOptionError& e) {
        return optionError(e);
    } catch (const ServeOptionError& e) {
        return optionError(e);
    }
    // No serial port name begins with "--": such an argument is a mistyped option.
    if (auto unknown = findUnknownOption(argv)) {
        *actions.err << "Error: unknown option " << *unknown << "\n";
        actions.err->flush();
        return 2;
    }

    // nullopt after loading means that the arguments name no source, while a list, even an empty
    // one, leads to the server.
    std::optional<std::vector<SourceConfiguration>> sources;
    ProgramSettings fileSettings;
    try {
        sources = loadConfig(argv, out, &fileSettings);
    } catch (const ConfigError& e) {
        out << "Error: " << e.what() << "\n";
        out.flush();
        return 1;
    }

    // The command line's budget wins over the file's.
    if (!serveOptions.storeMemoryBytes) serveOptions.storeMemoryBytes = fileSettings.storeMemoryBytes;
    // Each setting falls back by itself: "--tiles x" with a file that sets tiles and state_dir
    // keeps x and takes the file's state_dir.
    if (!serveOptions.tiles) serveOptions.tiles = fileSettings.tiles;
    if (!serveOptions.aircraftDatabase) serveOptions.aircraftDatabase = fileSettings.aircraftDatabase;
    // Loaded in the background once serving; whether it can be read at all is known now.
    if (sources && serveOptions.aircraftDatabase) {
        // Checked just when something will be served: on the way to the help text or the window an
        // unreadable file is no error here.
        try {
            AircraftDatabase::checkReadable(*serveOptions.aircraftDatabase);
        } catch (const Error& e) {
            out << "Error: " << e.what() << "\n";
            out.flush();
            return 1;
        }
    }
    if (!serveOptions.stateDir && fileSettings.stateDir) serveOptions.stateDir = *fileSettings.stateDir;
    // The caller may leave useTiles empty, and the tiles are then not tried here. It runs before
    // the address is printed, so a setting it refuses ends the start with status 1 and no address
    // on the console.
    if (sources && serveOptions.tiles && actions.useTiles) {
        try {
            actions.useTiles(*serveOptions.tiles);
        } catch (const Error& e) {
            out << "Error: " << e.what() << "\n";
            out.flush();
            return 1;
        }
    }
    if (sources) {
        printServerAddress(port, out);
        return actions.serve(*sources, port, serveOptions);
    }
    // No source and no window leaves the help text, without the list of options; this counts as
    // success.
    if (noGui) {
        printHelp(out);
        return 0;
    }
    return actions.runWindow(port);
}

}  // namespace tarvelo
