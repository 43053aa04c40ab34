/*
 * Reads a serial device on the source's reader thread and passes its bytes to the shared line
 * reader, from which good lines go to the queue. Each attempt in readerLoop builds a new Port,
 * which hides whether the serial library or a plain terminal descriptor serves the device.
 * Failures travel as exceptions to readerLoop, which logs them, pauses and opens the port again.
 * Waiting is done with poll on the descriptor, so reads themselves do not block.
 */
#include "sources/serial_source.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/errors.h"
#include "support/log.h"

namespace tarvelo {

namespace {

// SP_ERR_FAIL stands for a system error, so its text must be fetched before another call can
// change it. The library allocates that message; it is copied, then freed.
std::string spError(sp_return rc) {
    if (rc == SP_ERR_FAIL) {
        char* msg = sp_last_error_message();
        std::string text = msg ? msg : "serial port failure";
        sp_free_error_message(msg);
        return text;
    }
    switch (rc) {
        case SP_ERR_ARG:
            return "invalid serial port or setting";
        case SP_ERR_MEM:
            return "out of memory";
        case SP_ERR_SUPP:
            return "not supported by this serial port";
        default:
            return "serial port failure";
    }
}

void check(sp_return rc) {
    if (rc < 0) throw SourceError(spError(rc));
}

// Needed only for plain terminals, as termios takes B constants rather than numbers. Ports opened
// through the library get the configured number itself.
speed_t speedFor(long long baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 500000:
            return B500000;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        case 2000000:
            return B2000000;
        case 3000000:
            return B3000000;
        case 4000000:
            return B4000000;
        default:
            throw SourceError("unsupported baud rate " + std::to_string(baud));
    }
}

// Owns an open port; closes it on every way out. The serial library opens the ports it knows
// (hardware and USB ports); terminal devices it does not list, such as pseudo-terminals that bridge
// a receiver over the network, are opened as plain terminals in raw mode.
class Port {
  public:
    Port(const std::string& name, long long baudrate) {
        sp_return rc = sp_get_port_by_name(name.c_str(), &port_);
        // This code is taken to mean a device the library does not know. port_ stays null from
        // here on, which is how read() and the destructor tell the two kinds apart.
        if (rc == SP_ERR_ARG) {
            port_ = nullptr;
            openTerminal(name, baudrate);
            return;
        }
        check(rc);
        check(sp_open(port_, SP_MODE_READ));
        open_ = true;
        check(sp_set_baudrate(port_, static_cast<int>(baudrate)));
        // The descriptor still belongs to the library, so ownFd_ stays false and sp_close is what
        // closes it.
        check(sp_get_port_handle(port_, &fd_));
    }
    ~Port() {
        if (open_) sp_close(port_);
        if (port_) sp_free_port(port_);
        if (ownFd_ && fd_ >= 0) ::close(fd_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    int fd() const { return fd_; }

    // Bytes read without waiting; 0 when none are there.
    ssize_t read(char* buf, std::size_t n) {
        if (port_) {
            int got = sp_nonblocking_read(port_, buf, n);
            if (got < 0) throw SourceError(spError(static_cast<sp_return>(got)));
            return got;
        }
        ssize_t got = ::read(fd_, buf, n);
        if (got < 0) {
            // Nothing to read yet, or a signal came first: both count as no bytes, not as a
            // failure.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
            throw SourceError(std::strerror(errno));
        }
        return got;
    }

  private:
    void openTerminal(const std::string& name, long long baudrate) {
        // O_NOCTTY keeps the device from becoming the process's controlling terminal; O_NONBLOCK
        // keeps the open from waiting for a carrier and later reads from waiting for data.
        fd_ = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw SourceError(std::strerror(errno));
        ownFd_ = true;
        termios t{};
        if (tcgetattr(fd_, &t) != 0) throw SourceError(std::strerror(errno));
        // Raw mode turns off echo, line editing and the translation of CR and LF, so the bytes
        // arrive as sent. CLOCAL then ignores the modem control lines and CREAD enables receiving.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        speed_t speed = speedFor(baudrate);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) throw SourceError(std::strerror(errno));
    }

    sp_port* port_ = nullptr;
    bool open_ = false;
    bool ownFd_ = false;
    int fd_ = -1;
};

}  // namespace

// The base is initialised before cfg_ and takes its own copy of config, so moving from config
// afterwards is fine.
SerialSource::SerialSource(SerialConfiguration config, RunningFlag& running, LineQueue& queueReceive,
                           const Clock& clock)
    : ThreadedSource(config, running, queueReceive,
                     "Serial " + config.port + " @ " + std::to_string(config.baudrate), WhenQueueFull::Drop,
                     "Serial queue full, dropping line", clock),
      cfg_(std::move(config)) {}

SerialSource::~SerialSource() {
    // The reader uses cfg_ and buf_, so it must end before they go. No wakeReader is overridden
    // here: an idle reader notices the stop when its 100 ms poll runs out.
    endThread();
}

void SerialSource::logStarted() {
    eventLog().info("QuorvaneProvider serial started on %s @ %d", cfg_.port, cfg_.baudrate);
}

void SerialSource::readerLoop() {
    buf_.resize(4096);
    while (keepRunning()) {
        std::string failure;
        try {
            // Lives inside the try block, so the device is closed before the retry pause begins.
            Port port(cfg_.port, cfg_.baudrate);
            log_.up();
            // Starts each connection afresh, so that the beginning of a line from before a failure
            // is not joined to bytes received after it.
            reader_.reset();
            while (keepRunning()) {
                // Short waits so a stop is noticed quickly; the pause that hands on an unfinished
                // line is measured apart.
                pollfd p{port.fd(), POLLIN, 0};
                int rc = ::poll(&p, 1, 100);
                if (rc < 0 && errno != EINTR) throw SourceError(std::strerror(errno));
                if (rc > 0) {
                    // Read first even on a hang-up, so the failure carries the system's own words.
                    ssize_t n = port.read(buf_.data(), buf_.size());
                    // Zero bytes alone only mean that nothing was there; together with an error or
                    // hang-up flag they mean the device is gone. Without this check poll would
                    // keep returning at once and the loop would spin.
                    if (n == 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                        throw SourceError("device disconnected");
                    if (n > 0) {
                        stampSuccess();
                        reader_.feed(buf_.data(), static_cast<std::size_t>(n));
                    }
                }
                // Called on every round, also when poll timed out, because a line that stalls
                // brings no further bytes to trigger it.
                reader_.handOnStalePartial();
            }
            // Reached only when the source is stopped, so the connection is logged as closed
            // rather than lost and no retry follows.
            log_.closed();
            break;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Covers a failure that coincides with destruction: no loss is logged. If only the running
        // flag was cleared, the loss is logged, pause returns at once and the loop ends.
        if (quitting()) break;
        log_.down(failure);
        pause(kRetryPause);
    }
}

}  // namespace tarvelo
