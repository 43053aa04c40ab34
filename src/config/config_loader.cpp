/*
 * Turns the command line or a YAML file into the list of sources to open. A file is read under a
 * size limit, parsed, checked for how far its aliases expand it, and only then searched for
 * program settings and sources. Each entry is tried as one kind of source after another: a missing
 * key means "not this kind" and the next is tried, while a bad value throws and ends the load. An
 * entry that fits no kind is printed and gives an empty optional, so callers must tell that result
 * from an exception.
 */
#include "config/config_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "config/print_config.h"
#include "config/program_settings.h"
#include "config/value_text.h"
#include "config/whole_number.h"

namespace tarvelo {

namespace {

// A key that is present with an empty value counts as there; only an absent key throws
// MissingKeyError, the one exception that tryKind turns into "another kind". Field readers build
// on this, so a wrong value must be reported with ConfigError instead.
YAML::Node required(const YAML::Node& mapping, const char* key) {
    YAML::Node value = mapping[key];
    if (!value.IsDefined()) throw MissingKeyError(key);
    return value;
}

// The value as it would stand in an error message: one line, texts quoted.
std::string shown(const YAML::Node& value) {
    return shortened(valueText(value, true));
}

std::string textField(const YAML::Node& mapping, const char* key) {
    YAML::Node v = required(mapping, key);
    if (!v.IsScalar()) throw ConfigError(fmt::format("'{}' must be a text, got {}", key, shown(v)));
    return v.Scalar();
}

std::optional<std::string> optionalTextField(const YAML::Node& mapping, const char* key) {
    YAML::Node v = required(mapping, key);
    // The key has to be present, but its value may be left empty: "username:" with nothing after
    // it gives no user name, while leaving out the line makes the mapping another kind.
    if (v.IsNull()) return std::nullopt;
    if (!v.IsScalar()) {
        // Whatever stands under a password is never shown, not even when it is of the wrong kind.
        const std::string value = std::string_view(key) == "password" ? kPasswordMask : shown(v);
        throw ConfigError(fmt::format("'{}' must be a text, got {}", key, value));
    }
    return v.Scalar();
}

// Accepts a scalar that resolves to an integer and also a text that reads as one. A number that
// parseWholeNumber refuses, or a scalar of another kind, falls through to the error at the end.
// `what` is the name used in that message, which may differ from the key.
long long wholeNumberField(const YAML::Node& mapping, const char* key, const char* what) {
    YAML::Node v = required(mapping, key);
    if (v.IsScalar()) {
        ScalarValue s = resolveScalar(v);
        std::optional<long long> n;
        if (s.kind == ScalarValue::Kind::Int)
            n = parseWholeNumber(s.intDigits);
        else if (s.kind == ScalarValue::Kind::Text)
            n = parseWholeNumber(s.text);
        if (n) return *n;
    }
    throw ConfigError(fmt::format("{} must be a whole number, got {}", what, shown(v)));
}

bool boolField(const YAML::Node& mapping, const char* key) {
    YAML::Node v = required(mapping, key);
    if (v.IsScalar() || v.IsNull()) {
        ScalarValue s = resolveScalar(v);
        // An empty value means false, and so does the integer 0; other integers mean true. A
        // scalar that resolves to a text ends in the error below.
        if (s.kind == ScalarValue::Kind::Null) return false;
        if (s.kind == ScalarValue::Kind::Bool) return s.b;
        if (s.kind == ScalarValue::Kind::Int) return s.intDigits != "0";
    }
    throw ConfigError(fmt::format("'{}' must be true or false, got {}", key, shown(v)));
}

// A single text becomes a list of one topic. An empty list is accepted and gives no topics.
std::vector<std::string> topicsField(const YAML::Node& mapping) {
    YAML::Node v = required(mapping, "topics");
    if (v.IsScalar()) return {v.Scalar()};
    if (v.IsSequence()) {
        std::vector<std::string> topics;
        for (const auto& item : v) {
            if (!item.IsScalar()) break;
            topics.push_back(item.Scalar());
        }
        // The loop stops at the first item that is not a scalar, so a shorter result shows that
        // the list holds something else. Of three items with a mapping in second place, one topic
        // is collected, 1 differs from 3, and the whole value is refused.
        if (topics.size() == v.size()) return topics;
    }
    throw ConfigError(fmt::format("'topics' must be a text or a list of texts, got {}", shown(v)));
}

void requireMapping(const YAML::Node& node, const std::string& what) {
    if (!node.IsMap()) throw ConfigError(fmt::format("{} is not a mapping: {}", what, shown(node)));
}

template <typename Configuration>
std::optional<SourceConfiguration> tryKind(const YAML::Node& mapping) {
    // Only the missing key is caught. A ConfigError about a value passes through, so that a
    // mapping with all the keys of a kind is reported for its bad value and not tried as the next
    // kind.
    try {
        return SourceConfiguration(configurationFromYaml<Configuration>(mapping));
    } catch (const MissingKeyError&) {
        return std::nullopt;
    }
}

// The order decides when a mapping has the keys of several kinds: one with "port", "baudrate" and
// "ip" is a serial source, and its "ip" is not looked at. A new kind has to be placed with its
// keys compared to those already here.
std::optional<SourceConfiguration> matchKind(const YAML::Node& mapping) {
    if (auto r = tryKind<MqttConfiguration>(mapping)) return r;
    if (auto r = tryKind<SerialConfiguration>(mapping)) return r;
    if (auto r = tryKind<TcpConfiguration>(mapping)) return r;
    return tryKind<PipeConfiguration>(mapping);
}

void printRejection(const YAML::Node& mapping, std::ostream& out) {
    out << "Incorrect provider configuration:\n";
    for (const auto& kv : mapping) {
        const std::string key = valueText(kv.first);
        // An empty password is printed as it stands, which shows that none was set; a password
        // with a value of whatever type is replaced by the mask.
        const bool masked = key == "password" && !kv.second.IsNull();
        out << "  " << shortened(key) << ": "
            << (masked ? std::string(kPasswordMask) : shortened(valueText(kv.second))) << "\n";
    }
    out << "Could not configure provider.\n";
}

std::optional<SourceConfiguration> loadEntry(const YAML::Node& mapping, std::ostream& out) {
    auto r = matchKind(mapping);
    if (!r) printRejection(mapping, out);
    return r;
}

// One entry of a file: its source, none for a mapping that only sets the program's settings, or
// a rejection (printed).
enum class EntryKind { Source, Settings, Rejected };
// The kinds of source come first, so an entry that holds both a source and program settings counts
// as a source. Settings are only recognised here, to keep such an entry from being rejected; their
// values are read in loadConfigFile.
EntryKind loadFileEntry(const YAML::Node& mapping, std::vector<SourceConfiguration>& sources,
                        std::ostream& out) {
    if (auto r = matchKind(mapping)) {
        sources.push_back(std::move(*r));
        return EntryKind::Source;
    }
    if (holdsProgramSetting(mapping)) return EntryKind::Settings;
    printRejection(mapping, out);
    return EntryKind::Rejected;
}

// A configuration is a few lines; anything near this size is not one.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Only a regular file of modest size is read. Opened without blocking, so that a named pipe
// cannot hold the start-up, and checked before reading, so that a device such as /dev/zero
// behind a link cannot fill the memory.
std::string readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw ConfigError(fmt::format("{}: {}", path, std::strerror(errno)));
    struct stat st {};
    // The open descriptor is examined, not the path, so the checks hold for the very file that is
    // read below even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        // close() may change errno, so the reason is kept before the descriptor is released.
        int e = errno;
        ::close(fd);
        throw ConfigError(fmt::format("{}: {}", path, std::strerror(e)));
    }
    // Opening a directory for reading succeeds, so it is recognised here and reported with the
    // system's usual text for it.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) throw ConfigError(fmt::format("{}: {}", path, std::strerror(EISDIR)));
        throw ConfigError(fmt::format("{}: not a regular file", path));
    }
    auto tooLarge = [&] {
        return ConfigError(fmt::format("{}: larger than {} bytes, too large for a configuration file", path,
                                       kMaxConfigBytes));
    };
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxConfigBytes) {
        ::close(fd);
        throw tooLarge();
    }
    std::string content;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            throw ConfigError(fmt::format("{}: {}", path, std::strerror(e)));
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
        // Checked after each piece, so the text held never passes the limit by more than one
        // buffer of 64 KiB.
        if (content.size() > kMaxConfigBytes) {  // grew while being read
            ::close(fd);
            throw tooLarge();
        }
    }
    ::close(fd);
    return content;
}

