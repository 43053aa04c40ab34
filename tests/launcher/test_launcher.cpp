// Start-up in-process: options taken out wherever they stand, the positional forms, the help text,
// the errors and what is printed before serving.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "config/print_config.h"
#include "launcher/launcher.h"
#include "support/log.h"
#include "support/paths.h"
#include "tests/launcher/printed_text.h"
#include "tests/sources/tcp_receiver.h"
#include "tests/support/subprocess.h"
#include "web/page_assembly.h"
#include "web/tile_source.h"

namespace tarvelo {

// googletest finds this through the namespace of the type when a comparison fails, so it has to
// stand in tarvelo and not in the unnamed namespace below.
void PrintTo(const SourceConfiguration& c, std::ostream* os) {
    std::ostringstream s;
    printConfig(c, s);
    *os << s.str();
}

namespace {

using testing::ProcessOptions;
using testing::runProcess;
using testing::TempDir;
using Sources = std::vector<SourceConfiguration>;
using Args = std::vector<std::string>;

// What start-up handed over to.
struct Recorder {
    // Empty means that serving was never reached. That differs from an empty list, which means
    // serving with no sources, as an empty configuration file does.
    std::optional<Sources> served;
    int servedPort = 0;
    ServeOptions serveOptions;
    // Has a value once the window action has run, so a test reads it both as "did the window open"
    // and as "on which port".
    std::optional<int> guiPort;
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::string> tilesUsed;
    // Notes the tiles and accepts them. The lambda holds this object's address, so a Recorder must
    // stay where it was made. A test may assign another function, for example one that throws, but
    // before run(), which copies it into the actions.
    std::function<void(const std::string&)> useTiles = [this](const std::string& t) {
        tilesUsed.push_back(t);
    };

