// The real executable: what it prints, how it ends, what it serves and logs, under hostile input.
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
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "config/print_config.h"
#include "launcher/launcher.h"
#include "support/log.h"
#include "tests/launcher/printed_text.h"
#include "tests/sources/mqtt_broker.h"
#include "tests/sources/tcp_receiver.h"
#include "tests/support/free_port.h"
#include "tests/support/subprocess.h"

namespace tarvelo {
namespace {

using testing::ProcessOptions;
using testing::runProcess;
using testing::TempDir;
using Sources = std::vector<SourceConfiguration>;
using Args = std::vector<std::string>;
using testing::freePort;

// A state folder of its own for one run: the folder a program takes by default is the same for
// every program started from the build, and one test's saved objects must not reach another's map.
std::string freshStateDir() {
    static std::mutex m;
    static std::vector<std::unique_ptr<TempDir>> dirs;
    std::lock_guard lk(m);
    dirs.push_back(std::make_unique<TempDir>());
    return dirs.back()->path().string();
}

testing::ProcessResult runProgram(const Args& args, const std::string& stopAt = "") {
    ProcessOptions o;
    o.argv = {TARVELO_EXE};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stopWhenStdoutHas = stopAt;
    o.env["QT_QPA_PLATFORM"] = "offscreen";
    o.env["STATE_DIRECTORY"] = freshStateDir();
    return runProcess(o);
}

TEST(Program, NoGuiPrintsTheHelpAndEndsWithStatusZero) {
    auto r = runProgram({"--no-gui"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, kHelp);
    r = runProgram({"a", "b", "c", "--no-gui"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, kHelp);
}

// Whether a server accepts connections on this port of the loopback address now.
bool somethingListens(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return connected;
}

std::string commandLine(const Args& args) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    return line;
}

std::string trimmed(std::string text) {
    const char* ws = " \t\r\n";
    const auto b = text.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

// "--help", "-h" and "--version" print and end by themselves wherever they stand, even beside a
// source that would otherwise be served: no address is printed and nothing listens on the port.
TEST(Program, HelpAndVersionPrintAndEndWithStatusZeroWithoutServing) {
    std::ifstream versionFile(TARVELO_VERSION_FILE);
    const std::string version((std::istreambuf_iterator<char>(versionFile)), {});
    ASSERT_FALSE(trimmed(version).empty());
    const std::string help = kHelp + kOptions;
    const std::string versionLine = "TARVELO_V2 " + trimmed(version) + "\n";
    const int port = freePort();
    const std::string p = std::to_string(port);
    const std::vector<std::pair<Args, std::string>> cases{
        {{"--help", "--port", p}, help},           {{"-h", "--port=" + p}, help},
        {{"COM3", "--port", p, "--help"}, help},   {{"10.1.2.3", "2000", "-h", "--port", p}, help},
        {{"--version", "--port", p}, versionLine}, {{"COM3", "--version", "--port", p}, versionLine},
    };
    for (const auto& [args, text] : cases) {
        const std::string line = commandLine(args);
        // A program that served would be stopped when it prints the address, not left to time out.
        auto r = runProgram(args, "in your browser.");
        EXPECT_FALSE(r.timedOut) << line;
        EXPECT_EQ(r.signal, 0) << line;
        EXPECT_EQ(r.exitStatus, 0) << line;
        EXPECT_EQ(r.out, text) << line;
        EXPECT_EQ(r.err, "") << line;
        EXPECT_FALSE(somethingListens(port)) << line;
    }
}

TEST(Program, AnUnknownOptionIsReportedOnStandardErrorWithStatusTwo) {
    const int port = freePort();
    const std::string p = std::to_string(port);
    const std::vector<std::pair<Args, std::string>> cases{
        {{"--bogus"}, "--bogus"},
        {{"--bogus", "--port", p}, "--bogus"},
        {{"COM3", "--port", p, "--bogus=1"}, "--bogus=1"},
        {{"--no-gui", "--console-trafic", "COM3"}, "--console-trafic"},
    };
    for (const auto& [args, option] : cases) {
        const std::string line = commandLine(args);
        auto r = runProgram(args, "in your browser.");
        EXPECT_FALSE(r.timedOut) << line;
        EXPECT_EQ(r.signal, 0) << line;
        EXPECT_EQ(r.exitStatus, 2) << line;
        EXPECT_EQ(r.err, "Error: unknown option " + option + "\n") << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_FALSE(somethingListens(port)) << line;
    }
}

TEST(Program, PortErrorsPrintErrorAndEndWithStatusTwo) {
    const std::vector<std::pair<Args, std::string>> cases{
        {{"--port"}, "--port needs a number, e.g. --port 8002"},
        {{"COM3", "--port"}, "--port needs a number, e.g. --port 8002"},
        {{"--port", "0"}, "--port must be a number from 1 to 65535, got '0'"},
        {{"--port", "65536"}, "--port must be a number from 1 to 65535, got '65536'"},
        {{"--port", "x", "--no-gui"}, "--port must be a number from 1 to 65535, got 'x'"},
        {{"--port="}, "--port must be a number from 1 to 65535, got ''"},
    };
    for (const auto& [args, message] : cases) {
        auto r = runProgram(args);
        EXPECT_EQ(r.exitStatus, 2) << args.front();
        EXPECT_EQ(r.out, "Error: " + message + "\n");
    }
}

TEST(Program, ASerialPortIsPrintedAndTheMapAddressFollows) {
    const int port = freePort();
    auto r = runProgram({"COM3", "--port", std::to_string(port)}, "in your browser.");
    ASSERT_FALSE(r.timedOut);
    const std::string record = printed(SerialConfiguration{"COM3", 115200});
    ASSERT_EQ(r.out.rfind(record, 0), 0u) << r.out;
    // Only the address block stands between the record and whatever the server prints itself.
    const std::string rest = r.out.substr(record.size());
    const auto end = rest.find("\n\n", 1);
    ASSERT_NE(end, std::string::npos) << rest;
    EXPECT_TRUE(isAddressBlock(rest.substr(0, end + 2), port));
}

TEST(Program, AConfigurationFileThatCannotBeLoadedEndsWithStatusOneAndOneLine) {
    TempDir dir;
    std::ofstream(dir / "broken.yaml") << "ip: [1, 2\n";
    std::ofstream(dir / "scalar.yaml") << "hello\n";
    std::ofstream(dir / "port.yaml") << "ip: h\nport: twenty\n";
    const std::vector<std::pair<std::string, std::string>> cases{
        {(dir / "missing.yaml").string(), "No such file or directory"},
        {(dir / "broken.yaml").string(), "not valid YAML"},
        {(dir / "scalar.yaml").string(), "not a mapping"},
        {(dir / "port.yaml").string(), "TCP port must be a whole number, got 'twenty'"},
    };
    for (const auto& [path, reason] : cases) {
        auto r = runProgram({path, "--no-gui"});
        EXPECT_EQ(r.exitStatus, 1) << path;
        EXPECT_EQ(r.out.rfind("Error: Could not load config file: " + path + ": ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(reason), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(r.signal, 0);
    }
    auto r = runProgram({"host", "2O00"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "Error: TCP port must be a whole number, got '2O00'\n");
}

// Files that used to kill the start-up (a recursive pattern match over a long number), hang it
// (a named pipe) or fill the memory (a link to /dev/zero, an alias bomb).
TEST(Program, HostileConfigurationFilesEndWithStatusOneAndOneShortLine) {
    TempDir dir;
    std::ofstream(dir / "port.yaml") << "ip: h\nport: " << std::string(30'000, '9') << "\n";
    std::ofstream(dir / "baud.yaml") << "port: p\nbaudrate: 1." << std::string(100'000, '0') << "\n";
    std::ofstream(dir / "key.yaml") << "x: " << std::string(30'000, '5') << "\n";
    {
        std::ofstream bomb(dir / "bomb.yaml");
        bomb << "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
        for (int level = 1; level <= 9; ++level) {
            bomb << "a" << level << ": &a" << level << " [";
            for (int i = 0; i < 10; ++i) bomb << (i ? ", " : "") << "*a" << level - 1;
            bomb << "]\n";
        }
    }
    ASSERT_EQ(::mkfifo((dir / "pipe.yaml").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.yaml");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"port.yaml", "TCP port must be a whole number, got " + std::string(200, '9') + "..."},
        {"baud.yaml", "Baud rate must be a whole number, got 1.0"},
        {"bomb.yaml", "aliases expand it"},
        {"pipe.yaml", "not a regular file"},
        {"zero.yaml", "not a regular file"},
    };
    for (const auto& [name, reason] : cases) {
        const std::string path = (dir / name).string();
        auto r = runProgram({path, "--no-gui"});
        EXPECT_FALSE(r.timedOut) << name;
        EXPECT_EQ(r.signal, 0) << name;
        EXPECT_EQ(r.exitStatus, 1) << name;
        EXPECT_EQ(r.out.rfind("Error: Could not load config file: " + path + ": ", 0), 0u)
            << r.out.substr(0, 500);
        EXPECT_NE(r.out.find(reason), std::string::npos) << r.out.substr(0, 500);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << name;
    }
    // A long value in an entry of no kind: the rejection printout cuts it too.
    auto r = runProgram({(dir / "key.yaml").string(), "--no-gui"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.out.find("  x: " + std::string(200, '5') + "...\n"), std::string::npos)
        << r.out.substr(0, 500);
    EXPECT_LT(r.out.size(), 2000u);
}

TEST(Program, AnEmptyConfigurationFileStartsServingWithNoSources) {
    TempDir dir;
    std::ofstream(dir / "none.yaml") << "[]\n";
    const int port = freePort();
    auto r = runProgram({(dir / "none.yaml").string(), "--port=" + std::to_string(port)}, "in your browser.");
    ASSERT_FALSE(r.timedOut);
    const auto end = r.out.find("\n\n", 1);
    ASSERT_NE(end, std::string::npos) << r.out;
    EXPECT_TRUE(isAddressBlock(r.out.substr(0, end + 2), port));
}

TEST(Program, TilesThatCannotBeUsedEndWithStatusOneAndOneLine) {
    TempDir dir;
    std::ofstream(dir / "notes.mbtiles") << "these are notes, not a tile database of any kind\n";
    std::ofstream(dir / "tiles.yaml") << "- ip: 127.0.0.1\n  port: 30003\n  tiles: no-such-folder\n";
    const std::string notes = (dir / "notes.mbtiles").string();
    const std::string missing = (dir / "no-such-folder").string();
    const std::vector<std::pair<Args, std::string>> cases{
        {{"COM3", "--tiles", notes},
         "Error: '" + notes + "' is not an MBTiles file: file is not a database\n"},
        {{"COM3", "--tiles=" + missing},
         "Error: tiles folder or MBTiles file '" + missing + "' does not exist\n"},
        {{(dir / "tiles.yaml").string()},
         "Error: tiles folder or MBTiles file '" + missing + "' does not exist\n"},
    };
    for (const auto& [args, line] : cases) {
        Args withPort = args;
        withPort.push_back("--port=" + std::to_string(freePort()));
        auto r = runProgram(withPort, "in your browser.");
        ASSERT_FALSE(r.timedOut) << args.back();
        EXPECT_EQ(r.exitStatus, 1) << args.back();
        EXPECT_EQ(r.signal, 0);
        // The printed source comes first; the error is the last line, and nothing is served.
        ASSERT_GE(r.out.size(), line.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << r.out;
        EXPECT_EQ(r.out.find("in your browser"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Error: "), r.out.size() - line.size()) << r.out;
    }
}

TEST(Program, ARecordingFileThatCannotBeOpenedEndsWithStatusOne) {
    TempDir dir;
    const std::string file = (dir / "missing" / "lines.txt").string();
    auto r = runProgram({"COM3", "--record", file, "--port", std::to_string(freePort())});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("Error: cannot open the recording file " + file + "\n"), std::string::npos) << r.err;
}

// The program makes its web application from the files beside the executable: without the static
// folder the server cannot start, says why on the console, and the program ends with status 1.
TEST(Program, WithoutItsStaticFolderTheServerSaysWhyAndEndsWithStatusOne) {
    TempDir dir;
    std::filesystem::copy_file(TARVELO_EXE, dir / "TARVELO_V2");
    ProcessOptions o;
    o.argv = {(dir / "TARVELO_V2").string(), "COM3", "--port", std::to_string(freePort())};
    o.env["QT_QPA_PLATFORM"] = "offscreen";
    o.env["STATE_DIRECTORY"] = freshStateDir();
    auto r = runProcess(o);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 1);
    const std::string reason = " - ERROR - Cannot start the web service: Directory '" +
                               (dir / "static").string() + "' does not exist\n";
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("in your browser."), std::string::npos) << r.out;
}

TEST(Program, ARejectedFileWithNoGuiPrintsTheRejectionAndTheHelp) {
    TempDir dir;
    std::ofstream(dir / "mqtt.yaml")
        << "broker: b\nport: 1883\nusername: u\npassword: topsecret\ntopics: a/b\n"
           "websocket: false\n";
    auto r = runProgram({(dir / "mqtt.yaml").string(), "--no-gui"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(
        r.out,
        "Incorrect provider configuration:\n  broker: b\n  port: 1883\n  username: u\n  password: ********\n"
        "  topics: a/b\n  websocket: False\nCould not configure provider.\n" +
            kHelp);
    EXPECT_EQ(r.out.find("topsecret"), std::string::npos);
}

// One request to the program as a browser on this machine sends it; the answer's body, or empty when
// nothing answers.
std::string askProgram(int port, const std::string& method, const std::string& target,
                       const std::string& body = "") {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request =
            method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;)
                answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(s);
    const auto split = answer.find("\r\n\r\n");
    return split == std::string::npos ? "" : answer.substr(split + 4);
}

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Ctrl+C in the terminal: the server stops, and what was logged before it still reaches the
// console and the log files that are switched on, even when the console lags behind.
TEST(Program, CtrlCStopsTheServerAndKeepsWhatWasLogged) {
    // A copy of the program in a directory of its own, so that its log files are this test's alone.
    TempDir dir;
    std::filesystem::copy_file(TARVELO_EXE, dir / "TARVELO_V2");
    std::filesystem::permissions(dir / "TARVELO_V2", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "static");
    testing::Receiver receiver;
    const int port = freePort();

    std::promise<pid_t> started;
    std::atomic<bool> consoleStopped{true};
    ProcessOptions o;
    o.argv = {(dir / "TARVELO_V2").string(), "127.0.0.1",        std::to_string(receiver.port()), "--port",
              std::to_string(port),          "--console-traffic"};
    o.started = [&](pid_t pid) { started.set_value(pid); };
    o.holdStderr = &consoleStopped;
    auto run = std::async(std::launch::async, [&] { return runProcess(o); });
    const pid_t pid = started.get_future().get();

    std::string settings;
    for (int i = 0; i < 300 && settings.empty(); ++i) {
        settings = askProgram(port, "POST", "/api/log-settings",
                              R"({"saveDebugLog": true, "saveTrafficLog": true})");
        if (settings.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(settings, R"({"saveDebugLog":true,"saveTrafficLog":true,"consoleTraffic":true})");
    // The first traffic request starts the source. Far more frames than the console pipe holds:
    // the console's queue still holds the last ones when Ctrl+C comes.
    askProgram(port, "GET", "/api/aircraft");
    ASSERT_TRUE(receiver.accept());
    const int frames = 2000;
    std::string lines;
    for (int i = 0; i < frames; ++i)
        lines +=
            fmt::format("#A:{:06x},0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00\n", 0x3c0000 + i);
    receiver.send(lines);
    const std::string lastFrame = fmt::format("Decoded plane: ICAO={:06X},", 0x3c0000 + frames - 1);
    // The traffic file is written as each frame is decoded.
    for (int i = 0; i < 600 && fileText(dir / "traffic.log").find(lastFrame) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(fileText(dir / "traffic.log").find(lastFrame), std::string::npos);
    kill(pid, SIGINT);
    consoleStopped = false;

    const auto r = run.get();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 0);
    const std::string startedLine =
        "QuorvaneProvider tcp started on 127.0.0.1 @ " + std::to_string(receiver.port());
    EXPECT_NE(r.err.find(startedLine), std::string::npos);
    EXPECT_NE(r.err.find(lastFrame), std::string::npos);
    EXPECT_NE(r.err.find("Server stopped"), std::string::npos);
    EXPECT_EQ(r.err.find("Console too slow"), std::string::npos);
    EXPECT_NE(fileText(dir / "debug.log").find(startedLine), std::string::npos);
}

// Receiver lines that once killed the program or froze every map: a member nested 60,000 levels
// deep, and positions that are not numbers. The program keeps serving, stores no such position,
// and the good line after them still reaches the map.
TEST(Program, HostileReceiverLinesLeaveTheProgramServing) {
    testing::Receiver receiver;
    const int port = freePort();
    std::promise<pid_t> started;
    ProcessOptions o;
    o.argv = {TARVELO_EXE, "127.0.0.1",      std::to_string(receiver.port()), "--port", std::to_string(port),
              "--no-gui",  "--start-sources"};
    o.env["QT_QPA_PLATFORM"] = "offscreen";
    o.env["STATE_DIRECTORY"] = freshStateDir();
    o.started = [&](pid_t pid) { started.set_value(pid); };
    auto run = std::async(std::launch::async, [&] { return runProcess(o); });
    const pid_t pid = started.get_future().get();
    ASSERT_TRUE(receiver.accept());

    const std::string deep = std::string(60'000, '[') + "1" + std::string(60'000, ']');
    receiver.send(R"({"ver":1,"src":)" + deep + R"(,"adsb":[{"icao":"4b1805","lat":47.5,"lon":8.5}]})" +
                  "\n" + R"({"ver":1,"src":"X","gnss":{"fix":1,"lat":"x","lon":"y"}})" + "\n" +
                  R"({"ver":1,"src":"S","adsb":[{"icao":"4b1806","lat":"abc","lon":["a"]}]})" + "\n" +
                  "#A:4b1807,0,GOOD1,,47.5,8.5,10000,90,300,0,,,,,,3,00\n");
    std::string aircraft;
    for (int i = 0; i < 300 && aircraft.find("4B1807") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        aircraft = askProgram(port, "GET", "/api/aircraft");
    }
    EXPECT_NE(aircraft.find(R"("unique_id":"4B1807")"), std::string::npos) << aircraft;
    const auto answer = nlohmann::json::parse(aircraft);
    for (const auto& entry : answer.at("aircraft")) {
        // Every position the map is given is a number it can place.
        EXPECT_TRUE(entry.at("lat").is_number() && entry.at("lon").is_number()) << entry.dump();
    }
    kill(pid, SIGINT);
    const auto r = run.get();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.err.find("nested more than 64 levels deep"), std::string::npos);
}

// The samples of a /metrics answer by name (labels included).
std::map<std::string, std::string> metricSamples(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.rfind(' ');
        out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

// A flood of moving aircraft used to fill the tracks until memory ran out. Under the budget that
// the command line gives, the store holds no more than it, every aircraft stays on the map and the
// oldest track points are given up.
TEST(Program, TheStoreKeepsWithinTheMemoryBudgetOfTheCommandLine) {
    testing::Receiver receiver;
    const int port = freePort();
    std::promise<pid_t> started;
    ProcessOptions o;
    o.argv = {TARVELO_EXE,       "127.0.0.1",          std::to_string(receiver.port()),
              "--port",          std::to_string(port), "--no-gui",
              "--start-sources", "--store-memory-mb",  "16"};
    o.env["QT_QPA_PLATFORM"] = "offscreen";
    o.env["STATE_DIRECTORY"] = freshStateDir();
    o.started = [&](pid_t pid) { started.set_value(pid); };
    auto run = std::async(std::launch::async, [&] { return runProcess(o); });
    const pid_t pid = started.get_future().get();
    ASSERT_TRUE(receiver.accept());

    constexpr int kAircraft = 5000;
    constexpr int kSteps = 400;
    // Every line puts its aircraft anywhere in its own tenth of a degree: points that jump so far
    // cannot pack into a few bytes, and the budget is reached within a few hundred rounds.
    for (int step = 0; step < kSteps; ++step) {
        std::string lines;
        for (int a = 0; a < kAircraft; ++a) {
            const unsigned jump =
                (static_cast<unsigned>(a) * 2654435761u) ^ (static_cast<unsigned>(step) * 40503u);
            lines += fmt::format("#A:{:06X},0,T{},,{:.4f},{:.4f},10000,90,300,0,,,,,,3,00\n", 0x500000 + a, a,
                                 40.0 + (a % 100) * 0.1 + (jump % 1000) * 0.0001,
                                 5.0 + (a / 100) * 0.1 + (jump / 1000 % 1000) * 0.0001);
        }
        receiver.send(lines);
    }
    const std::string lastLine = std::to_string(kAircraft * kSteps);
    std::map<std::string, std::string> s;
    const std::string received =
        "tarvelo_lines_received_total{source=\"TCP 127.0.0.1:" + std::to_string(receiver.port()) + "\"}";
    for (int i = 0; i < 600 && s[received] != lastLine; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s = metricSamples(askProgram(port, "GET", "/metrics"));
    }
    ASSERT_EQ(s[received], lastLine);
    // The parse thread may still merge the last lines; the figures hold at any moment.
    s = metricSamples(askProgram(port, "GET", "/metrics"));
    EXPECT_EQ(s["tarvelo_store_budget_bytes"], std::to_string(16 << 20));
    ASSERT_TRUE(s.count("tarvelo_store_bytes"));
    EXPECT_LE(std::stoull(s["tarvelo_store_bytes"]), 16u << 20);
    EXPECT_GT(std::stoull(s["tarvelo_track_points_trimmed_total"]), 0u);
    EXPECT_EQ(s["tarvelo_objects_refused_total"], "0");
    EXPECT_EQ(s["tarvelo_objects{system=\"adsb\"}"], std::to_string(kAircraft));
    kill(pid, SIGINT);
    const auto r = run.get();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 0);
}

// Under the common soft limit of 1,024 open files, a thousand idle page connections used to leave
// no descriptor for the next request; the program takes all that the hard limit allows.
TEST(Program, RaisesItsOpenFileLimitToTheHardLimit) {
    const int port = freePort();
    std::promise<pid_t> started;
    ProcessOptions o;
    o.argv = {"/usr/bin/prlimit", "--nofile=256:4096",  TARVELO_EXE, "--no-gui",
              "--port",           std::to_string(port), "127.0.0.1", std::to_string(freePort())};
    o.env["QT_QPA_PLATFORM"] = "offscreen";
    o.env["STATE_DIRECTORY"] = freshStateDir();
    o.started = [&](pid_t pid) { started.set_value(pid); };
    auto run = std::async(std::launch::async, [&] { return runProcess(o); });
    const pid_t pid = started.get_future().get();
    // prlimit becomes the program: the same process, once it serves.
    std::string answer;
    for (int i = 0; i < 300 && answer.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answer = askProgram(port, "GET", "/api/log-settings");
    }
    ASSERT_FALSE(answer.empty());
    const std::string limits = fileText("/proc/" + std::to_string(pid) + "/limits");
    EXPECT_TRUE(std::regex_search(limits, std::regex(R"(Max open files\s+4096\s+4096)"))) << limits;
    kill(pid, SIGINT);
    const auto r = run.get();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 0);
}

// Many viewers are served by several instances behind a reverse proxy, each subscribed to the same
// broker topic the stations publish to: every instance must list the same objects.
TEST(Program, TwoInstancesOnOneBrokerTopicListTheSameObjects) {
    TempDir dir;
    testing::Mosquitto broker(dir, {});
    std::ofstream(dir / "broker.yaml") << "broker: 127.0.0.1\nport: " << broker.port()
                                       << "\nusername: ~\npassword: ~\ntopics: receivers/+/frames\n"
                                          "websocket: false\ntls: false\n";
    struct Instance {
        int port = 0;
        pid_t pid = 0;
        std::future<testing::ProcessResult> run;
    };
    std::vector<Instance> instances(2);
    for (auto& instance : instances) {
        instance.port = freePort();
        std::promise<pid_t> started;
        ProcessOptions o;
        o.argv = {TARVELO_EXE, (dir / "broker.yaml").string(),
                  "--port",    std::to_string(instance.port),
                  "--no-gui",  "--start-sources"};
        o.env["QT_QPA_PLATFORM"] = "offscreen";
        o.env["STATE_DIRECTORY"] = freshStateDir();
        o.started = [&](pid_t pid) { started.set_value(pid); };
        instance.run = std::async(std::launch::async, [o] { return runProcess(o); });
        instance.pid = started.get_future().get();
    }

    // Two stations, each with aircraft of its own and one heard by both.
    std::set<std::string> expected;
    std::map<std::string, std::string> messages;
    for (int station = 0; station < 2; ++station) {
        std::string lines;
        for (int a = 0; a < 20; ++a) {
            const int address = 0x3C0000 + station * 100 + a;
            expected.insert(fmt::format("{:06X}", address));
            lines += fmt::format("#A:{:06X},0,S{}A{},,{:.3f},8.5,10000,90,300,0,,,,,,3,00\n", address,
                                 station, a, 47.0 + a * 0.01);
        }
        lines += "#A:3C0999,0,SHARED,,47.9,8.9,12000,180,250,0,,,,,,3,00\n";
        messages[fmt::format("receivers/station{}/frames", station)] = lines;
    }
    expected.insert("3C0999");

    testing::Publisher publisher("tcp://127.0.0.1:" + std::to_string(broker.port()));
    auto listed = [](int port) {
        std::set<std::string> ids;
        const std::string body = askProgram(port, "GET", "/api/aircraft");
        if (body.empty()) return ids;
        const auto answer = nlohmann::json::parse(body);
        for (const auto& entry : answer.at("aircraft")) ids.insert(entry.at("unique_id").get<std::string>());
        return ids;
    };
    std::vector<std::set<std::string>> seen(instances.size());
    // An instance subscribes some time after it starts; publishing again until both list every
    // object makes the wait independent of that moment.
    for (int round = 0; round < 100; ++round) {
        for (const auto& [topic, payload] : messages) publisher.publish(topic, payload);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (std::size_t i = 0; i < instances.size(); ++i) seen[i] = listed(instances[i].port);
        if (seen[0] == expected && seen[1] == expected) break;
    }
    EXPECT_EQ(seen[0], expected) << askProgram(instances[0].port, "GET", "/metrics");
    EXPECT_EQ(seen[1], expected) << askProgram(instances[1].port, "GET", "/metrics");
    for (auto& instance : instances) {
        kill(instance.pid, SIGINT);
        const auto r = instance.run.get();
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    }
}

}  // namespace
}  // namespace tarvelo

namespace tarvelo {
namespace {

// One run of the program on a receiver of the test's, keeping its state in `stateDir`; stopped
// with Ctrl+C by stop().
class StatefulRun {
  public:
    StatefulRun(const std::filesystem::path& stateDir, testing::Receiver& receiver) : port_(freePort()) {
        o_.argv = {TARVELO_EXE,       "127.0.0.1",           std::to_string(receiver.port()),
                   "--port",          std::to_string(port_), "--no-gui",
                   "--start-sources", "--state-dir",         stateDir.string()};
        o_.env["QT_QPA_PLATFORM"] = "offscreen";
        o_.started = [this](pid_t pid) { started_.set_value(pid); };
        run_ = std::async(std::launch::async, [this] { return runProcess(o_); });
        pid_ = started_.get_future().get();
    }
    int port() const { return port_; }
    std::string ask(const std::string& target) { return askProgram(port_, "GET", target); }
    // Asks until the answer holds `text` (or about 15 s passed); the last answer.
    std::string askUntil(const std::string& target, const std::string& text) {
        std::string answer = ask(target);
        for (int i = 0; i < 300 && answer.find(text) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            answer = ask(target);
        }
        return answer;
    }
    testing::ProcessResult stop() {
        kill(pid_, SIGINT);
        return run_.get();
    }

  private:
    const int port_;
    ProcessOptions o_;
    std::promise<pid_t> started_;
    pid_t pid_ = 0;
    std::future<testing::ProcessResult> run_;
};

std::set<std::string> listedIds(const std::string& aircraft) {
    std::set<std::string> ids;
    const auto answer = nlohmann::json::parse(aircraft);
    for (const auto& entry : answer.at("aircraft")) ids.insert(entry.at("unique_id").get<std::string>());
    return ids;
}

nlohmann::json trackPoints(StatefulRun& run, const std::string& id) {
    return nlohmann::json::parse(run.ask("/api/track?id=" + id)).at("points");
}

// A restart (an update, a power cut) used to empty the map. The objects come back with their
// tracks, and a station's coverage with them, after Ctrl+C and a start on the same state folder.
TEST(Program, ObjectsTracksAndCoverageComeBackAfterARestart) {
    TempDir state;
    std::set<std::string> ids;
    nlohmann::json plainTrack, stationTrack, coverage;
    {
        testing::Receiver receiver;
        StatefulRun run(state.path(), receiver);
        ASSERT_TRUE(receiver.accept());
        receiver.send(R"({"ver":1,"src":"GS1","gnss":{"fix":1,"lat":47.0,"lon":8.0}})"
                      "\n");
        ASSERT_NE(run.askUntil("/api/aircraft", "gsGS1").find("gsGS1"), std::string::npos);
        std::string lines;
        for (int step = 0; step < 3; ++step) {
            lines += fmt::format("#A:3c6601,0,DLH4XY,,{:.2f},13.40,36000,270,450,0,,,,,36100,3,00\n",
                                 52.1 + 0.1 * step);
            lines += fmt::format(
                R"({{"ver":1,"src":"GS1","adsb":[{{"icao":"4b1805","lat":{:.2f},"lon":8.0,"baroAlt":1500}}]}})"
                "\n",
                47.5 + 0.1 * step);
        }
        receiver.send(lines);
        for (int i = 0;
             i < 300 && (trackPoints(run, "3C6601").size() < 3 || trackPoints(run, "4B1805").size() < 3); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        plainTrack = trackPoints(run, "3C6601");
        stationTrack = trackPoints(run, "4B1805");
        ASSERT_EQ(plainTrack.size(), 3u);
        ASSERT_EQ(stationTrack.size(), 3u);
        for (int i = 0; i < 300 && ids.size() < 3; ++i) {
            ids = listedIds(run.ask("/api/aircraft"));
            if (ids.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        coverage = nlohmann::json::parse(run.ask("/api/coverage?station=GS1"));
        const auto r = run.stop();
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.signal, 0);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"3C6601", "4B1805", "gsGS1"}));
    // Due north of the station, below 3,000 m: the farthest of the three positions.
    ASSERT_EQ(coverage.at("bands").size(), 3u);
    const auto& north = coverage.at("bands").at(0).at("points").at(0);
    ASSERT_TRUE(north.is_array()) << coverage.dump();
    EXPECT_NEAR(north.at(0).get<double>(), 47.7, 1e-4);
    EXPECT_NEAR(north.at(2).get<double>(), 77'840.0, 200.0);
    ASSERT_TRUE(std::filesystem::exists(state / "state.bin"));

    // Started again with a receiver that sends nothing: all it shows comes from the state file.
    testing::Receiver silent;
    StatefulRun again(state.path(), silent);
    const std::string aircraft = again.askUntil("/api/aircraft", "3C6601");
    EXPECT_EQ(listedIds(aircraft), ids);
    EXPECT_EQ(trackPoints(again, "3C6601"), plainTrack);
    EXPECT_EQ(trackPoints(again, "4B1805"), stationTrack);
    EXPECT_EQ(nlohmann::json::parse(again.ask("/api/coverage?station=GS1")), coverage);
    EXPECT_EQ(nlohmann::json::parse(again.ask("/api/coverage")).at("stations"), nlohmann::json({"GS1"}));
    EXPECT_NE(again.ask("/api/coverage?station=GS9").find("no coverage for station GS9"), std::string::npos);
    const auto r = again.stop();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.err.find("State loaded from"), std::string::npos) << r.err;
}

// A state file that does not read (here: garbage) never stops the start: one warning, the file
// kept aside, and the map starts empty.
TEST(Program, AStateFileThatDoesNotReadGivesOneWarningAndAnEmptyStart) {
    TempDir state;
    { std::ofstream(state / "state.bin") << "this is no state file at all, only garbage"; }
    testing::Receiver silent;
    StatefulRun run(state.path(), silent);
    const std::string aircraft = run.askUntil("/api/aircraft", "aircraft");
    EXPECT_TRUE(listedIds(aircraft).empty()) << aircraft;
    const auto r = run.stop();
    EXPECT_EQ(r.exitStatus, 0);
    std::size_t warnings = 0;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
        if (line.find("State file") != std::string::npos) {
            ++warnings;
            EXPECT_NE(line.find("not read"), std::string::npos) << line;
        }
    EXPECT_EQ(warnings, 1u) << r.err;
    bool keptAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(state.path()))
        keptAside = keptAside || entry.path().filename().string().starts_with("state.bin.bad-");
    EXPECT_TRUE(keptAside);
}

// Garbage over the state file after two runs: the start warns once and takes the previous state.
TEST(Program, ADamagedStateFileGivesWayToThePreviousState) {
    TempDir state;
    {
        testing::Receiver receiver;
        StatefulRun run(state.path(), receiver);
        ASSERT_TRUE(receiver.accept());
        receiver.send("#A:3c6602,0,DLH5XY,,52.10,13.40,36000,270,450,0,,,,,36100,3,00\n");
        ASSERT_NE(run.askUntil("/api/aircraft", "3C6602").find("3C6602"), std::string::npos);
        EXPECT_EQ(run.stop().exitStatus, 0);
    }
    {
        // The second run saves what the first left as its own state; the first's becomes the
        // previous one.
        testing::Receiver silent;
        StatefulRun run(state.path(), silent);
        ASSERT_NE(run.askUntil("/api/aircraft", "3C6602").find("3C6602"), std::string::npos);
        EXPECT_EQ(run.stop().exitStatus, 0);
    }
    ASSERT_TRUE(std::filesystem::exists(state / "state.bin.previous"));
    { std::ofstream(state / "state.bin", std::ios::trunc) << "garbage"; }
    testing::Receiver silent;
    StatefulRun run(state.path(), silent);
    EXPECT_EQ(listedIds(run.askUntil("/api/aircraft", "3C6602")), (std::set<std::string>{"3C6602"}));
    const auto r = run.stop();
    EXPECT_EQ(r.exitStatus, 0);
    std::size_t warnings = 0;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) warnings += line.find("State file") != std::string::npos;
    EXPECT_EQ(warnings, 1u) << r.err;
}

}  // namespace
}  // namespace tarvelo