// Aliases let a small file stand for a huge document (nine levels of ten aliases each stand for
// a billion values), which printing or checking it would then spell out in full. The document is
// counted as it reads with every alias spelled out, without recursion, and refused past a size
// no list of sources comes near.
constexpr std::size_t kMaxExpandedValues = 100'000;
// Counting values alone would miss one long text repeated through many aliases, so the length of
// the texts has a limit of its own, 4 MiB.
constexpr std::size_t kMaxExpandedBytes = 4 * kMaxConfigBytes;

// An alias gives the same node again, and nodes already seen are deliberately not remembered: each
// use is pushed and counted anew, which yields the size as spelled out. The walk stops at value
// 100,001, however large the full expansion would be. Keys count as values too, so a mapping of
// three pairs adds seven: itself, three keys and three values.
void requireModestExpansion(const YAML::Node& root, const std::string& path) {
    std::vector<YAML::Node> pending{root};
    std::size_t values = 0;
    std::size_t bytes = 0;
    while (!pending.empty()) {
        YAML::Node node = std::move(pending.back());
        pending.pop_back();
        if (++values > kMaxExpandedValues || bytes > kMaxExpandedBytes)
            throw ConfigError(fmt::format(
                "{}: its aliases expand it to more than {} values or {} bytes, too large for a configuration",
                path, kMaxExpandedValues, kMaxExpandedBytes));
        if (node.IsScalar()) {
            bytes += node.Scalar().size();
        } else if (node.IsSequence()) {
            for (const auto& item : node) pending.push_back(item);
        } else if (node.IsMap()) {
            for (const auto& kv : node) {
                pending.push_back(kv.first);
                pending.push_back(kv.second);
            }
        }
    }
}

