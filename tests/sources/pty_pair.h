#pragma once
// A pair of pseudo-terminals made by socat, standing for a receiver on a serial line: a test writes
// into one end and the program's serial source reads the other. Ending socat unplugs the
// "receiver", starting it again plugs it back in.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "source_test_support.h"

namespace tarvelo::testing {

class PtyPair {
  public:
    explicit PtyPair(const TempDir& dir) : rx_(dir / "ttyRX"), tx_(dir / "ttyTX"), log_(dir / "socat.log") {
        plugIn();
    }
    ~PtyPair() { unplug(); }
    const std::string& port() const { return rx_; }

    void plugIn() {
        socat_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"socat", "-d", "-d", "pty,raw,echo=0,link=" + rx_,
                                     "pty,raw,echo=0,link=" + tx_},
            log_);
        if (!waitUntil([&] { return access(rx_.c_str(), F_OK) == 0 && access(tx_.c_str(), F_OK) == 0; }))
            throw std::runtime_error("socat did not make the pty pair: " + readFile(log_));
        writer_ = ::open(tx_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (writer_ < 0) throw std::runtime_error("cannot open " + tx_);
        termios t{};
        tcgetattr(writer_, &t);
        cfmakeraw(&t);
        tcsetattr(writer_, TCSANOW, &t);
    }
    void unplug() {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
        if (socat_) socat_->stop();
        socat_.reset();
    }
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

  private:
    std::string rx_, tx_, log_;
    std::unique_ptr<ChildProcess> socat_;
    int writer_ = -1;
};

}  // namespace tarvelo::testing
