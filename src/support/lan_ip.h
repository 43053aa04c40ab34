#pragma once
// The address under which other computers of the local network reach this one.

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelo {

// The IPv4 address of the interface that routes to the internet, as dotted decimal text, or
// nullopt without a network or route. Nothing is sent: a UDP socket is only "connected".
std::optional<std::string> lanIp();

// The same lookup towards `target` (dotted decimal IPv4) and `port`.
std::optional<std::string> lanIpVia(const std::string& target, std::uint16_t port);

}  // namespace tarvelo
