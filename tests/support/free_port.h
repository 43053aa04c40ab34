#pragma once
// A port no one listens on, for a server a test starts. Below the kernel's range of ephemeral
// ports (32768 and up on Linux): a port from that range, as binding port 0 gives, can be taken as
// the source port of any outgoing connection on the machine between this check and the server's
// bind, which made tests that run side by side fail now and then.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

namespace tarvelo::testing {

inline bool portIsFree(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

inline int freePort() {
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> below(20000, 31999);
    for (int i = 0; i < 200; ++i)
        if (const int port = below(random); portIsFree(port)) return port;
    throw std::runtime_error("no free port below 32000");
}

}  // namespace tarvelo::testing
