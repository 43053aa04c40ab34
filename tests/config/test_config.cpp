// Source configuration: records from YAML mappings and files, the printout, the command line's forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <fmt/format.h>

#include "config/config_loader.h"
#include "config/print_config.h"
#include "config/value_text.h"
#include "config/whole_number.h"
#include "tests/support/subprocess.h"

namespace tarvelo {

// GoogleTest finds this by argument-dependent lookup when a check on a record fails, so it has to
// stay in tarvelo itself; inside the unnamed namespace below, that lookup would pass it over. The
// text is printConfig's, with an MQTT password as eight stars and no idle timeout for TCP, so two
// records that differ just there look the same in a failure message.
void PrintTo(const SourceConfiguration& c, std::ostream* os) {
    std::ostringstream s;
    printConfig(c, s);
    *os << s.str();
}

namespace {

using testing::TempDir;
using Sources = std::vector<SourceConfiguration>;

// Values go into the record by position, so the parameters must follow the order of its fields.
// The last two are both bool: swapping websocket and tls still compiles and shows up only as a
// failed comparison.
MqttConfiguration mqtt(std::string broker, long long port, std::optional<std::string> user,
                       std::optional<std::string> password, std::vector<std::string> topics, bool websocket,
                       bool tls) {
    return MqttConfiguration{std::move(broker), port, std::move(user), std::move(password), std::move(topics),
                             websocket,         tls};
}

// An expected value of nullopt means that some mapping matched no kind; an empty Sources is a
// success that names no source. The two must not be confused when adding a case.
struct YamlCase {
    const char* name;
    const char* yaml;
    std::optional<Sources> expected;
    const char* printed;  // what the loading prints
};

class YamlCases : public ::testing::TestWithParam<YamlCase> {};

// Both the result and the printout are compared, so a successful load is also shown to print
// nothing. An exception from the loading fails the case; inputs that should throw belong in
// YamlErrors.
TEST_P(YamlCases, LoadAsTheKindsResolve) {
    const YamlCase& c = GetParam();
    std::ostringstream out;
    auto result = loadSourcesConfiguration(YAML::Load(c.yaml), out);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(out.str(), c.printed);
}

// Covers the looser spellings in one record: a list of topics, one of them quoted, and `yes` next
// to `true`, which both have to arrive as true.
const char* const kMqttFull = R"(
broker: broker.example
port: 8883
username: alice
password: s3cret
topics: [receivers/+/adsb, 'receivers/#']
websocket: yes
tls: true
)";

// Entries are taken in order and the first that matches no kind ends the loading: in
// SecondMappingMatchesNoKind the third entry is plain text, which would throw if it were reached,
// yet the result is nullopt and the good first entry is dropped with it. Port and baudrate
// together decide for serial before ip is considered. An MQTT mapping without tls matches nothing,
// and its password is masked in the printout. Numbers follow YAML's forms: 0x7D0 is 7*256 + 13*16
// = 2000.
INSTANTIATE_TEST_SUITE_P(
    Config, YamlCases,
    ::testing::Values(
        YamlCase{"OneTcpMapping", "ip: 127.0.0.1\nport: 2000\n", Sources{TcpConfiguration{"127.0.0.1", 2000}},
                 ""},
        YamlCase{"SerialThenMqttInFileOrder",
                 "- port: /dev/ttyUSB0\n  baudrate: 921600\n"
                 "- {broker: b, port: 1883, username: null, password: null, topics: a/b, websocket: false, "
                 "tls: false}\n",
                 Sources{SerialConfiguration{"/dev/ttyUSB0", 921600},
                         mqtt("b", 1883, std::nullopt, std::nullopt, {"a/b"}, false, false)},
                 ""},
        YamlCase{"FullMqtt", kMqttFull,
                 Sources{mqtt("broker.example", 8883, "alice", "s3cret", {"receivers/+/adsb", "receivers/#"},
                              true, true)},
                 ""},
        YamlCase{"SecondMappingMatchesNoKind",
                 "- ip: 10.0.0.1\n  port: 30003\n- host: x\n  speed: 12.0\n  flags: [a/b, c/#]\n  on: yes\n"
                 "- not even a mapping\n",
                 std::nullopt,
                 "Incorrect provider configuration:\n"
                 "  host: x\n"
                 "  speed: 12.0\n"
                 "  flags: ['a/b', 'c/#']\n"
                 "  True: True\n"
                 "Could not configure provider.\n"},
        YamlCase{"MqttWithoutTlsIsRejectedWithThePasswordMasked",
                 "broker: b\nport: 1883\nusername: u\npassword: hunter2\ntopics: [t]\nwebsocket: false\n",
                 std::nullopt,
                 "Incorrect provider configuration:\n"
                 "  broker: b\n"
                 "  port: 1883\n"
                 "  username: u\n"
                 "  password: ********\n"
                 "  topics: ['t']\n"
                 "  websocket: False\n"
                 "Could not configure provider.\n"},
        YamlCase{"AnAbsentPasswordIsShownAsNone", "broker: b\npassword: ~\nextra: {k: v, n: 1}\n",
                 std::nullopt,
                 "Incorrect provider configuration:\n"
                 "  broker: b\n"
                 "  password: None\n"
                 "  extra: {'k': 'v', 'n': 1}\n"
                 "Could not configure provider.\n"},
        YamlCase{"SerialWithAnExtraKey", "port: COM3\nbaudrate: 115200\ncomment: the kitchen receiver\n",
                 Sources{SerialConfiguration{"COM3", 115200}}, ""},
        YamlCase{"PortAndBaudrateAreSerialEvenWithIp", "ip: 1.2.3.4\nport: COM7\nbaudrate: 9600\n",
                 Sources{SerialConfiguration{"COM7", 9600}}, ""},
        YamlCase{"Pipe", "filepath: /tmp/receiver.fifo\n", Sources{PipeConfiguration{"/tmp/receiver.fifo"}},
                 ""},
        YamlCase{"EmptyList", "[]\n", Sources{}, ""},
        YamlCase{"NumbersInTheirYamlForms", "- ip: h\n  port: 0x7D0\n- port: p\n  baudrate: 115_200\n",
                 Sources{TcpConfiguration{"h", 2000}, SerialConfiguration{"p", 115200}}, ""},
        YamlCase{"AQuotedNumberIsTakenAsTheNumber", "ip: h\nport: '2000'\n",
                 Sources{TcpConfiguration{"h", 2000}}, ""},
        YamlCase{"TcpIdleTimeoutDefaultsToAMinute", "ip: h\nport: 1\n", Sources{TcpConfiguration{"h", 1, 60}},
                 ""},
        YamlCase{"TcpIdleTimeout",
                 "- ip: h\n  port: 1\n  idle_timeout: 300\n- ip: h\n  port: 2\n  idle_timeout: 0\n",
                 Sources{TcpConfiguration{"h", 1, 300}, TcpConfiguration{"h", 2, 0}}, ""},
        YamlCase{"IdleTimeoutOfAnotherKindIsIgnored", "port: p\nbaudrate: 9600\nidle_timeout: nonsense\n",
                 Sources{SerialConfiguration{"p", 9600}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is searched for within the error's text, so a case can give just the part that
// matters to it.
struct ErrorCase {
    const char* name;
    const char* yaml;
    const char* message;  // part of the error's text
};

class YamlErrors : public ::testing::TestWithParam<ErrorCase> {};

// An error is thrown rather than printed, unlike a mapping of no kind, which prints its contents
// and yields nullopt. Hence the stream must still be empty at the end, even where an earlier entry
// was good.
TEST_P(YamlErrors, FailTheLoadingAsAWholeWithOneLine) {
    const ErrorCase& c = GetParam();
    std::ostringstream out;
    try {
        loadSourcesConfiguration(YAML::Load(c.yaml), out);
        // FAIL records the failure and returns from the test, so the check of the stream after the
        // try block is skipped.
        FAIL() << "no error";
    } catch (const ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        // Values from the file are echoed in the message, and a raw line break in one of them
        // would split it; the case MultiLineValueStaysOnOneLine relies on this check.
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    EXPECT_EQ(out.str(), "");
}

// These mappings have the keys of a kind but a value that kind cannot take, or are no mappings at
// all. Entries are counted from 1, so the 5 after one good mapping is entry 2. The idle timeout
// ends at a day, 24*60*60 = 86400 seconds, which makes 86401 the first value refused above it. In
// the last case YAML turns the escape in the quoted text into a real line break, and the message
// has to show it as backslash and n again.
INSTANTIATE_TEST_SUITE_P(
    Config, YamlErrors,
    ::testing::Values(
        ErrorCase{"EmptyDocument", "", "empty"},
        ErrorCase{"TopLevelText", "hello\n", "not a mapping or a list of mappings: 'hello'"},
        ErrorCase{"EntryNotAMapping", "- ip: h\n  port: 1\n- 5\n", "Entry 2 is not a mapping: 5"},
        ErrorCase{"TcpPortText", "ip: h\nport: abc\n", "TCP port must be a whole number, got 'abc'"},
        ErrorCase{"TcpPortFraction", "ip: h\nport: 2000.5\n", "TCP port must be a whole number, got 2000.5"},
        ErrorCase{"BaudrateNull", "port: p\nbaudrate:\n", "Baud rate must be a whole number, got None"},
        ErrorCase{"MqttPortText",
                  "{broker: b, port: x, username: u, password: p, topics: t, websocket: 0, tls: 0}",
                  "MQTT port must be a whole number, got 'x'"},
        ErrorCase{"TopicsMapping",
                  "{broker: b, port: 1, username: u, password: p, topics: {a: 1}, websocket: 0, tls: 0}",
                  "'topics' must be a text or a list of texts"},
        ErrorCase{"TlsNotABool",
                  "{broker: b, port: 1, username: u, password: p, topics: t, websocket: 0, tls: maybe}",
                  "'tls' must be true or false, got 'maybe'"},
        ErrorCase{"IpList", "ip: [a, b]\nport: 1\n", "'ip' must be a text, got ['a', 'b']"},
        ErrorCase{"IdleTimeoutText", "ip: h\nport: 1\nidle_timeout: soon\n",
                  "'idle_timeout' must be a whole number, got 'soon'"},
        ErrorCase{"IdleTimeoutNegative", "ip: h\nport: 1\nidle_timeout: -5\n",
                  "'idle_timeout' must be 0 (no limit) to 86400 seconds, got -5"},
        ErrorCase{"IdleTimeoutBeyondADay", "ip: h\nport: 1\nidle_timeout: 86401\n",
                  "'idle_timeout' must be 0 (no limit) to 86400 seconds, got 86401"},
        ErrorCase{"MultiLineValueStaysOnOneLine", "ip: h\nport: \"a\\nb\"\n", "got 'a\\nb'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Other keys echo the offending value, as IpList shows with ['a', 'b']. A password of the wrong
// type takes the same path, so the whole message is compared here: a search for a part would not
// notice the value standing elsewhere in it.
TEST(Config, AMqttPasswordIsNeverInAnError) {
    try {
        loadSourcesConfiguration(
            YAML::Load("{broker: b, port: 1, username: u, password: [hunter2], topics: t, "
                       "websocket: 0, tls: 0}"));
        FAIL() << "no error";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "'password' must be a text, got ********");
    }
}

// The form for a single mapping has three outcomes: a record, nullopt for a mapping of no kind,
// and ConfigError for a node that is no mapping, such as a list.
TEST(Config, LoadSourceConfigurationTakesOneMapping) {
    std::ostringstream out;
    EXPECT_EQ(loadSourceConfiguration(YAML::Load("filepath: f"), out),
              SourceConfiguration(PipeConfiguration{"f"}));
    EXPECT_EQ(loadSourceConfiguration(YAML::Load("x: 1"), out), std::nullopt);
    EXPECT_THROW(loadSourceConfiguration(YAML::Load("[a]"), out), ConfigError);
}

// Here the caller names the kind as the template argument and nothing is resolved from the keys,
// so an absent key is an error that carries the key's name instead of a rejection.
TEST(Config, FromDictionaryFailsWithTheMissingKey) {
    try {
        configurationFromYaml<MqttConfiguration>(
            YAML::Load("{broker: b, port: 1, username: u, password: p, topics: t, "
                       "websocket: 0}"));
        FAIL() << "no error";
    } catch (const MissingKeyError& e) {
        EXPECT_EQ(e.key, "tls");
    }
    EXPECT_THROW(configurationFromYaml<TcpConfiguration>(YAML::Load("ip: h")), MissingKeyError);
    // Keys the kind does not know are ignored. The same mapping given to loadSourcesConfiguration
    // would be tried as serial, because port and baudrate stand together.
    EXPECT_EQ(configurationFromYaml<TcpConfiguration>(YAML::Load("{ip: h, port: 5, baudrate: 9}")),
              (TcpConfiguration{"h", 5}));
}

struct PrintCase {
    const char* name;
    SourceConfiguration record;
    const char* printed;
};

class PrintCases : public ::testing::TestWithParam<PrintCase> {};

// The exact layout is pinned here, blank lines included. PositionalForms builds its expected
// output with printConfig itself, so a changed layout fails in this test and not there.
TEST_P(PrintCases, PrintEveryFieldInOrder) {
    std::ostringstream out;
    printConfig(GetParam().record, out);
    EXPECT_EQ(out.str(), GetParam().printed);
}

// The mask has a fixed width, so it does not give away the password's length: 20 characters and a
// single one both print as eight stars. No password at all prints None, which keeps the two states
// apart.
INSTANTIATE_TEST_SUITE_P(
    Config, PrintCases,
    ::testing::Values(
        PrintCase{"Serial", SerialConfiguration{"COM3", 115200},
                  "\nConnection to serial port:\n\n - port: COM3\n - baudrate: 115200\n\n"},
        PrintCase{"Tcp", TcpConfiguration{"192.168.1.10", 2000},
                  "\nConnection to TCP-IP:\n\n - ip: 192.168.1.10\n - port: 2000\n\n"},
        PrintCase{"Pipe", PipeConfiguration{"/tmp/f"}, "\nConnection to pipe:\n\n - filepath: /tmp/f\n\n"},
        PrintCase{"MqttPasswordMasked",
                  mqtt("b.example", 8883, "u", "a very long password", {"a/b", "c/#"}, true, false),
                  "\nConnection parameters:\n\n - broker: b.example\n - port: 8883\n - username: u\n"
                  " - password: ********\n - topics: ['a/b', 'c/#']\n - websocket: True\n - tls: False\n\n"},
        PrintCase{"MqttNoUserNoPassword", mqtt("b", 1883, std::nullopt, std::nullopt, {"x"}, false, true),
                  "\nConnection parameters:\n\n - broker: b\n - port: 1883\n - username: None\n"
                  " - password: None\n - topics: ['x']\n - websocket: False\n - tls: True\n\n"},
        PrintCase{"MqttShortPasswordStillEightStars", mqtt("b", 1, "u", "x", {}, false, false),
                  "\nConnection parameters:\n\n - broker: b\n - port: 1\n - username: u\n"
                  " - password: ********\n - topics: []\n - websocket: False\n - tls: False\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same value has two texts: one for standing alone, as after a key, and one for standing
// inside a list or mapping, where texts are quoted.
struct TextCase {
    const char* yaml;
    const char* alone;
    const char* nested;
};

class ValueTexts : public ::testing::TestWithParam<TextCase> {};

// The second argument of valueText asks for the nested form. The YAML source is added to each
// failure, since this suite has no case names to tell its many small cases apart.
TEST_P(ValueTexts, ReadAsTheConsoleShowsThem) {
    YAML::Node n = YAML::Load(GetParam().yaml);
    EXPECT_EQ(valueText(n), GetParam().alone) << GetParam().yaml;
    EXPECT_EQ(valueText(n, true), GetParam().nested) << GetParam().yaml;
}

// Plain scalars are resolved by YAML 1.1 rules, and the nested form shows which type came out. 010
// is octal and gives 8; 190:20:30 is in base 60 and gives 190*3600 + 20*60 + 30 = 685230. 1e3 has
// neither a dot nor a signed exponent, so it stays a text and is quoted when nested, while 1.0e+3
// is the number 1000.0. A text that contains a single quote is put in double quotes.
INSTANTIATE_TEST_SUITE_P(
    Config, ValueTexts,
    ::testing::Values(
        TextCase{"yes", "True", "True"}, TextCase{"Off", "False", "False"}, TextCase{"TRUE", "True", "True"},
        TextCase{"~", "None", "None"}, TextCase{"null", "None", "None"}, TextCase{"12.0", "12.0", "12.0"},
        TextCase{"12", "12", "12"}, TextCase{"-7", "-7", "-7"}, TextCase{"0x1F", "31", "31"},
        TextCase{"010", "8", "8"}, TextCase{"0b101", "5", "5"}, TextCase{"1_000", "1000", "1000"},
        TextCase{"190:20:30", "685230", "685230"}, TextCase{"1e3", "1e3", "'1e3'"},
        TextCase{"1.0e+3", "1000.0", "1000.0"}, TextCase{"1.5e-5", "1.5e-05", "1.5e-05"},
        TextCase{".5", "0.5", "0.5"}, TextCase{"-.inf", "-inf", "-inf"}, TextCase{".NaN", "nan", "nan"},
        TextCase{"'yes'", "yes", "'yes'"}, TextCase{"\"12\"", "12", "'12'"},
        TextCase{"it's", "it's", "\"it's\""}, TextCase{"a/b", "a/b", "'a/b'"},
        TextCase{"[a/b, 'c/#']", "['a/b', 'c/#']", "['a/b', 'c/#']"},
        TextCase{"[1, 2.5, true, null, [x]]", "[1, 2.5, True, None, ['x']]", "[1, 2.5, True, None, ['x']]"},
        TextCase{"{k: v, n: 1}", "{'k': 'v', 'n': 1}", "{'k': 'v', 'n': 1}"}, TextCase{"[]", "[]", "[]"}));

// Plain notation gets a .0 when the number is whole, so that it cannot be read as an integer.
// Exponent notation goes without it and has at least two digits in the exponent, as in 1e-05.
TEST(Config, FloatTextHasAtLeastOneDecimal) {
    EXPECT_EQ(floatText(12.0), "12.0");
    EXPECT_EQ(floatText(1500.0), "1500.0");
    EXPECT_EQ(floatText(0.1), "0.1");
    EXPECT_EQ(floatText(1e16), "1e+16");
    EXPECT_EQ(floatText(1e-05), "1e-05");
    EXPECT_EQ(floatText(-2.5), "-2.5");
}

// Spaces around the number, a sign and single underscores between digits are allowed. The accepted
// range is that of a signed 64-bit integer, tested at both ends.
TEST(Config, WholeNumbersAsAUserTypesThem) {
    EXPECT_EQ(parseWholeNumber("8002"), 8002);
    EXPECT_EQ(parseWholeNumber(" 8002 "), 8002);
    EXPECT_EQ(parseWholeNumber("+8002"), 8002);
    EXPECT_EQ(parseWholeNumber("-1"), -1);
    EXPECT_EQ(parseWholeNumber("8_002"), 8002);
    EXPECT_EQ(parseWholeNumber("9223372036854775807"), 9223372036854775807LL);
    // The smallest value has no literal of its own: -9223372036854775808 is a minus applied to a
    // number that does not fit long long.
    EXPECT_EQ(parseWholeNumber("-9223372036854775808"), std::numeric_limits<long long>::min());
    // Each of these gives nullopt rather than the part that could be read, so 8002x is not 8002.
    // 9223372036854775808 is one beyond the largest value and must not wrap round. 0x10 is refused
    // here although YAML's own hexadecimal form is accepted for a port in a file.
    for (const char* bad : {"", " ", "x", "8002x", "80.0", "8__002", "_8002", "8002_", "+", "0x10",
                            "9223372036854775808", "99999999999999999999999"})
        EXPECT_EQ(parseWholeNumber(bad), std::nullopt) << bad;
}

class ConfigFiles : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& content) {
        // The stream is a temporary and is closed at the end of this statement, so the content is
        // on disk before the caller passes the path on. Writing the same name again replaces the
        // file, which the loops over cases make use of.
        std::ofstream(dir / name) << content;
        return (dir / name).string();
    }
    // Each file refused with one line: the file's name, then the reason.
    void expectRefused(const std::vector<std::pair<std::string, std::string>>& files) {
        // The complete message is compared, so the reasons must be given in full. ADD_FAILURE does
        // not return, which lets the remaining files be tried after one that gave no error.
        for (const auto& [yaml, reason] : files) {
            const std::string path = write("refused.yaml", yaml);
            std::ostringstream out;
            ProgramSettings settings;
            try {
                loadConfigFile(path, out, &settings);
                ADD_FAILURE() << yaml << ": no error";
            } catch (const ConfigError& e) {
                EXPECT_EQ(std::string(e.what()), path + ": " + reason);
            }
        }
    }
    // GoogleTest builds a new fixture for each test, so every test has a folder of its own and
    // file names can be reused between tests.
    TempDir dir;
};

// A single argument ending in .yml or .yaml is taken as a file. Its records are returned without a
// printout, whereas a source named by positional arguments is printed.
TEST_F(ConfigFiles, AFileIsReadAndItsRecordsAreNotPrinted) {
    std::ostringstream out;
    auto path = write("sources.yml", "- ip: 127.0.0.1\n  port: 2000\n- filepath: /tmp/x\n");
    auto r = loadConfig({"prog", path}, out);
    EXPECT_EQ(r, (Sources{TcpConfiguration{"127.0.0.1", 2000}, PipeConfiguration{"/tmp/x"}}));
    EXPECT_EQ(out.str(), "");
    // Text beyond ASCII must come through byte for byte: c3 bc is one character in UTF-8, and a
    // path changed on the way would name another file.
    EXPECT_EQ(loadConfigFile(write("utf8.yaml", "filepath: /tmp/fl\xc3\xbcge\n"), out),
              (Sources{PipeConfiguration{"/tmp/fl\xc3\xbcge"}}));
}

// An alias bomb: nine levels of ten aliases each, a few hundred bytes standing for a billion values.
std::string aliasBomb() {
    std::string yaml = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Every level is a list of ten aliases to the level before it, the first one reading a1: &a1
    // [*a0, *a0, ...]. With 10 values in a0, a1 stands for 100 and each further level for ten
    // times as many, while the text grows by just one short line.
    for (int level = 1; level <= 9; ++level) {
        yaml += fmt::format("a{}: &a{} [", level, level);
        for (int i = 0; i < 10; ++i) yaml += fmt::format("{}*a{}", i ? ", " : "", level - 1);
        yaml += "]\n";
    }
    return yaml;
}

// The reasons range from the file system through the YAML syntax to the shape of the document. All
// must come as a ConfigError of one line that starts with the path, because the reason alone would
// not tell the user which file is meant.
TEST_F(ConfigFiles, UnreadableOrInvalidFilesFailWithOneLineNamingTheFile) {
    struct Bad {
        std::string path;
        std::string reason;
    };
    std::filesystem::create_directory(dir / "folder.yaml");
    // A named pipe used to hang the start-up, a link to /dev/zero and an alias bomb to fill the memory.
    ASSERT_EQ(::mkfifo((dir / "pipe.yaml").c_str(), 0600), 0);
    // The name looks like an ordinary file, and only the link's target shows that it is a device
    // without an end. The reason expected is the one for the pipe, so the loader has to judge what
    // the link leads to.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.yaml");
    // The long line in big.yaml is a YAML comment followed by a valid TCP source, so nothing but
    // its size can refuse it: 2 + 1048576 + 15 bytes, 17 more than 1 MiB. A file holding just
    // comments counts as empty, like one of no bytes.
    const std::vector<Bad> bad{
        {(dir / "pipe.yaml").string(), "not a regular file"},
        {(dir / "zero.yaml").string(), "not a regular file"},
        {write("big.yaml", "# " + std::string(1024 * 1024, 'x') + "\nip: h\nport: 1\n"), "too large"},
        {write("bomb.yaml", aliasBomb()), "aliases expand it to more than"},
        {(dir / "missing.yaml").string(), "No such file or directory"},
        {(dir / "folder.yaml").string(), "Is a directory"},
        {write("broken.yaml", "ip: [1, 2\nport: 3\n"), "not valid YAML: line"},
        {write("tabs.yaml", "a:\n\tb: 1\n"), "not valid YAML"},
        {write("empty.yaml", ""), "empty"},
        {write("comments.yaml", "# nothing here\n"), "empty"},
        {write("two.yaml", "ip: a\nport: 1\n---\nip: b\nport: 2\n"), "more than one YAML document"},
        {write("scalar.yaml", "just text\n"), "not a mapping"},
        {write("entry.yaml", "- [a, b]\n"), "Entry 1 is not a mapping"},
    };
    for (const auto& b : bad) {
        std::ostringstream out;
        try {
            loadConfigFile(b.path, out);
            ADD_FAILURE() << b.path << ": no error";
        } catch (const ConfigError& e) {
            std::string what = e.what();
            // With position 0, rfind can match at the very start alone, so this tests for a
            // prefix.
            EXPECT_EQ(what.rfind(b.path + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(b.reason), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
        // The command line's form says which file could not be loaded.
        try {
            // loadConfig puts its own words in front of the same message, so the path still
            // follows directly and the reason comes after it.
            loadConfig({"prog", b.path}, out);
            ADD_FAILURE() << b.path << ": no error";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Could not load config file: " + b.path + ": ", 0), 0u)
                << e.what();
        }
    }
}

// A readable file with an entry of no kind is not an error: the offending mapping is printed and
// the result is nullopt, without the words about a file that could not be loaded. The good first
// entry does not save the rest.
TEST_F(ConfigFiles, AFileWhoseEntryMatchesNoKindYieldsNull) {
    std::ostringstream out;
    EXPECT_EQ(loadConfig({"prog", write("bad.yaml", "- ip: h\n  port: 1\n- what: ever\n")}, out),
              std::nullopt);
    EXPECT_EQ(out.str(), "Incorrect provider configuration:\n  what: ever\nCould not configure provider.\n");
}

struct SettingsCase {
    const char* name;
    const char* yaml;
    Sources sources;
    // In bytes, whereas the file gives megabytes; nullopt means that the file names no budget.
    std::optional<std::uint64_t> storeMemoryBytes;
};

class ProgramSettingsCases : public ::testing::TestWithParam<SettingsCase> {};

// The budget stands in a mapping of its own, which names no source and is no rejection, or beside a
// source's keys.
TEST_P(ProgramSettingsCases, AreReadBesideTheSources) {
    const SettingsCase& c = GetParam();
    // This suite takes parameters and does not derive from ConfigFiles, so it makes its own
    // folder.
    TempDir dir;
    std::ofstream(dir / "sources.yaml") << c.yaml;
    std::ostringstream out;
    ProgramSettings settings;
    EXPECT_EQ(loadConfig({"prog", (dir / "sources.yaml").string()}, out, &settings), c.sources);
    EXPECT_EQ(settings.storeMemoryBytes, c.storeMemoryBytes);
    EXPECT_EQ(out.str(), "");
    // Loading without a settings object must give the same sources: the budget's entry is still
    // recognised and not taken for a source of unknown kind, even when nobody asks for its value.
    EXPECT_EQ(loadSourcesConfiguration(YAML::Load(c.yaml), out), c.sources);
}

// A megabyte in the setting is 2^20 bytes, so store_memory_mb: 128 has to arrive as 134217728.
constexpr std::uint64_t kMiB = 1024 * 1024;

// A budget alone in the file gives an empty list and not nullopt, since nothing was rejected. The
// number may be quoted or carry underscores, as a port may, and 16 is the smallest budget allowed.
INSTANTIATE_TEST_SUITE_P(
    Config, ProgramSettingsCases,
    ::testing::Values(SettingsCase{"None", "- ip: h\n  port: 1\n", Sources{TcpConfiguration{"h", 1}},
                                   std::nullopt},
                      SettingsCase{"AnEntryOfItsOwn", "- store_memory_mb: 128\n- ip: h\n  port: 1\n",
                                   Sources{TcpConfiguration{"h", 1}}, 128 * kMiB},
                      SettingsCase{"AnEntryWithAComment",
                                   "- {filepath: /tmp/f}\n- {store_memory_mb: '64', comment: budget}\n",
                                   Sources{PipeConfiguration{"/tmp/f"}}, 64 * kMiB},
                      SettingsCase{"BesideASourcesKeys", "ip: h\nport: 1\nstore_memory_mb: 16\n",
                                   Sources{TcpConfiguration{"h", 1}}, 16 * kMiB},
                      SettingsCase{"AloneInTheFile", "store_memory_mb: 1_024\n", Sources{}, 1024 * kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

// Text, fractions and lists get the same message as a number out of range, so the user sees the
// limits in each case. Giving the setting twice is refused even when both values agree.
TEST_F(ConfigFiles, AStoreMemoryBudgetThatCannotStandFailsTheFile) {
    const std::vector<std::pair<std::string, std::string>> bad{
        {"- store_memory_mb: 8\n",
         "'store_memory_mb' must be a whole number of megabytes from 16 to 1048576, got 8"},
        {"- store_memory_mb: 2000000\n- ip: h\n  port: 1\n",
         "'store_memory_mb' must be a whole number of megabytes from 16 to 1048576, got 2000000"},
        {"store_memory_mb: lots\n",
         "'store_memory_mb' must be a whole number of megabytes from 16 to 1048576, got 'lots'"},
        {"store_memory_mb: 12.5\n",
         "'store_memory_mb' must be a whole number of megabytes from 16 to 1048576, got 12.5"},
        {"- store_memory_mb: [1]\n",
         "'store_memory_mb' must be a whole number of megabytes from 16 to 1048576, got [1]"},
        {"- store_memory_mb: 64\n- store_memory_mb: 64\n", "'store_memory_mb' is given more than once"},
    };
    expectRefused(bad);
}

// The tiles stand beside a source's keys or in an entry of their own; a folder or file named
// relatively is taken from the configuration file's folder, a URL template as it is written.
TEST_F(ConfigFiles, TilesAreReadAndRelativePathsFollowTheFile) {
    struct Case {
        std::string yaml;
        std::string tiles;
        Sources sources;
    };
    // The relative path in the second case climbs out of the folder, and the expected text has no
    // dots left in it, so the joined path must be tidied as well. No maps folder is created in
    // this test: loading a path does not ask whether anything exists there.
    const std::vector<Case> cases{
        {"- tiles: maps/alps.mbtiles\n- ip: h\n  port: 1\n", (dir / "maps" / "alps.mbtiles").string(),
         Sources{TcpConfiguration{"h", 1}}},
        {"ip: h\nport: 1\ntiles: ../tiles\n", (dir.path().parent_path() / "tiles").string(),
         Sources{TcpConfiguration{"h", 1}}},
        {"- {tiles: /srv/tiles, store_memory_mb: 64}\n", "/srv/tiles", Sources{}},
        {"tiles: 'http://maps.lan/{z}/{x}/{y}.png'\n", "http://maps.lan/{z}/{x}/{y}.png", Sources{}},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        ProgramSettings settings;
        // One file name serves all cases, as each write replaces the last; the settings object is
        // new every time, so no value carries over from the case before.
        EXPECT_EQ(loadConfigFile(write("tiles.yaml", c.yaml), out, &settings), c.sources) << c.yaml;
        EXPECT_EQ(settings.tiles, c.tiles) << c.yaml;
        EXPECT_EQ(out.str(), "") << c.yaml;
    }
    // An unquoted 12 is a number to YAML and is refused, although 12 could be the name of a
    // folder. An empty text is refused too: joined to the file's folder it would quietly stand for
    // that folder.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"- tiles: [a, b]\n",
         "'tiles' must be a tile URL template, a folder or an MBTiles file, got ['a', 'b']"},
        {"- tiles: ''\n", "'tiles' must be a tile URL template, a folder or an MBTiles file, got ''"},
        {"- tiles: 12\n", "'tiles' must be a tile URL template, a folder or an MBTiles file, got 12"},
        {"- tiles: a\n- tiles: b\n", "'tiles' is given more than once"},
    };
    expectRefused(bad);
}

// The state folder stands beside a source's keys or in an entry of its own; one named relatively
// is taken from the configuration file's folder.
TEST_F(ConfigFiles, TheStateFolderIsReadAndARelativeOneFollowsTheFile) {
    // The same rules as for the tiles: a relative name starts from the folder of the file, not
    // from where the program was started, and an absolute one is kept. The last case has both
    // settings in one entry that names no source.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"- state_dir: state\n- ip: h\n  port: 1\n", (dir / "state").string()},
        {"ip: h\nport: 1\nstate_dir: ../kept\n", (dir.path().parent_path() / "kept").string()},
        {"- {state_dir: /var/lib/tarvelo, tiles: /srv/tiles}\n", "/var/lib/tarvelo"},
    };
    for (const auto& [yaml, folder] : cases) {
        std::ostringstream out;
        ProgramSettings settings;
        loadConfigFile(write("state.yaml", yaml), out, &settings);
        EXPECT_EQ(settings.stateDir, folder) << yaml;
        EXPECT_EQ(out.str(), "") << yaml;
    }
    // Empty text, a list and a second mention are refused here as well, each with its exact
    // message.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"- state_dir: ''\n", "'state_dir' must be a folder, got ''"},
        {"- state_dir: [a]\n", "'state_dir' must be a folder, got ['a']"},
        {"- state_dir: a\n- state_dir: b\n", "'state_dir' is given more than once"},
    };
    expectRefused(bad);
}

// A mapping with only keys of no use is still rejected, budget or not elsewhere in the file.
TEST_F(ConfigFiles, AnEntryOfNoKindIsRejectedBesideABudget) {
    std::ostringstream out;
    ProgramSettings settings;
    // The first entry is used up by the budget and passes; the second has no key that means
    // anything and turns the whole result into nullopt. The printout shows that second mapping
    // alone.
    EXPECT_EQ(
        loadConfig({"prog", write("bad.yaml", "- store_memory_mb: 64\n- what: ever\n")}, out, &settings),
        std::nullopt);
    EXPECT_EQ(out.str(), "Incorrect provider configuration:\n  what: ever\nCould not configure provider.\n");
}

// An expected value of nullopt stands for arguments that fit none of the forms. The first element
// of argv is the program's name, as in main.
struct ArgsCase {
    const char* name;
    std::vector<std::string> argv;
    std::optional<Sources> expected;
    bool printed;
};

class PositionalForms : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(PositionalForms, NameTheirSource) {
    const ArgsCase& c = GetParam();
    std::ostringstream out;
    EXPECT_EQ(loadConfig(c.argv, out), c.expected);
    std::string expectedOut;
    // The front of the expected sources is read here, so a case marked as printed must expect at
    // least one source.
    if (c.printed) {
        std::ostringstream s;
        printConfig(c.expected->front(), s);
        expectedOut = s.str();
    }
    EXPECT_EQ(out.str(), expectedOut);
}

// The number of arguments picks the form: one is a file or a serial port at 115200 baud, two are a
// TCP host and port, three with -b in the middle are a serial port and its rate. Anything else
// yields nullopt and prints nothing. The file ending is compared with regard to case, which makes
// CONF.YAML a serial port.
INSTANTIATE_TEST_SUITE_P(
    Config, PositionalForms,
    ::testing::Values(
        ArgsCase{"None", {"prog"}, std::nullopt, false},
        ArgsCase{"SerialPort", {"prog", "COM3"}, Sources{SerialConfiguration{"COM3", 115200}}, true},
        ArgsCase{"UpperCaseYamlIsASerialPort",
                 {"prog", "CONF.YAML"},
                 Sources{SerialConfiguration{"CONF.YAML", 115200}},
                 true},
        ArgsCase{
            "Tcp", {"prog", "192.168.1.10", "2000"}, Sources{TcpConfiguration{"192.168.1.10", 2000}}, true},
        ArgsCase{"SerialWithBaudRate",
                 {"prog", "/dev/ttyACM0", "-b", "3000000"},
                 Sources{SerialConfiguration{"/dev/ttyACM0", 3000000}},
                 true},
        ArgsCase{"ThreeWithoutB", {"prog", "a", "b", "c"}, std::nullopt, false},
        ArgsCase{"Four", {"prog", "a", "-b", "1", "d"}, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the form is settled, a bad number throws instead of giving nullopt, so the user learns
// which argument is wrong. The stream stays empty because the number is checked before the source
// is printed.
TEST(Config, PortAndBaudRateArgumentsMustBeWholeNumbers) {
    std::ostringstream out;
    try {
        loadConfig({"prog", "host", "20x0"}, out);
        FAIL() << "no error";
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(), "TCP port must be a whole number, got '20x0'");
    }
    try {
        loadConfig({"prog", "COM3", "-b", "fast"}, out);
        FAIL() << "no error";
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(), "Baud rate must be a whole number, got 'fast'");
    }
    EXPECT_EQ(out.str(), "");
}

// Long numbers used to be classified by a pattern matcher that recursed once per character and
// ran out of stack; they are read as the short ones are, and echoed cut at 200 characters.
TEST(Config, LongValuesAreClassifiedAndEchoedCut) {
    const std::string digits(30'000, '7');
    // A run of decimal digits is classed by its form and stays Int at a length no integer type
    // could hold; the range matters later, when a port is read from it. The hexadecimal and base
    // 60 forms of such length are classed as text instead.
    EXPECT_EQ(resolveScalar(YAML::Load(digits)).kind, ScalarValue::Kind::Int);
    EXPECT_EQ(resolveScalar(YAML::Load("1." + std::string(100'000, '0'))).kind, ScalarValue::Kind::Float);
    EXPECT_EQ(resolveScalar(YAML::Load("0x" + std::string(30'000, 'f'))).kind, ScalarValue::Kind::Text);
    EXPECT_EQ(resolveScalar(YAML::Load(digits + ":30")).kind, ScalarValue::Kind::Text);  // beyond 64 bits
    EXPECT_EQ(resolveScalar(YAML::Load("-" + std::string(30'000, '1') + "x")).kind, ScalarValue::Kind::Text);

    const std::string cut = digits.substr(0, 200) + "...";
    // The port is echoed as a number, without quotes, so 200 digits fit before the dots. The baud
    // rate is echoed by value, and 1 with 100,000 zeros is simply 1.0, which needs no cut. In the
    // list the bracket takes the first of the 200 characters and leaves room for 199 digits.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ip: h\nport: " + digits + "\n", "TCP port must be a whole number, got " + cut},
        {"port: p\nbaudrate: 1." + std::string(100'000, '0') + "\n",
         "Baud rate must be a whole number, got 1.0"},
        {"ip: [" + digits + "]\nport: 1\n", "'ip' must be a text, got [" + digits.substr(0, 199) + "..."},
    };
    for (const auto& [yaml, message] : cases) {
        std::ostringstream out;
        try {
            loadSourcesConfiguration(YAML::Load(yaml), out);
            ADD_FAILURE() << "no error for " << message;
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // The rejection printout cuts key and value alike.
    std::ostringstream out;
    // Both parts are longer than the limit and each is cut by itself: 200 of the key's 300
    // characters, then 200 of the 30,000 digits.
    const std::string longKey(300, 'k');
    EXPECT_EQ(loadSourcesConfiguration(YAML::Load(longKey + ": " + digits + "\n"), out), std::nullopt);
    EXPECT_EQ(out.str(), "Incorrect provider configuration:\n  " + longKey.substr(0, 200) + "...: " + cut +
                             "\nCould not configure provider.\n");
    // A command-line port too.
    try {
        loadConfig({"prog", "host", digits + "x"}, out);
        ADD_FAILURE() << "no error";
    } catch (const ConfigError& e) {
        // The opening quote counts towards the 200 characters, so 199 digits follow it, and the
        // closing quote falls away with the rest.
        EXPECT_EQ(std::string(e.what()),
                  "TCP port must be a whole number, got '" + digits.substr(0, 199) + "...");
    }
    // Never in the middle of a character.
    EXPECT_EQ(shortened(std::string(199, 'a') + "\xc3\xbc" + "tail"), std::string(199, 'a') + "...");
    // Exactly 200 bytes are kept whole and without dots. In the check above, the two-byte
    // character would fill bytes 200 and 201, so the cut moves back to 199.
    EXPECT_EQ(shortened(std::string(200, 'a')), std::string(200, 'a'));
}

// Files only just inside the limits on size and on alias expansion still load.
TEST_F(ConfigFiles, ModestFilesNearTheLimitsLoad) {
    // Just below the limits still loads: a file of almost 1 MiB, and aliases used in earnest.
    std::ostringstream out;
    // The counterpart of big.yaml: 2 + 1048476 + 15 bytes make 1048493, which is 83 below 1 MiB. A
    // limit set or compared a little too strictly would refuse it.
    EXPECT_EQ(
        loadConfigFile(
            write("padded.yaml", "# " + std::string(1024 * 1024 - 100, 'x') + "\nip: h\nport: 1\n"), out),
        (Sources{TcpConfiguration{"h", 1}}));
    // The alias repeats the first mapping, and both entries count: equal sources are not merged
    // into one.
    EXPECT_EQ(loadConfigFile(write("alias.yaml", "- &t {ip: h, port: 1}\n- *t\n"), out),
              (Sources{TcpConfiguration{"h", 1}, TcpConfiguration{"h", 1}}));
}

}  // namespace
}  // namespace tarvelo
