// Start-up: options taken out wherever they stand, the positional forms, the help text, the errors and
// what is printed before serving; in-process and through the real executable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "config/print_config.h"
#include "launcher/launcher.h"
#include "support/log.h"
#include "tests/support/subprocess.h"

namespace tarvelo {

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

const std::string HELP =
    "\n"
    "Add serial port name as one argument for serial connection.\n"
    "Default baudrate is 115200 but it can be changed with -b option.\n"
    "   ./TARVELO_V2.exe COM3\n"
    "   ./TARVELO_V2.exe COM3 -b 3000000\n"
    "\n"
    "Add IP and port as two arguments for TCP connection.\n"
    "   ./TARVELO_V2.exe 192.168.1.10 2000\n"
    "\n"
    "Add .yaml or .yml file name with connection configuration as one argument.\n"
    "For mqtt connection.\n"
    "   ./TARVELO_V2.exe config.yaml\n"
    "\n"
    "The map is served on port 8001; add --port to use another one.\n"
    "   ./TARVELO_V2.exe config.yaml --port 8002\n"
    "\n"
    "Every decoded frame is printed in this console only with --console-traffic\n"
    "the text (or \"Traffic in console\" in the map menu on this computer).\n"
    "   ./TARVELO_V2.exe config.yaml --console-traffic\n"
    "\n";

std::string printed(const SourceConfiguration& c) {
    std::ostringstream s;
    printConfig(c, s);
    return s.str();
}

// The address block: the loopback line always, the LAN line when the machine has one.
::testing::AssertionResult isAddressBlock(const std::string& text, int port) {
    std::regex block(
        "\nOpen http://127\\.0\\.0\\.1:" + std::to_string(port) +
        " in your browser\\.\n"
        "(Also reachable from other computers on your network at http://\\d+\\.\\d+\\.\\d+\\.\\d+:" +
        std::to_string(port) + "\n)?\n");
    if (std::regex_match(text, block)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the address block for port " << port << ":\n" << text;
}

// What start-up handed over to.
struct Recorder {
    std::optional<Sources> served;
    int servedPort = 0;
    std::optional<int> guiPort;
    std::ostringstream out;

    int run(Args args) {
        StartupActions a;
        a.serve = [this](const Sources& s, int port) {
            served = s;
            servedPort = port;
            return 0;
        };
        a.runGui = [this](int port) {
            guiPort = port;
            return 0;
        };
        a.out = &out;
        args.insert(args.begin(), "TARVELO_V2");
        return runStartup(std::move(args), a);
    }
};

TEST(Startup, WithoutArgumentsTheWindowOpensOnTheDefaultPort) {
    Recorder r;
    EXPECT_EQ(r.run({}), 0);
    EXPECT_EQ(r.guiPort, 8001);
    EXPECT_FALSE(r.served);
    EXPECT_EQ(r.out.str(), "");
}

TEST(Startup, NoGuiAloneprintsTheHelp) {
    Recorder r;
    EXPECT_EQ(r.run({"--no-gui"}), 0);
    EXPECT_EQ(r.out.str(), HELP);
    EXPECT_FALSE(r.guiPort);
    EXPECT_FALSE(r.served);
}

TEST(Startup, OptionsAreTakenOutWhereverTheyStand) {
    Recorder r;
    EXPECT_EQ(r.run({"COM3", "--port", "8002"}), 0);
    ASSERT_TRUE(r.served);
    EXPECT_EQ(*r.served, (Sources{SerialConfiguration{"COM3", 115200}}));
    EXPECT_EQ(r.servedPort, 8002);
    const std::string out = r.out.str();
    const std::string record = printed(SerialConfiguration{"COM3", 115200});
    ASSERT_EQ(out.rfind(record, 0), 0u) << out;
    EXPECT_TRUE(isAddressBlock(out.substr(record.size()), 8002));

    Recorder r2;
    EXPECT_EQ(r2.run({"--port=8100", "10.1.2.3", "--no-gui", "30003"}), 0);
    EXPECT_EQ(r2.served, (Sources{TcpConfiguration{"10.1.2.3", 30003}}));
    EXPECT_EQ(r2.servedPort, 8100);
}

TEST(Startup, ASecondPortOptionStaysAsPositionalArguments) {
    Recorder r;
    EXPECT_EQ(r.run({"--port", "8002", "--port", "8003"}), 0);
    EXPECT_EQ(r.served, (Sources{TcpConfiguration{"--port", 8003}}));
    EXPECT_EQ(r.servedPort, 8002);
}

TEST(Startup, ThreePositionalArgumentsWithoutBNameNoSource) {
    Recorder r;
    EXPECT_EQ(r.run({"a", "b", "c", "--port", "8005"}), 0);
    EXPECT_EQ(r.guiPort, 8005);
    Recorder r2;
    EXPECT_EQ(r2.run({"a", "b", "c", "--no-gui"}), 0);
    EXPECT_EQ(r2.out.str(), HELP);
    EXPECT_FALSE(r2.guiPort);
}

TEST(Startup, AnEmptyConfigurationFileServesWithNoSources) {
    TempDir dir;
    std::ofstream(dir / "empty.yaml") << "[]\n";
    Recorder r;
    EXPECT_EQ(r.run({(dir / "empty.yaml").string(), "--port", "8010"}), 0);
    EXPECT_EQ(r.served, Sources{});
    EXPECT_TRUE(isAddressBlock(r.out.str(), 8010));
}

TEST(Startup, ARejectedConfigurationCountsAsNoSource) {
    TempDir dir;
    std::ofstream(dir / "bad.yml") << "speed: 3\n";
    Recorder r;
    EXPECT_EQ(r.run({(dir / "bad.yml").string(), "--no-gui"}), 0);
    EXPECT_EQ(r.out.str(),
              "Incorrect provider configuration:\n  speed: 3\nCould not configure provider.\n" + HELP);
    Recorder r2;
    EXPECT_EQ(r2.run({(dir / "bad.yml").string()}), 0);
    EXPECT_EQ(r2.guiPort, 8001);
}

TEST(Startup, ConsoleTrafficOptionSwitchesConsoleTrafficOn) {
    Recorder r;
    EXPECT_EQ(r.run({"--console-traffic", "--port", "8003"}), 0);
    EXPECT_TRUE(log_settings().at("consoleTraffic"));
    EXPECT_EQ(r.guiPort, 8003);
    disable_console_traffic();
}

TEST(Startup, PortErrorsEndWithStatusTwoBeforeAnythingElse) {
    Recorder r;
    EXPECT_EQ(r.run({"COM3", "--port", "0"}), 2);
    EXPECT_EQ(r.out.str(), "Error: --port must be a number from 1 to 65535, got '0'\n");
    EXPECT_FALSE(r.served);
    EXPECT_FALSE(r.guiPort);
}

struct PortCase {
    Args argv;
    std::variant<int, std::string> result;  // the port, or the error message
    Args left;
};

class PortOption : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortOption, IsTakenOutAndChecked) {
    const PortCase& c = GetParam();
    Args argv = c.argv;
    argv.insert(argv.begin(), "prog");
    if (std::holds_alternative<int>(c.result)) {
        EXPECT_EQ(takePortOption(argv), std::get<int>(c.result));
        Args left = c.left;
        left.insert(left.begin(), "prog");
        EXPECT_EQ(argv, left);
    } else {
        try {
            takePortOption(argv);
            FAIL() << "no error";
        } catch (const PortOptionError& e) {
            EXPECT_EQ(e.what(), std::get<std::string>(c.result));
        }
    }
}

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

TEST(Startup, ConsoleTrafficOptionIsTakenOnce) {
    Args argv{"prog", "--console-traffic", "x", "--console-traffic"};
    EXPECT_TRUE(takeConsoleTrafficOption(argv));
    EXPECT_EQ(argv, (Args{"prog", "x", "--console-traffic"}));
    Args none{"prog", "x"};
    EXPECT_FALSE(takeConsoleTrafficOption(none));
    EXPECT_EQ(none, (Args{"prog", "x"}));
}

// A port nobody listens on now, for runs that may start serving.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

testing::ProcessResult runProgram(const Args& args, const std::string& stopAt = "") {
    ProcessOptions o;
    o.argv = {TARVELO_EXE};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stopWhenStdoutHas = stopAt;
    o.env["QT_QPA_PLATFORM"] = "offscreen";
    return runProcess(o);
}

TEST(Program, NoGuiPrintsTheHelpAndEndsWithStatusZero) {
    auto r = runProgram({"--no-gui"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, HELP);
    r = runProgram({"a", "b", "c", "--no-gui"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, HELP);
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
            HELP);
    EXPECT_EQ(r.out.find("topsecret"), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