    // Runs the real start-up in this process with actions that only note what they are given, so
    // no port is served and no window opens. The status is the one that runStartup returns. Each
    // test case uses a fresh Recorder, since the output and the noted values are not reset between
    // runs.
    int run(Args args) {
        StartupActions a;
        // Copies its arguments, because the test looks at them after runStartup has returned.
        a.serve = [this](const Sources& s, int port, const ServeOptions& options) {
            served = s;
            servedPort = port;
            serveOptions = options;
            return 0;
        };
        a.runWindow = [this](int port) {
            guiPort = port;
            return 0;
        };
        a.useTiles = useTiles;
        a.out = &out;
        a.err = &err;
        // Start-up expects the program name in first place, as in main's argv; without it a test's
        // first argument would be taken for the name.
        args.insert(args.begin(), "TARVELO_V2");
        return runStartup(std::move(args), a);
    }
};

// Nothing is printed on the way to the window, whereas a start that serves prints its sources and
// the address block.
TEST(Startup, WithoutArgumentsTheWindowOpensOnTheDefaultPort) {
    Recorder r;
    EXPECT_EQ(r.run({}), 0);
    EXPECT_EQ(r.guiPort, 8001);
    EXPECT_FALSE(r.served);
    EXPECT_EQ(r.out.str(), "");
}

// Equality with kHelp alone shows that the options paragraph is not printed here. Having no source
// is no error, so the status is 0.
TEST(Startup, NoGuiAloneprintsTheHelp) {
    Recorder r;
    EXPECT_EQ(r.run({"--no-gui"}), 0);
    EXPECT_EQ(r.out.str(), kHelp);
    EXPECT_FALSE(r.guiPort);
    EXPECT_FALSE(r.served);
}

// Taking out an option closes the gap it leaves, so the positional forms are read from what
// remains. The baud rate 115200 is the default that applies without -b.
TEST(Startup, OptionsAreTakenOutWhereverTheyStand) {
    Recorder r;
    EXPECT_EQ(r.run({"COM3", "--port", "8002"}), 0);
    ASSERT_TRUE(r.served);
    EXPECT_EQ(*r.served, (Sources{SerialConfiguration{"COM3", 115200}}));
    EXPECT_EQ(r.servedPort, 8002);
    const std::string out = r.out.str();
    const std::string record = printed(SerialConfiguration{"COM3", 115200});
    // rfind with position 0 asks whether the output begins with the record. It is an ASSERT
    // because the substr below would throw on an output shorter than the record.
    ASSERT_EQ(out.rfind(record, 0), 0u) << out;
    EXPECT_TRUE(isAddressBlock(out.substr(record.size()), 8002));

    Recorder r2;
    // --no-gui stands between the address and the port; once it is gone the two are neighbours and
    // name a TCP source. With a source given, --no-gui does not turn the start into a help
    // printout.
    EXPECT_EQ(r2.run({"--port=8100", "10.1.2.3", "--no-gui", "30003"}), 0);
    EXPECT_EQ(r2.served, (Sources{TcpConfiguration{"10.1.2.3", 30003}}));
    EXPECT_EQ(r2.servedPort, 8100);
}

// Only the first pair is consumed and sets 8002. The second pair is left as two arguments, which
// is the TCP form, so "--port" becomes the host and 8003 the source's port. The check for unknown
// options lets it pass, because --port is a name it knows.
TEST(Startup, ASecondPortOptionStaysAsPositionalArguments) {
    Recorder r;
    EXPECT_EQ(r.run({"--port", "8002", "--port", "8003"}), 0);
    EXPECT_EQ(r.served, (Sources{TcpConfiguration{"--port", 8003}}));
    EXPECT_EQ(r.servedPort, 8002);
}

// Three arguments fit the serial form only with -b among them. Otherwise the start goes on as if
// no source had been given, to the window or the help, with status 0.
TEST(Startup, ThreePositionalArgumentsWithoutBNameNoSource) {
    Recorder r;
    EXPECT_EQ(r.run({"a", "b", "c", "--port", "8005"}), 0);
    EXPECT_EQ(r.guiPort, 8005);
    Recorder r2;
    EXPECT_EQ(r2.run({"a", "b", "c", "--no-gui"}), 0);
    EXPECT_EQ(r2.out.str(), kHelp);
    EXPECT_FALSE(r2.guiPort);
}

// A file that lists nothing still counts as a configuration, so the program serves and opens no
// window. As there is no source to print, the address block is the entire output.
TEST(Startup, AnEmptyConfigurationFileServesWithNoSources) {
    TempDir dir;
    std::ofstream(dir / "empty.yaml") << "[]\n";
    Recorder r;
    EXPECT_EQ(r.run({(dir / "empty.yaml").string(), "--port", "8010"}), 0);
    EXPECT_EQ(r.served, Sources{});
    EXPECT_TRUE(isAddressBlock(r.out.str(), 8010));
}

// The complaint repeats the rejected entry and goes to standard output, and the start then carries
// on to the help or the window. The status stays 0, unlike for a wrong option value.
TEST(Startup, ARejectedConfigurationCountsAsNoSource) {
    TempDir dir;
    std::ofstream(dir / "bad.yml") << "speed: 3\n";
    Recorder r;
    EXPECT_EQ(r.run({(dir / "bad.yml").string(), "--no-gui"}), 0);
    EXPECT_EQ(r.out.str(),
              "Incorrect provider configuration:\n  speed: 3\nCould not configure provider.\n" + kHelp);
    Recorder r2;
    EXPECT_EQ(r2.run({(dir / "bad.yml").string()}), 0);
    EXPECT_EQ(r2.guiPort, 8001);
}

TEST(Startup, ConsoleTrafficOptionSwitchesConsoleTrafficOn) {
    Recorder r;
    EXPECT_EQ(r.run({"--console-traffic", "--port", "8003"}), 0);
    EXPECT_TRUE(logSettings().at("consoleTraffic"));
    EXPECT_EQ(r.guiPort, 8003);
    // The setting belongs to the whole process, so it is switched off again for the tests that run
    // after this one. The checks above are EXPECTs, which do not return early, so a failed one
    // does not skip this.
    disableConsoleTraffic();
}

// The output holds the error alone and no printout for COM3, so the port is checked before the
// source is printed. Errors in option values go to standard output; unknown options are reported
// on the error stream.
TEST(Startup, PortErrorsEndWithStatusTwoBeforeAnythingElse) {
    Recorder r;
    EXPECT_EQ(r.run({"COM3", "--port", "0"}), 2);
    EXPECT_EQ(r.out.str(), "Error: --port must be a number from 1 to 65535, got '0'\n");
    EXPECT_FALSE(r.served);
    EXPECT_FALSE(r.guiPort);
}

TEST(Startup, ServiceOptionsAreTakenOutAndReachServing) {
    Recorder plain;
    EXPECT_EQ(plain.run({"COM3"}), 0);
    EXPECT_FALSE(plain.serveOptions.startSources);
    EXPECT_FALSE(plain.serveOptions.recordPath);
    // Megabytes are counted as 1024 * 1024 bytes, so the default of 100 is 104857600 bytes and the
    // 3 given below is 3145728.
    EXPECT_EQ(plain.serveOptions.recordMaxBytes, 100ull * 1024 * 1024);
    EXPECT_EQ(plain.serveOptions.recordKeep, 1);

    Recorder r;
    EXPECT_EQ(r.run({"--start-sources", "10.1.2.3", "--record", "lines.txt", "30003", "--record-max-mb=3"}),
              0);
    EXPECT_EQ(r.served, (Sources{TcpConfiguration{"10.1.2.3", 30003}}));
    EXPECT_TRUE(r.serveOptions.startSources);
    EXPECT_EQ(r.serveOptions.recordPath, std::filesystem::path("lines.txt"));
    EXPECT_EQ(r.serveOptions.recordMaxBytes, 3ull * 1024 * 1024);

    Recorder r2;
    // The part after the equals sign is taken whole, with its space, and the argument after it is
    // still the source.
    EXPECT_EQ(r2.run({"--record=a b.txt", "COM3"}), 0);
    EXPECT_EQ(r2.served, (Sources{SerialConfiguration{"COM3", 115200}}));
    EXPECT_EQ(r2.serveOptions.recordPath, std::filesystem::path("a b.txt"));

    Recorder kept;
    EXPECT_EQ(kept.run({"COM3", "--record", "lines.txt", "--record-keep", "24"}), 0);
    EXPECT_EQ(kept.serveOptions.recordKeep, 24);
}

TEST(Startup, TheStoreMemoryBudgetComesFromTheCommandLineOrElseTheFile) {
    Recorder plain;
    EXPECT_EQ(plain.run({"COM3"}), 0);
    // The budget stays unset when neither the command line nor the file gives one, so this stage
    // fills in no default.
    EXPECT_FALSE(plain.serveOptions.storeMemoryBytes);

    Recorder option;
    EXPECT_EQ(option.run({"--store-memory-mb", "64", "10.1.2.3", "30003"}), 0);
    EXPECT_EQ(option.served, (Sources{TcpConfiguration{"10.1.2.3", 30003}}));
    EXPECT_EQ(option.serveOptions.storeMemoryBytes, 64ull * 1024 * 1024);

    TempDir dir;
    // The setting is a list entry of its own next to the sources. It must not turn up as a source,
    // which is why the served list below has just the TCP entry.
    std::ofstream(dir / "sources.yaml") << "- store_memory_mb: 48\n- ip: 127.0.0.1\n  port: 30003\n";
    Recorder file;
    EXPECT_EQ(file.run({(dir / "sources.yaml").string()}), 0);
    EXPECT_EQ(file.served, (Sources{TcpConfiguration{"127.0.0.1", 30003}}));
    EXPECT_EQ(file.serveOptions.storeMemoryBytes, 48ull * 1024 * 1024);
    Recorder both;
    // Both places give a budget, 48 in the file and 1024 on the command line, and the command line
    // wins.
    EXPECT_EQ(both.run({(dir / "sources.yaml").string(), "--store-memory-mb=1024"}), 0);
    EXPECT_EQ(both.serveOptions.storeMemoryBytes, 1024ull * 1024 * 1024);
}

TEST(Startup, TheAircraftDatabaseComesFromTheCommandLineOrElseTheFileAndMustBeReadable) {
    TempDir dir;
    std::ofstream(dir / "aircraft.csv") << "icao24,registration\n3c6586,D-AIPA\n";
    // A well-formed CSV file with no column of addresses: it can be read and still has to be
    // refused.
    std::ofstream(dir / "people.csv") << "name,age\nAda,36\n";
    Recorder option;
    EXPECT_EQ(option.run({"--aircraft-db", (dir / "aircraft.csv").string(), "COM3"}), 0);
    EXPECT_EQ(option.serveOptions.aircraftDatabase, (dir / "aircraft.csv").string());

    std::ofstream(dir / "sources.yaml") << "- aircraft_db: aircraft.csv\n- ip: 127.0.0.1\n  port: 30003\n";
    Recorder file;
    EXPECT_EQ(file.run({(dir / "sources.yaml").string()}), 0);
    // A relative name is where the configuration file is.
    EXPECT_EQ(file.serveOptions.aircraftDatabase, (dir / "aircraft.csv").string());

    const std::string missing = (dir / "nowhere.csv").string();
    // Inside the loop the name file means the path from the pair and hides the Recorder above. The
    // first message ends in the system's text for a file that does not exist.
    for (const auto& [file, message] :
         {std::pair{missing, "cannot read the aircraft database " + missing + ": No such file or directory"},
          std::pair{(dir / "people.csv").string(),
                    "the aircraft database " + (dir / "people.csv").string() +
                        " has no column of ICAO addresses (such as \"icao24\") in its first row"}}) {
        Recorder bad;
        // Status 1 stands for a file that cannot be used, and the source has been printed by then.
        // The empty value below is a usage error: status 2, found before anything about COM3 is
        // printed.
        EXPECT_EQ(bad.run({"COM3", "--aircraft-db", file}), 1) << file;
        EXPECT_EQ(bad.out.str(), printed(SerialConfiguration{"COM3", 115200}) + "Error: " + message + "\n");
        EXPECT_FALSE(bad.served);
    }
    Recorder empty;
    EXPECT_EQ(empty.run({"COM3", "--aircraft-db="}), 2);
    EXPECT_EQ(empty.out.str(), "Error: --aircraft-db needs the name of a CSV file of aircraft\n");
}

TEST(Startup, TheStateFolderComesFromTheCommandLineOrElseTheFile) {
    Recorder plain;
    EXPECT_EQ(plain.run({"COM3"}), 0);
    EXPECT_FALSE(plain.serveOptions.stateDir);

    Recorder option;
    EXPECT_EQ(option.run({"--state-dir", "/var/lib/x", "COM3"}), 0);
    EXPECT_EQ(option.serveOptions.stateDir, std::filesystem::path("/var/lib/x"));

    // The folder "kept" is never created here and the start still succeeds, so start-up does not
    // ask that it exists. A relative name from the file is joined to the folder of that file.
    TempDir dir;
    std::ofstream(dir / "sources.yaml") << "- state_dir: kept\n- ip: 127.0.0.1\n  port: 30003\n";
    Recorder file;
    EXPECT_EQ(file.run({(dir / "sources.yaml").string()}), 0);
    EXPECT_EQ(file.serveOptions.stateDir, dir / "kept");
    Recorder both;
    EXPECT_EQ(both.run({(dir / "sources.yaml").string(), "--state-dir=/tmp/other"}), 0);
    EXPECT_EQ(both.serveOptions.stateDir, std::filesystem::path("/tmp/other"));

    Recorder empty;
    EXPECT_EQ(empty.run({"COM3", "--state-dir="}), 2);
    EXPECT_EQ(empty.out.str(), "Error: --state-dir needs a folder\n");
}

TEST(Startup, TilesComeFromTheCommandLineOrElseTheFileAndAreOpenedBeforeServing) {
    Recorder plain;
    EXPECT_EQ(plain.run({"COM3"}), 0);
    EXPECT_FALSE(plain.serveOptions.tiles);
    // Without a tiles setting the action is not called at all, not even with an empty text.
    EXPECT_TRUE(plain.tilesUsed.empty());

    Recorder option;
    EXPECT_EQ(option.run({"--tiles", "/srv/t.mbtiles", "COM3"}), 0);
    EXPECT_EQ(option.served, (Sources{SerialConfiguration{"COM3", 115200}}));
    EXPECT_EQ(option.serveOptions.tiles, "/srv/t.mbtiles");
    EXPECT_EQ(option.tilesUsed, (std::vector<std::string>{"/srv/t.mbtiles"}));

    TempDir dir;
    std::ofstream(dir / "sources.yaml") << "- tiles: maps/region\n- ip: 127.0.0.1\n  port: 30003\n";
    Recorder file;
    EXPECT_EQ(file.run({(dir / "sources.yaml").string()}), 0);
    // A relative folder is where the configuration file is.
    EXPECT_EQ(file.tilesUsed, (std::vector<std::string>{(dir / "maps" / "region").string()}));
    Recorder both;
    // The list has a single entry, so the folder named in the file is not opened when the command
    // line names other tiles. The URL template is handed on unchanged, with its braces.
    EXPECT_EQ(both.run({(dir / "sources.yaml").string(), "--tiles=http://maps.lan/{z}/{x}/{y}.png"}), 0);
    EXPECT_EQ(both.tilesUsed, (std::vector<std::string>{"http://maps.lan/{z}/{x}/{y}.png"}));

    // Tiles that cannot be used stop the start with one line and status 1, before anything is served.
    Recorder bad;
    // Takes the place of the noting function before run(). The exception must be caught in
    // start-up and turned into the message and status 1; if it escaped, the test itself would
    // fail.
    bad.useTiles = [](const std::string& t) {
        throw TileSourceError("tiles folder '" + t + "' does not exist");
    };
    EXPECT_EQ(bad.run({"COM3", "--tiles", "/nowhere"}), 1);
    // After the source's printout, which comes with reading the command line.
    EXPECT_EQ(bad.out.str(), printed(SerialConfiguration{"COM3", 115200}) +
                                 "Error: tiles folder '/nowhere' does not exist\n");
    EXPECT_FALSE(bad.served);

    Recorder empty;
    EXPECT_EQ(empty.run({"COM3", "--tiles="}), 2);
    EXPECT_EQ(empty.out.str(), "Error: --tiles needs a URL template, a folder or an MBTiles file\n");
    EXPECT_FALSE(empty.served);
}

// The values lie just outside the limits where a message names both: 15 and 1048577 for a range of
// 16 to 1048576, 0 and 1001 for 1 to 1000. "256MB" shows that a number followed by other text is
// refused, not cut short.
TEST(Startup, ServeOptionErrorsEndWithStatusTwo) {
    const std::vector<std::pair<Args, std::string>> cases{
        {{"COM3", "--record"}, "--record needs a value"},
        {{"COM3", "--record="}, "--record needs a file name"},
        {{"COM3", "--record-max-mb"}, "--record-max-mb needs a value"},
        {{"COM3", "--record-max-mb", "0"},
         "--record-max-mb must be a whole number of megabytes from 1, got '0'"},
        {{"COM3", "--record-max-mb", "ten"},
         "--record-max-mb must be a whole number of megabytes from 1, got 'ten'"},
        {{"COM3", "--record-max-mb=99999999999"},
         "--record-max-mb must be a whole number of megabytes from 1, got '99999999999'"},
        {{"COM3", "--record-keep", "0"},
         "--record-keep must be a whole number of files from 1 to 1000, got '0'"},
        {{"COM3", "--record-keep=1001"},
         "--record-keep must be a whole number of files from 1 to 1000, got '1001'"},
        {{"COM3", "--store-memory-mb"}, "--store-memory-mb needs a value"},
        {{"COM3", "--store-memory-mb", "15"},
         "--store-memory-mb must be a whole number of megabytes from 16 to 1048576, got '15'"},
        {{"COM3", "--store-memory-mb=1048577"},
         "--store-memory-mb must be a whole number of megabytes from 16 to 1048576, got '1048577'"},
        {{"COM3", "--store-memory-mb", "256MB"},
         "--store-memory-mb must be a whole number of megabytes from 16 to 1048576, got '256MB'"},
    };
    for (const auto& [args, message] : cases) {
        Recorder r;
        EXPECT_EQ(r.run(args), 2) << args.back();
        // COM3 comes first in each case, yet nothing about it is printed: these options are
        // checked before the source is handled.
        EXPECT_EQ(r.out.str(), "Error: " + message + "\n");
        EXPECT_FALSE(r.served);
    }
}

struct PortCase {
    Args argv;
    // The alternative that is held selects the branch of the test: a number means the option is
    // accepted, a text means it throws.
    std::variant<int, std::string> result;  // the port, or the error message
    // What must remain of the arguments, without the program name. It is compared only when a port
    // is returned; after an error the arguments are not looked at.
    Args left;
};

class PortOption : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortOption, IsTakenOutAndChecked) {
    const PortCase& c = GetParam();
    // The parameter is const and takePortOption removes the option from the vector it is given, so
    // the test works on a copy.
    Args argv = c.argv;
    argv.insert(argv.begin(), "prog");
    if (std::holds_alternative<int>(c.result)) {
        EXPECT_EQ(takePortOption(argv), std::get<int>(c.result));
        Args left = c.left;
        left.insert(left.begin(), "prog");
        EXPECT_EQ(argv, left);
    } else {
        // Written out instead of using EXPECT_THROW because the message is compared too. FAIL is
        // reached when nothing was thrown; an exception of another type is not caught here and
        // fails the test.
        try {
            takePortOption(argv);
            FAIL() << "no error";
        } catch (const PortOptionError& e) {
            EXPECT_EQ(e.what(), std::get<std::string>(c.result));
        }
    }
}

// A plus sign and an underscore between digits are accepted, so "8_002" is 8002. The value begins
// after the first equals sign, so "--port=80=81" is refused as '80=81'. "--portx" is left alone,
// as the name has to match in full. A number too long for an integer gets the same message as
// 65536 and does not wrap around.
INSTANTIATE_TEST_SUITE_P(
    Startup, PortOption,
    ::testing::Values(
        PortCase{{}, 8001, {}}, PortCase{{"COM3"}, 8001, {"COM3"}},
        PortCase{{"COM3", "--port", "8002"}, 8002, {"COM3"}}, PortCase{{"--port=1", "a"}, 1, {"a"}},
        PortCase{{"--port", "65535"}, 65535, {}}, PortCase{{"--port", "+8002"}, 8002, {}},
        PortCase{{"--port=8_002"}, 8002, {}},
        PortCase{{"--port=80=81"}, std::string("--port must be a number from 1 to 65535, got '80=81'"), {}},
        PortCase{{"--port", "9000", "--port=9001"}, 9000, {"--port=9001"}},
        PortCase{{"--portx", "--port", "7"}, 7, {"--portx"}},
        PortCase{{"COM3", "--port"}, std::string("--port needs a number, e.g. --port 8002"), {}},
        PortCase{{"--port", "0"}, std::string("--port must be a number from 1 to 65535, got '0'"), {}},
        PortCase{
            {"--port", "65536"}, std::string("--port must be a number from 1 to 65535, got '65536'"), {}},
        PortCase{{"--port", "x"}, std::string("--port must be a number from 1 to 65535, got 'x'"), {}},
        PortCase{{"--port="}, std::string("--port must be a number from 1 to 65535, got ''"), {}},
        PortCase{{"--port", "-5"}, std::string("--port must be a number from 1 to 65535, got '-5'"), {}},
        PortCase{{"--port", "99999999999999999999"},
                 std::string("--port must be a number from 1 to 65535, got '99999999999999999999'"),
                 {}}));

struct InfoCase {
    Args argv;
    InfoRequest request;
};

class InfoOption : public ::testing::TestWithParam<InfoCase> {};

// The search is over the arguments as typed, before any option is taken out, and the first request
// found decides.
TEST_P(InfoOption, IsFoundWhereverItStands) {
    Args argv = GetParam().argv;
    argv.insert(argv.begin(), "prog");
    EXPECT_EQ(findInfoRequest(argv), GetParam().request);
}

// "--version" before "--help" gives the version and "-h" before "--version" the help. Names must
// match exactly: other case, a value after an equals sign or a single dash before "help" is no
// request.
INSTANTIATE_TEST_SUITE_P(
    Startup, InfoOption,
    ::testing::Values(InfoCase{{}, InfoRequest::None}, InfoCase{{"COM3"}, InfoRequest::None},
                      InfoCase{{"--help"}, InfoRequest::Help}, InfoCase{{"-h"}, InfoRequest::Help},
                      InfoCase{{"COM3", "-b", "9600", "--help"}, InfoRequest::Help},
                      InfoCase{{"10.1.2.3", "-h", "2000"}, InfoRequest::Help},
                      InfoCase{{"--version"}, InfoRequest::Version},
                      InfoCase{{"--no-gui", "--version", "--help"}, InfoRequest::Version},
                      InfoCase{{"-h", "--version"}, InfoRequest::Help},
                      // The value of an option that would be refused does not hide it.
                      InfoCase{{"--port", "--help"}, InfoRequest::Help},
                      InfoCase{{"--port", "0", "--version"}, InfoRequest::Version},
                      InfoCase{{"--help=1"}, InfoRequest::None}, InfoCase{{"--helpx"}, InfoRequest::None},
                      InfoCase{{"-H"}, InfoRequest::None}, InfoCase{{"-help"}, InfoRequest::None},
                      InfoCase{{"--Version"}, InfoRequest::None}, InfoCase{{"-v"}, InfoRequest::None}));

struct UnknownCase {
    Args argv;
    // The argument as it was typed, with any "=value", since the error message repeats it; nullopt
    // when there is nothing to refuse.
    std::optional<std::string> unknown;
};

class UnknownOption : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownOption, IsTheFirstArgumentOfTwoDashesThatNamesNoOption) {
    Args argv = GetParam().argv;
    argv.insert(argv.begin(), "prog");
    EXPECT_EQ(findUnknownOption(argv), GetParam().unknown);
}

