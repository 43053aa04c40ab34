#pragma once
// A real HTTP and WebSocket client for the web tests, from a chosen local address (127.0.0.1 for
// this machine, 127.0.0.2 to stand for a remote browser). Every call has a time-out, so a server
// that hangs fails the test instead of blocking it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo::test {

struct ClientResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // as received (possibly gzip)
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // The body with the content encoding undone.
    std::string text() const;
};

struct RequestSpec {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;  // Host is added unless given
    std::string body;
    std::string from = "127.0.0.1";
};

ClientResponse httpRequest(std::uint16_t port, const RequestSpec& request);
inline ClientResponse httpGet(std::uint16_t port, const std::string& target,
                              const std::string& from = "127.0.0.1") {
    RequestSpec s;
    s.target = target;
    s.from = from;
    return httpRequest(port, s);
}
// Sends raw bytes and returns everything the server sends until it closes (or the time-out).
std::string rawExchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds timeout);

class WsClient {
  public:
    WsClient(std::uint16_t port, const std::string& target, const std::string& from = "127.0.0.1");
    ~WsClient();
    void sendText(const std::string& text);
    void sendBinary(const std::string& data);
    // The next message, or nothing when none arrives within the time-out or the socket closed.
    std::optional<std::string> receive(std::chrono::milliseconds timeout);
    void close();  // the closing handshake from this side
    // Whether the server closed the connection within the time-out (messages before are skipped).
    bool waitClosedByServer(std::chrono::milliseconds timeout);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelo::test
