#pragma once
// A real TCP peer for the tests of everything that reads from a receiver over TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace tarvelo::testing {

// A traffic receiver: listens on 127.0.0.1, accepts the program's TCP source and writes lines to it.
class Receiver {
  public:
    Receiver() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("bind");
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listenFd_, 4);
    }
    ~Receiver() {
        closeClient();
        if (listenFd_ >= 0) ::close(listenFd_);
    }
    int port() const { return port_; }

    bool accept(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
        closeClient();
        client_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }
    void send(const std::string& s) {
        std::size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::send(client_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send");
            off += static_cast<std::size_t>(n);
        }
    }
    void closeClient() {
        if (client_ >= 0) ::close(client_);
        client_ = -1;
    }
    // True when the source closed its end (read gives end of stream).
    bool peerClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        pollfd p{client_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
        char c;
        return ::recv(client_, &c, 1, 0) == 0;
    }
    void stopListening() {
        ::close(listenFd_);
        listenFd_ = -1;
    }

  private:
    int listenFd_ = -1;
    int client_ = -1;
    int port_ = 0;
};

}  // namespace tarvelo::testing