// An argument with one dash, or with dashes further in, is not judged here. Options that take a
// value are known with or without "=", while "--no-gui=1" is unknown because that option takes
// none. Of two unknown arguments the first is reported.
INSTANTIATE_TEST_SUITE_P(
    Startup, UnknownOption,
    ::testing::Values(UnknownCase{{}, std::nullopt}, UnknownCase{{"COM3"}, std::nullopt},
                      UnknownCase{{"COM3", "-b", "9600"}, std::nullopt}, UnknownCase{{"-x"}, std::nullopt},
                      UnknownCase{{"/dev/ttyUSB0"}, std::nullopt}, UnknownCase{{"a--b"}, std::nullopt},
                      // Left by the takers (a second one of a kind): options of the program all the same.
                      UnknownCase{{"--port"}, std::nullopt}, UnknownCase{{"--port=9001"}, std::nullopt},
                      UnknownCase{{"--record=x"}, std::nullopt},
                      UnknownCase{{"--record-max-mb"}, std::nullopt},
                      UnknownCase{{"--no-gui", "--console-traffic", "--start-sources"}, std::nullopt},
                      UnknownCase{{"--bogus"}, "--bogus"}, UnknownCase{{"COM3", "--bogus=3"}, "--bogus=3"},
                      UnknownCase{{"--console-trafic", "--bogus"}, "--console-trafic"},
                      UnknownCase{{"--portx"}, "--portx"}, UnknownCase{{"--Port=8002"}, "--Port=8002"},
                      UnknownCase{{"---port"}, "---port"}, UnknownCase{{"--no-gui=1"}, "--no-gui=1"},
                      UnknownCase{{"--"}, "--"}, UnknownCase{{"--record-max"}, "--record-max"}));

