#include "support/lan_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvelo {

namespace {

// Any globally routable address serves: only the route to it is looked up.
constexpr const char* kRouteTarget = "8.8.8.8";
constexpr std::uint16_t kRoutePort = 80;

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::optional<std::string> lanIpVia(const std::string& target, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1) return std::nullopt;

    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) return std::nullopt;
    // Connecting a datagram socket sends nothing; it only makes the system choose the route and
    // the local address for it.
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    // Without a usable route the system may leave the address unset; that is no address to show.
    if (local.sin_addr.s_addr == htonl(INADDR_ANY)) return std::nullopt;
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> lanIp() {
    return lanIpVia(kRouteTarget, kRoutePort);
}

}  // namespace tarvelo
