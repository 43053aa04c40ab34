#pragma once
// What one line source connects to. Plain values, as the command line, the YAML file and the
// launcher window produce them.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvelo {

struct SerialConfiguration {
    std::string port;
    long long baudrate = 115200;
    bool operator==(const SerialConfiguration&) const = default;
};

struct TcpConfiguration {
    // Keep-alive finds a peer that is gone; this limit is for one that is there and has stopped
    // serving. It is long enough that a quiet spell of a small receiver costs no reconnection, and
    // since the reconnection after it is immediate, reaching it loses nothing either.
    static constexpr long long kDefaultIdleTimeout = 60;
    static constexpr long long kMaxIdleTimeout = 86'400;

    std::string ip;
    long long port = 0;
    // Seconds without data after which the connection is made again; 0 for no limit.
    long long idleTimeout = kDefaultIdleTimeout;
    bool operator==(const TcpConfiguration&) const = default;
};

struct PipeConfiguration {
    std::string filepath;
    bool operator==(const PipeConfiguration&) const = default;
};

struct MqttConfiguration {
    std::string broker;
    long long port = 1883;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::vector<std::string> topics;
    bool websocket = false;
    bool tls = false;
    bool operator==(const MqttConfiguration&) const = default;
};

using SourceConfiguration =
    std::variant<SerialConfiguration, TcpConfiguration, PipeConfiguration, MqttConfiguration>;

}  // namespace tarvelo