// Every option the options paragraph names is one that the program takes.
TEST(Startup, EveryListedOptionIsAnOptionOfTheProgram) {
    std::ostringstream s;
    printOptions(s);
    // Kept in a variable because the regex iterators below point into the string and need it alive
    // during the loop.
    const std::string text = s.str();
    std::set<std::string> listed;
    // Matches greedily, so "--record-max-mb" is found whole and not as "--record". A space, an
    // equals sign or a capital letter ends the name: "--port N, --port=N" gives "--port" twice,
    // which the set keeps once. "-h" has one dash and is not found.
    const std::regex option("--[a-z-]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        listed.insert(it->str());
    // Equality works both ways: an option added to the printed text has to be added here, and one
    // dropped from it fails as well.
    EXPECT_EQ(listed,
              (std::set<std::string>{"--port", "--console-traffic", "--no-gui", "--start-sources", "--record",
                                     "--record-max-mb", "--record-keep", "--store-memory-mb", "--tiles",
                                     "--aircraft-db", "--state-dir", "--help", "--version"}));
    for (const auto& name : listed) EXPECT_EQ(findUnknownOption({"prog", name}), std::nullopt) << name;
}

struct StartupCase {
    Args argv;
    int status;
    // The exact output, or the word VERSION for the version line, which the test builds when it
    // runs.
    std::string out;
    std::string err;
};

class StartupLine : public ::testing::TestWithParam<StartupCase> {};

// Help, version and unknown options end the start-up before any source is served or window opened.
TEST_P(StartupLine, EndsWithoutServing) {
    const StartupCase& c = GetParam();
    Recorder r;
    EXPECT_EQ(r.run(c.argv), c.status);
    // Read from the same version.txt in the program's folder that the expected line depends on, so
    // a new version number needs no change here.
    const std::string version = "TARVELO_V2 " + readAppVersion(appDir() / "version.txt") + "\n";
    EXPECT_EQ(r.out.str(), c.out == "VERSION" ? version : c.out);
    EXPECT_EQ(r.err.str(), c.err);
    EXPECT_FALSE(r.served);
    EXPECT_FALSE(r.guiPort);
}

// Help and version win over an invalid port, an unknown option and a configuration file that does
// not exist, so none of these is examined first. A lone "--" is an unknown option and does not
// mark the end of the options.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartupLine,
    ::testing::Values(
        StartupCase{{"--help"}, 0, kHelp + kOptions, ""}, StartupCase{{"-h"}, 0, kHelp + kOptions, ""},
        StartupCase{{"COM3", "--port", "8002", "-h"}, 0, kHelp + kOptions, ""},
        StartupCase{{"--no-gui", "--help"}, 0, kHelp + kOptions, ""},
        StartupCase{{"--port", "0", "--help"}, 0, kHelp + kOptions, ""},
        StartupCase{{"--bogus", "--help"}, 0, kHelp + kOptions, ""},
        StartupCase{{"missing.yaml", "--help"}, 0, kHelp + kOptions, ""},
        StartupCase{{"--version"}, 0, "VERSION", ""},
        StartupCase{{"10.1.2.3", "2000", "--version"}, 0, "VERSION", ""},
        StartupCase{{"--bogus"}, 2, "", "Error: unknown option --bogus\n"},
        StartupCase{{"COM3", "--bogus"}, 2, "", "Error: unknown option --bogus\n"},
        StartupCase{{"--no-gui", "--bogus=1"}, 2, "", "Error: unknown option --bogus=1\n"},
        StartupCase{{"--bogus", "--port", "8002"}, 2, "", "Error: unknown option --bogus\n"},
        StartupCase{{"--", "COM3"}, 2, "", "Error: unknown option --\n"},
        // An invalid value is reported before the unknown option, as before.
        StartupCase{
            {"--bogus", "--port", "0"}, 2, "Error: --port must be a number from 1 to 65535, got '0'\n", ""}));