long long wholeNumberArgument(const std::string& text, const char* what) {
    if (auto n = parseWholeNumber(text)) return *n;
    throw ConfigError(fmt::format("{} must be a whole number, got {}", what, shortened(quotedText(text))));
}

bool endsWith(const std::string& s, std::string_view suffix) {
    // The length is compared first; with a text shorter than the suffix, the unsigned subtraction
    // would wrap round to a huge position and compare() would throw.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

template <>
MqttConfiguration configurationFromYaml<MqttConfiguration>(const YAML::Node& mapping) {
    // All seven keys must be there before any value is judged: a mapping that lacks one is of
    // another kind, whatever its values.
    for (const char* key : {"topics", "broker", "port", "username", "password", "websocket", "tls"})
        required(mapping, key);
    MqttConfiguration c;
    c.topics = topicsField(mapping);
    c.broker = textField(mapping, "broker");
    c.port = wholeNumberField(mapping, "port", "MQTT port");
    c.username = optionalTextField(mapping, "username");
    c.password = optionalTextField(mapping, "password");
    c.websocket = boolField(mapping, "websocket");
    c.tls = boolField(mapping, "tls");
    return c;
}

template <>
SerialConfiguration configurationFromYaml<SerialConfiguration>(const YAML::Node& mapping) {
    // Both keys are looked for before either is read. A TCP entry has a "port" too, and if that
    // were a list, reading it first would complain about a text for a serial port instead of
    // leaving the entry to the TCP kind.
    required(mapping, "port");
    required(mapping, "baudrate");
    SerialConfiguration c;
    c.port = textField(mapping, "port");
    c.baudrate = wholeNumberField(mapping, "baudrate", "Baud rate");
    return c;
}

template <>
TcpConfiguration configurationFromYaml<TcpConfiguration>(const YAML::Node& mapping) {
    required(mapping, "ip");
    required(mapping, "port");
    TcpConfiguration c;
    c.ip = textField(mapping, "ip");
    c.port = wholeNumberField(mapping, "port", "TCP port");
    // The only optional key of a source: without it the default of TcpConfiguration stays. Present
    // but empty, it is refused as not being a whole number. Both ends of the range are allowed.
    if (mapping["idle_timeout"].IsDefined()) {
        c.idleTimeout = wholeNumberField(mapping, "idle_timeout", "'idle_timeout'");
        if (c.idleTimeout < 0 || c.idleTimeout > TcpConfiguration::kMaxIdleTimeout)
            throw ConfigError(fmt::format("'idle_timeout' must be 0 (no limit) to {} seconds, got {}",
                                          TcpConfiguration::kMaxIdleTimeout, c.idleTimeout));
    }
    return c;
}

template <>
PipeConfiguration configurationFromYaml<PipeConfiguration>(const YAML::Node& mapping) {
    PipeConfiguration c;
    c.filepath = textField(mapping, "filepath");
    return c;
}

// For a single entry that must be a source. Unlike an entry of a file, a mapping with nothing but
// program settings is rejected and printed here.
std::optional<SourceConfiguration> loadSourceConfiguration(const YAML::Node& mapping, std::ostream& out) {
    requireMapping(mapping, "The entry");
    return loadEntry(mapping, out);
}

// One rejected entry gives up the whole list, including the sources already collected. An empty
// list is a different result from no value: it comes from a file that only sets program settings,
// or from an empty sequence.
std::optional<std::vector<SourceConfiguration>> loadSourcesConfiguration(const YAML::Node& top,
                                                                         std::ostream& out) {
    if (!top.IsDefined() || top.IsNull())
        throw ConfigError("it is empty; expected a mapping or a list of mappings");
    std::vector<SourceConfiguration> sources;
    if (top.IsMap()) {
        if (loadFileEntry(top, sources, out) == EntryKind::Rejected) return std::nullopt;
        return sources;
    }
    if (!top.IsSequence())
        throw ConfigError(
            fmt::format("the top level is not a mapping or a list of mappings: {}", shown(top)));
    // Counted from 1 for the error message, so the first entry of the list is "Entry 1".
    std::size_t index = 0;
    for (const auto& entry : top) {
        ++index;
        requireMapping(entry, fmt::format("Entry {}", index));
        if (loadFileEntry(entry, sources, out) == EntryKind::Rejected) return std::nullopt;
    }
    return sources;
}

std::optional<std::vector<SourceConfiguration>> loadConfigFile(const std::string& path, std::ostream& out,
                                                               ProgramSettings* settings) {
    const std::string content = readFile(path);
    std::vector<YAML::Node> documents;
    try {
        documents = YAML::LoadAll(content);
    } catch (const YAML::Exception& e) {
        throw ConfigError(fmt::format("{}: not valid YAML: line {}, column {}: {}", path, e.mark.line + 1,
                                      e.mark.column + 1, e.msg));
    }
    // An empty file may yield no document at all; it is let through here and becomes a null node
    // below, which loadSourcesConfiguration refuses as empty.
    if (documents.size() > 1) throw ConfigError(fmt::format("{}: holds more than one YAML document", path));
    // Has to come before anything walks the document or prints parts of it, since both would
    // follow the aliases in full.
    if (!documents.empty()) requireModestExpansion(documents.front(), path);
    // Errors from inside this block do not name the file yet, so the handlers put the path in
    // front. Those thrown above already carry it and stay outside, or it would appear twice.
    try {
        const YAML::Node top = documents.empty() ? YAML::Node() : documents.front();
        if (settings) {
            *settings = readProgramSettings(top);
            // A folder or file named in the configuration is where the configuration stands.
            auto& tiles = settings->tiles;
            // A value containing "{z}" is kept as written, and so is an absolute path. Otherwise,
            // with the configuration at conf/a.yaml, "../maps/x" becomes conf/../maps/x and is
            // tidied to maps/x, without asking the file system.
            if (tiles && tiles->find("{z}") == std::string::npos &&
                std::filesystem::path(*tiles).is_relative())
                tiles = (std::filesystem::path(path).parent_path() / *tiles).lexically_normal().string();
            auto& aircraft = settings->aircraftDatabase;
            if (aircraft && std::filesystem::path(*aircraft).is_relative())
                aircraft =
                    (std::filesystem::path(path).parent_path() / *aircraft).lexically_normal().string();
            auto& stateDir = settings->stateDir;
            if (stateDir && std::filesystem::path(*stateDir).is_relative())
                stateDir =
                    (std::filesystem::path(path).parent_path() / *stateDir).lexically_normal().string();
        }
        return loadSourcesConfiguration(top, out);
    } catch (const ConfigError& e) {
        throw ConfigError(fmt::format("{}: {}", path, e.what()));
    } catch (const YAML::Exception& e) {
        throw ConfigError(fmt::format("{}: {}", path, e.msg));
    }
}

// Understands four forms after the program's name: a YAML file, a serial port alone, an address
// with a TCP port, and a serial port with "-b" and a baud rate. `settings` is only filled for a
// file. Other arguments give no value and print nothing, whereas a rejected entry of a file gives
// no value after its details were printed.
std::optional<std::vector<SourceConfiguration>> loadConfig(const std::vector<std::string>& argv,
                                                           std::ostream& out, ProgramSettings* settings) {
    const std::size_t n = argv.empty() ? 0 : argv.size() - 1;
    SourceConfiguration configuration;
    if (n == 1) {
        const std::string& arg = argv[1];
        // The ending alone decides, and upper and lower case differ: an argument without one of
        // these two endings is taken as a serial port at 115200 baud, even if a file of that name
        // exists.
        if (endsWith(arg, ".yaml") || endsWith(arg, ".yml")) {
            try {
                return loadConfigFile(arg, out, settings);
            } catch (const ConfigError& e) {
                throw ConfigError(std::string("Could not load config file: ") + e.what());
            }
        }
        configuration = SerialConfiguration{arg, 115200};
    } else if (n == 2) {
        configuration = TcpConfiguration{argv[1], wholeNumberArgument(argv[2], "TCP port")};
    } else if (n == 3 && argv[2] == "-b") {
        configuration = SerialConfiguration{argv[1], wholeNumberArgument(argv[3], "Baud rate")};
    } else {
        return std::nullopt;
    }
    // Reached only by the forms given directly on the command line, as a file has returned above.
    printConfig(configuration, out);
    return std::vector<SourceConfiguration>{configuration};
}

}  // namespace tarvelo
