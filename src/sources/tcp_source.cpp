/*
 * Reads lines from a TCP server on the source's own thread, connecting again after each loss. An
 * attempt resolves the host, tries its addresses in turn, then reads until the stream ends or
 * fails. The reader and a stopping thread share the socket, a stop mark and an event descriptor:
 * the lock guards the first two, and the event descriptor wakes a poll that the socket alone would
 * not. The event descriptor has to exist before the thread starts and may be closed only after it
 * has been joined.
 */
#include "sources/tcp_source.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "sources/line_framer.h"
#include "sources/line_text.h"
#include "support/log.h"

namespace tarvelo {

namespace {

class SourceFailure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string errnoText(int err) {
    return std::strerror(err);
}

// Owns the list from getaddrinfo. The connect loop reads its addresses straight from the list, so
// this object has to outlive that loop.
class AddrInfo {
  public:
    AddrInfo(const std::string& host, long long port) {
        addrinfo hints{};
        // AF_UNSPEC asks for IPv4 and IPv6 addresses alike.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        const std::string service = std::to_string(port);
        int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list_);
        // EAI_SYSTEM only says that the reason is in errno; the other codes have their own texts.
        if (rc != 0) throw SourceFailure(rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc));
    }
    ~AddrInfo() {
        if (list_) freeaddrinfo(list_);
    }
    AddrInfo(const AddrInfo&) = delete;
    AddrInfo& operator=(const AddrInfo&) = delete;
    const addrinfo* get() const { return list_; }

  private:
    addrinfo* list_ = nullptr;
};

}  // namespace

// A full queue holds the reader, so unread bytes pile up in the socket and TCP flow control slows
// the sender.
TcpSource::TcpSource(TcpConfiguration config, RunningFlag& running, LineQueue& queueReceive,
                     const Clock& clock)
    : ThreadedSource(config, running, queueReceive, "TCP " + config.ip + ":" + std::to_string(config.port),
                     WhenQueueFull::Wait, "TCP queue full, dropping line", clock),
      cfg_(std::move(config)) {}

// endThread is called here and not left to a base destructor, where this class's wakeReader would
// no longer be reached. The event descriptor is closed last because both the waking thread and the
// reader use it until the join.
TcpSource::~TcpSource() {
    endThread();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TcpSource::logStarted() {
    eventLog().info("QuorvaneProvider tcp started on %s @ %d", cfg_.ip, cfg_.port);
}

void TcpSource::prepareThread() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void TcpSource::stop() {
    wakeReader();
    // A reader that waits for room in the queue looks at the running flag again.
    queueReceive.wake();
}

// stopped_ covers a stop that falls between creating a socket and publishing it in sock_:
// connectSocket checks it under the same lock. The event is never read back, so wakeFd_ stays
// readable and every later poll returns at once.
void TcpSource::wakeReader() {
    std::lock_guard lk(sockLock_);
    stopped_ = true;
    // Only shut down here: the reader closes the descriptor itself, so it can never be closed twice or
    // reused by another open while the reader still polls it.
    if (sock_ >= 0) ::shutdown(sock_, SHUT_RDWR);
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    }
}

// Clearing sock_ under the lock keeps wakeReader from shutting down a descriptor number that has
// since been given to something else. A second call does nothing.
void TcpSource::closeSocket() {
    std::lock_guard lk(sockLock_);
    if (sock_ >= 0) {
        ::close(sock_);
        sock_ = -1;
    }
}

// Returns a connected, non-blocking socket that is also held in sock_, so the caller closes it
// through closeSocket. Each address gets its own time-out: two that never answer take about 10 s
// together. If none connects, the last failure is thrown.
int TcpSource::connectSocket() {
    AddrInfo addrs(cfg_.ip, cfg_.port);
    std::string lastFailure = "no address to connect to";
    for (const addrinfo* ai = addrs.get(); ai && keepRunning(); ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastFailure = errnoText(errno);
            continue;
        }
        {
            // Published before connecting, so that stop can reach an attempt that hangs.
            std::lock_guard lk(sockLock_);
            // This socket is not in sock_ yet, so closeSocket would miss it and it is closed
            // directly.
            if (stopped_) {
                ::close(fd);
                break;
            }
            sock_ = fd;
        }
        int err = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) < 0) {
            err = errno;
            // A non-blocking connect normally ends up here; the result comes later, when the
            // socket turns writable.
            if (err == EINPROGRESS) {
                pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
                int rc;
                do {
                    rc = ::poll(fds, 2, static_cast<int>(kConnectTimeout.count()));
                } while (rc < 0 && errno == EINTR);
                if (rc == 0) {
                    err = ETIMEDOUT;
                } else if (rc < 0) {
                    // The wake-up is looked at before the socket, so a stop wins even if the
                    // connection was made at the same moment.
                    err = errno;
                } else if (fds[1].revents) {
                    err = ECANCELED;
                } else {
                    socklen_t len = sizeof err;
                    // Writable only means that the attempt is over. SO_ERROR tells how: 0 for
                    // connected, otherwise the error number.
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
                }
            }
        }
        if (err == 0) return fd;
        closeSocket();
        lastFailure = err == ETIMEDOUT ? "timed out" : errnoText(err);
    }
    throw SourceFailure(lastFailure);
}

void TcpSource::readLines(int fd) {
    LineFramer framer(LineEnds::LfCrLfOrCr);
    // A line that does not decode costs only itself: the connection and what follows it stay.
    auto onLine = [&](std::string_view raw) {
        if (auto bad = utf8Error(raw)) {
            eventLog().error("Parser error on line, skipping: %s", *bad);
            return;
        }
        queueLine(raw);
    };
    auto onOverlong = [&] { reportOverlong(); };

    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int rc = ::poll(fds, 2, static_cast<int>(kReadTimeout.count()));
        if (rc < 0) {
            if (errno == EINTR) continue;
            throw SourceFailure(errnoText(errno));
        }
        // Five seconds without a byte count as a lost connection, even if the peer never closed
        // it.
        if (rc == 0) throw SourceFailure("timed out");
        // A stop shuts the socket down as well, so the read below sees the end at once.
        ssize_t n = ::recv(fd, buf_.data(), buf_.size(), 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                // The wake-up can end the poll while the socket has nothing to read. Without this
                // return the loop would spin, as the event stays readable.
                if (fds[1].revents) return;
                continue;
            }
            throw SourceFailure(errnoText(errno));
        }
        if (n == 0) {
            std::string rest;
            // The last line may lack its line end when the peer closes, so what the framer still
            // holds is handed on as a line.
            if (framer.takePartial(rest)) {
                stampSuccess();
                onLine(rest);
            }
            return;
        }
        stampSuccess();
        framer.feed(buf_.data(), static_cast<std::size_t>(n), onLine, onOverlong);
    }
}

void TcpSource::readerLoop() {
    buf_.resize(64 * 1024);
    while (keepRunning()) {
        std::string failure;
        try {
            int fd = connectSocket();
            log_.up();
            readLines(fd);
            // Reached only when readLines returns normally; a time-out or socket error goes to the
            // handler with its own text.
            failure = "connection closed by the other side";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Closed before the pause, so no dead connection is held while waiting.
        closeSocket();
        if (quitting()) break;
        log_.down(failure);
        pause(kRetryPause);
    }
    closeSocket();
}

}  // namespace tarvelo