// --record takes the next argument as its value whatever it looks like, and both are gone when the
// unknown options are looked for. With the two steps in the other order this start would end with
// status 2.
TEST(Startup, AValueThatBeginsWithTwoDashesIsNoUnknownOption) {
    Recorder r;
    EXPECT_EQ(r.run({"--record", "--lines.txt", "COM3"}), 0);
    EXPECT_EQ(r.served, (Sources{SerialConfiguration{"COM3", 115200}}));
    EXPECT_EQ(r.serveOptions.recordPath, std::filesystem::path("--lines.txt"));
    EXPECT_EQ(r.err.str(), "");
}

// One call removes the first occurrence and leaves the second in place, as with --port. When the
// option is absent the result is false and the arguments stay as they were.
TEST(Startup, ConsoleTrafficOptionIsTakenOnce) {
    Args argv{"prog", "--console-traffic", "x", "--console-traffic"};
    EXPECT_TRUE(takeConsoleTrafficOption(argv));
    EXPECT_EQ(argv, (Args{"prog", "x", "--console-traffic"}));
    Args none{"prog", "x"};
    EXPECT_FALSE(takeConsoleTrafficOption(none));
    EXPECT_EQ(none, (Args{"prog", "x"}));
}

}  // namespace
}  // namespace tarvelo
