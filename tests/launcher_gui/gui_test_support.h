#pragma once
// Shared helpers of the launcher tests: event-loop waits and loopback ports.

#include <QCoreApplication>
#include <QTest>

#include <boost/asio.hpp>

#include <functional>

namespace tarvelo::test {

// Runs the event loop until `pred` holds or the (generous) limit passes.
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 20000) {
    return QTest::qWaitFor(pred, timeoutMs);
}

// A port that was free on 127.0.0.1 a moment ago.
inline int freeLoopbackPort() {
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    ip::tcp::acceptor a(io, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// Another program holding a port: a plain listener on 127.0.0.1.
class PortHolder {
  public:
    PortHolder()
        : acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}
    int port() const { return acceptor_.local_endpoint().port(); }

  private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace tarvelo::test
