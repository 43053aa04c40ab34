// The demo receiver: listens like a real traffic receiver and sends believable lines of every
// format the program decodes, so the map fills with traffic without any hardware.

#include <fmt/format.h>
#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo_traffic.h"
#include "recording_replay.h"
#include "replay_timeline.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using tarvelo::demo::DemoOptions;
using tarvelo::demo::DemoTraffic;
using tarvelo::demo::ReplayTimeline;

namespace {

// parseArgs fills this once. Each Session copies what it needs from it, and acceptLoop keeps a
// reference, so it has to live as long as the io_context runs.
struct Options {
    std::string host = "127.0.0.1";
    int port = 2000;
    DemoOptions traffic;
    double preloadSeconds = 0;  // 0: lines are made as they fall due
    int probeMs = 0;            // 0: no probe aircraft
    std::string replayPath;     // a recording to send instead of made-up traffic
    double speed = 1.0;         // how many times faster than recorded a replay runs
};

std::string linesText(std::uint64_t n) {
    return fmt::format("{} line{}", n, n == 1 ? "" : "s");
}

// A recording on its one timeline, which runs from `start`; every client joins it.
struct Replaying {
    ReplayTimeline timeline;
    std::chrono::steady_clock::time_point start;
    std::size_t skipped = 0;  // lines of the file that are not replayed

    double elapsed(std::chrono::steady_clock::time_point now) const {
        return std::chrono::duration<double>(now - start).count();
    }
};

// Traffic made before listening and sent in a loop: at benchmark rates making the lines would
// cost the sender as much CPU as the program spends taking them, on the same cores.
struct Replay {
    std::string text;               // every line with its CR LF
    // Line i spans from ends[i - 1] (0 for the first) up to ends[i]. The lines "AB" and "CDE" give
    // the text "AB\r\nCDE\r\n" and ends {4, 9}, so a run of neighbouring lines is one contiguous
    // piece of text.
    std::vector<std::size_t> ends;  // offset just past each line
    double rate = 0;                // lines per second, as made

    Replay(const DemoOptions& opt, double seconds) {
        DemoTraffic traffic(opt);
        // Whole ticks, as a live session would advance.
        const auto ticks = static_cast<long>(std::ceil(seconds * 100));
        for (long t = 0; t < ticks; ++t)
            for (const std::string& line : traffic.advance(0.01)) {
                text += line;
                text += "\r\n";
                ends.push_back(text.size());
            }
        // Divides by the time really simulated, not by `seconds`, which may have been rounded up:
        // 300 lines in 250 ticks give 300 / 2.5 = 120 lines/s. The caller builds a Replay only for
        // a positive time, so there is at least one tick.
        rate = static_cast<double>(ends.size()) / (static_cast<double>(ticks) / 100);
    }
};

void printUsage() {
    std::puts(
        "Usage: demo_receiver [--host ADDRESS] [--port N] [--seed N] [--objects N] [--rate LINES_PER_S]\n"
        "                     [--lat DEG] [--lon DEG] [--radius-km KM] [--stations N] [--via-stations]\n"
        "                     [--preload SECONDS] [--probe-ms MS]\n"
        "       demo_receiver [--host ADDRESS] [--port N] --replay FILE [--speed N]\n"
        "\n"
        "Sends ADS-B, UAT, FLARM, ADS-L and Remote ID lines and ground-station JSON reports to every\n"
        "client, as a receiver on a TCP port does. The same seed gives every client the same traffic.\n"
        "  --host       address to listen on (default 127.0.0.1)\n"
        "  --port       TCP port (default 2000; 0 picks a free one)\n"
        "  --seed       traffic seed (default 1)\n"
        "  --objects    number of objects (default 35)\n"
        "  --rate       lines per second in all (default: each object about once a second)\n"
        "  --lat/--lon  centre of the traffic (default 52.3667, 9.7167)\n"
        "  --radius-km  how far the traffic roams from the centre (default 40)\n"
        "  --stations   ground stations among the objects (default: one per ten objects, at most 3)\n"
        "  --via-stations  all traffic arrives in the stations' JSON reports, the stations taking turns\n"
        "  --preload    make SECONDS of traffic before listening and send it in a loop (benchmarks:\n"
        "               the sender then costs next to nothing; objects jump back at each loop)\n"
        "  --probe-ms   every MS ms also send a probe aircraft (ICAO C0FFEE, callsign P<n>) and print\n"
        "               \"probe <n> <CLOCK_MONOTONIC ns>\" when its line is handed to the socket\n"
        "  --replay     send the lines of a recording made with the program's --record FILE instead,\n"
        "               in the order and at the pace they arrived, on one timeline from the start of the\n"
        "               demo receiver that a client joins where it stands; lines that fall due while no\n"
        "               client is connected are held for the next one (the last 30 s, at most 10000\n"
        "               lines); a line that is not a recorded line (cut off by a crash) is skipped\n"
        "  --speed      replay N times faster than recorded (default 1)");
}

// Returns nullopt when help is asked for and throws on bad input. The std::sto* functions also
// throw exceptions derived from std::exception, so main reports a malformed number in the same way
// as an unknown option.
std::optional<Options> parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves `i` onto it, so the loop's own ++i then
        // steps past it: for "--port 3000" at i = 1, `i` becomes 2 here and 3 on the next round.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") return std::nullopt;
        if (a == "--host")
            o.host = value();
        else if (a == "--port")
            o.port = std::stoi(value());
        else if (a == "--seed")
            o.traffic.seed = std::stoull(value());
        else if (a == "--objects")
            o.traffic.objects = std::stoi(value());
        else if (a == "--rate")
            o.traffic.rate = std::stod(value());
        else if (a == "--lat")
            o.traffic.centreLat = std::stod(value());
        else if (a == "--lon")
            o.traffic.centreLon = std::stod(value());
        else if (a == "--radius-km")
            o.traffic.radiusKm = std::stod(value());
        else if (a == "--stations")
            o.traffic.stations = std::stoi(value());
        else if (a == "--via-stations")
            o.traffic.viaStations = true;
        else if (a == "--preload")
            o.preloadSeconds = std::stod(value());
        else if (a == "--probe-ms")
            o.probeMs = std::stoi(value());
        else if (a == "--replay")
            o.replayPath = value();
        else if (a == "--speed")
            o.speed = std::stod(value());
        else
            throw std::invalid_argument("unknown option " + a);
    }
    // 0 is allowed and lets the system choose. The upper limit keeps main's cast to unsigned short
    // from cutting the number.
    if (o.port < 0 || o.port > 65535) throw std::invalid_argument("--port must be from 0 to 65535");
    if (o.traffic.objects < 0) throw std::invalid_argument("--objects must not be negative");
    if (o.traffic.rate < 0) throw std::invalid_argument("--rate must not be negative");
    if (o.traffic.stations < 0) throw std::invalid_argument("--stations must not be negative");
    if (o.preloadSeconds < 0 || o.preloadSeconds > 600)
        throw std::invalid_argument("--preload must be from 0 to 600 seconds");
    if (o.probeMs < 0) throw std::invalid_argument("--probe-ms must not be negative");
    // Written as a negated comparison so that NaN, which std::stod accepts, is refused too.
    // Infinity needs the second test.
    if (!(o.speed > 0) || !std::isfinite(o.speed)) throw std::invalid_argument("--speed must be above 0");
    // onTick serves a recording before a preloaded replay, so preloaded text would never be sent
    // beside one.
    if (!o.replayPath.empty() && (o.preloadSeconds > 0 || o.probeMs > 0))
        throw std::invalid_argument("--replay sends the recording alone: no --preload or --probe-ms");
    return o;
}

// One client: its own traffic from the seed (or the shared pre-made traffic, or the recording's
// timeline), sent as it falls due on the wall clock.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, const Options& opt, std::shared_ptr<const Replay> replay,
            std::shared_ptr<Replaying> replaying)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          traffic_(opt.traffic),
          replay_(std::move(replay)),
          replaying_(std::move(replaying)),
          centreLat_(opt.traffic.centreLat),
          centreLon_(opt.traffic.centreLon),
          probeEvery_(opt.probeMs / 1000.0),
          tick_(opt.traffic.rate > 0 || replay_ || replaying_ ? std::chrono::milliseconds(10)
                                                              : std::chrono::milliseconds(50)) {}

    void start() {
        boost::system::error_code ec;
        peer_ = fmt::format("{}", socket_.remote_endpoint(ec).address().to_string());
        socket_.set_option(tcp::no_delay(true), ec);
        last_ = std::chrono::steady_clock::now();
        std::printf("client %s connected\n", peer_.c_str());
        if (replaying_) {
            joinTimeline(last_);
            watchForClose();
        }
        std::fflush(stdout);
        schedule();
    }

  private:
    static constexpr std::size_t kMaxBacklog = 8 * 1024 * 1024;
    // Recorded lines handed to the socket at a time; the rest of a held stretch follows each write.
    static constexpr std::size_t kRecordingWrite = 256 * 1024;

    // The handler holds a shared_ptr, so a waiting timer keeps the session alive. A cancelled wait
    // arrives with an error and ends the chain of ticks.
    void schedule() {
        timer_.expires_after(tick_);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->onTick();
        });
    }

    bool backlogFull() const { return pending_.size() + outbox_.size() > kMaxBacklog; }

    // A replay's client never sends anything; reading is how its leaving is seen at once, rather
    // than at the next write, so that lines due after it left are held for the next client instead.
    // (A client that only shuts down its sending side is taken to have left too.)
    void watchForClose() {
        socket_.async_read_some(asio::buffer(discard_),
                                [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                    if (ec) return self->close();
                                    self->watchForClose();
                                });
    }

    void joinTimeline(std::chrono::steady_clock::time_point now) {
        ReplayTimeline& timeline = replaying_->timeline;
        const std::uint64_t letGoBefore = timeline.letGo();
        const double elapsed = replaying_->elapsed(now);
        next_ = timeline.join(elapsed);
        queuedUpTo_ = writtenUpTo_ = next_;
        const std::size_t held = timeline.dueAt(elapsed) - next_;
        if (held > 0)
            std::printf("client %s: first the %s that fell due while no client was connected\n",
                        peer_.c_str(), linesText(held).c_str());
        if (timeline.letGo() > letGoBefore)
            std::printf("client %s: %s that fell due while no client was connected were not held for it\n",
                        peer_.c_str(), linesText(timeline.letGo() - letGoBefore).c_str());
    }

    void onTick() {
        if (closed_) return;
        const auto now = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        // A client that cannot keep up loses lines, as it would with a real receiver. (A recording's
        // lines are taken in flush(), which also tops up after each write.)
        if (replay_) {
            sendReplay(dt);
        } else if (!replaying_) {
            for (std::string& line : traffic_.advance(dt)) {
                if (backlogFull()) {
                    ++dropped_;
                    continue;
                }
                outbox_ += line;
                outbox_ += "\r\n";
                ++sent_;
            }
        }
        if (probeEvery_ > 0) {
            sinceProbe_ += dt;
            if (sinceProbe_ >= probeEvery_) {
                sinceProbe_ = 0;
                outbox_ += tarvelo::demo::probeLine(++probeSeq_, centreLat_, centreLon_);
                outbox_ += "\r\n";
                outboxProbes_.push_back(probeSeq_);
            }
        }
        flush();
        schedule();
    }

    // The lines due since the last tick, straight from the replay text (wrapping at its end).
    void sendReplay(double dt) {
        // The fraction of a line is carried over to the next tick. At 250 lines/s and 10 ms ticks,
        // 2.5 are owed: 2 go out and 0.5 stays, then 3.0 are owed and 3 go out.
        owed_ += replay_->rate * dt;
        auto n = static_cast<std::size_t>(owed_);
        owed_ -= static_cast<double>(n);
        const std::size_t total = replay_->ends.size();
        // An empty replay has no end to look up, and the modulo below would divide by zero.
        if (total == 0) return;
        while (n > 0) {
            if (backlogFull()) {
                // The rest of this tick's lines count as dropped, but cursor_ stays, so sending
                // resumes at the line where it stopped.
                dropped_ += n;
                return;
            }
            // Stops at the end of the text, and the loop takes the remainder from the start. With
            // 10 lines, cursor_ at 8 and n = 5, the first pass sends 2 and wraps to 0, the second
            // sends 3 and leaves cursor_ at 3.
            const std::size_t take = std::min(n, total - cursor_);
            const std::size_t from = cursor_ == 0 ? 0 : replay_->ends[cursor_ - 1];
            const std::size_t to = replay_->ends[cursor_ + take - 1];
            outbox_.append(replay_->text, from, to - from);
            sent_ += take;
            n -= take;
            cursor_ = (cursor_ + take) % total;
        }
    }

    // The recorded lines due by now that this client has not been handed, a write's worth at a
    // time. Never dropped: a client that falls behind gets them later. A replay that has run out
    // keeps the connection open, as a receiver with nothing to report does.
    void takeRecordedLines() {
        const auto& lines = replaying_->timeline.lines();
        const std::size_t due =
            replaying_->timeline.dueAt(replaying_->elapsed(std::chrono::steady_clock::now()));
        while (next_ < due && outbox_.size() < kRecordingWrite) {
            outbox_ += lines[next_].text;
            outbox_ += "\r\n";
            ++next_;
        }
        queuedUpTo_ = next_;
    }

    // What a write took from the recording is handed over once the write is done.
    void recordingWritten() {
        const std::size_t before = writtenUpTo_;
        writtenUpTo_ = pendingUpTo_;
        sent_ += writtenUpTo_ - before;
        replaying_->timeline.delivered(writtenUpTo_);
        const std::size_t total = replaying_->timeline.lines().size();
        if (before < total && writtenUpTo_ == total) {
            std::printf("client %s: replay finished after %llu lines to this client\n", peer_.c_str(),
                        static_cast<unsigned long long>(sent_));
            std::fflush(stdout);
        }
    }

    void flush() {
        if (writing_ || closed_) return;
        if (replaying_) takeRecordedLines();
        if (outbox_.empty()) return;
        writing_ = true;
        pending_.swap(outbox_);
        outbox_.clear();
        pendingUpTo_ = queuedUpTo_;
        if (!outboxProbes_.empty()) {
            // Stamped as the write is handed over: the line is on its way from here on.
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const long long ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
            for (unsigned seq : outboxProbes_) std::printf("probe %u %lld\n", seq, ns);
            std::fflush(stdout);
            outboxProbes_.clear();
        }
        asio::async_write(socket_, asio::buffer(pending_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              self->writing_ = false;
                              self->pending_.clear();
                              if (ec) return self->close();
                              if (self->replaying_) self->recordingWritten();
                              self->flush();
                          });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        // Lines of a write that did not finish count as not handed over: the next client gets them.
        if (replaying_) replaying_->timeline.leave();
        timer_.cancel();
        boost::system::error_code ec;
        socket_.close(ec);
        std::printf("client %s disconnected after %llu lines (%llu dropped)\n", peer_.c_str(),
                    static_cast<unsigned long long>(sent_), static_cast<unsigned long long>(dropped_));
        std::fflush(stdout);
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    DemoTraffic traffic_;
    std::shared_ptr<const Replay> replay_;
    std::shared_ptr<Replaying> replaying_;
    // Lines of the recording: [writtenUpTo_, pendingUpTo_) are being written, up to queuedUpTo_ in
    // the outbox, next_ the first not taken yet.
    std::size_t next_ = 0, queuedUpTo_ = 0, pendingUpTo_ = 0, writtenUpTo_ = 0;
    std::array<char, 4096> discard_{};
    double centreLat_, centreLon_;
    double probeEvery_;  // seconds; 0: no probe
    double sinceProbe_ = 0;
    unsigned probeSeq_ = 0;
    std::vector<unsigned> outboxProbes_;
    std::size_t cursor_ = 0;
    double owed_ = 0;
    std::chrono::steady_clock::duration tick_;
    std::chrono::steady_clock::time_point last_;
    // outbox_ collects new lines while pending_ is being written.
    std::string outbox_, pending_, peer_;
    bool writing_ = false, closed_ = false;
    // Counted when a line is queued or discarded. Probe lines are in neither count.
    unsigned long long sent_ = 0, dropped_ = 0;
};

void acceptLoop(tcp::acceptor& acceptor, const Options& opt, const std::shared_ptr<const Replay>& replay,
                const std::shared_ptr<Replaying>& replaying) {
    acceptor.async_accept(
        [&acceptor, &opt, replay, replaying](boost::system::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) std::make_shared<Session>(std::move(socket), opt, replay, replaying)->start();
            acceptLoop(acceptor, opt, replay, replaying);
        });
}

// Reads the recording, with a warning for each of the first lines that are skipped.
tarvelo::demo::Recording readRecording(const std::string& path) {
    tarvelo::demo::Recording recording = tarvelo::demo::loadRecording(path);
    for (const auto& skipped : recording.firstSkipped)
        std::fprintf(stderr, "Warning: %s:%zu: %s; skipped\n", path.c_str(), skipped.number,
                     skipped.reason.c_str());
    if (recording.skipped > recording.firstSkipped.size())
        std::fprintf(stderr, "Warning: %s: %s more skipped\n", path.c_str(),
                     linesText(recording.skipped - recording.firstSkipped.size()).c_str());
    return recording;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = parseArgs(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 2;
    }
    if (!options) {
        printUsage();
        return 0;
    }

    std::shared_ptr<Replaying> replaying;
    if (!options->replayPath.empty()) {
        try {
            auto recording = readRecording(options->replayPath);
            replaying = std::make_shared<Replaying>(
                Replaying{ReplayTimeline(std::move(recording.lines), options->speed, ReplayTimeline::Hold{}),
                          {},
                          recording.skipped});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Error: %s\n", e.what());
            return 1;
        }
    }

    asio::io_context io;
    tcp::acceptor acceptor(io);
    try {
        const tcp::endpoint ep(asio::ip::make_address(options->host),
                               static_cast<unsigned short>(options->port));
        acceptor.open(ep.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: cannot listen on %s:%d: %s\n", options->host.c_str(), options->port,
                     e.what());
        return 1;
    }
    const int port = acceptor.local_endpoint().port();
    const DemoTraffic preview(options->traffic);
    std::shared_ptr<const Replay> replay;
    if (options->preloadSeconds > 0)
        replay = std::make_shared<Replay>(options->traffic, options->preloadSeconds);
    const double rate = replay                      ? replay->rate
                        : options->traffic.rate > 0 ? options->traffic.rate
                                                    : preview.objectCount() * 1.2;
    asio::steady_timer finished(io);
    if (replaying) {
        const auto& lines = replaying->timeline.lines();
        const double recorded = lines.empty() ? 0.0 : lines.back().offset;
        const std::string skipped =
            replaying->skipped > 0 ? ", " + linesText(replaying->skipped) + " skipped" : "";
        std::printf(
            "Demo receiver listening on %s:%d (replaying %zu lines of %s, %.1f s at %g times the pace%s)\n",
            options->host.c_str(), port, lines.size(), options->replayPath.c_str(), recorded, options->speed,
            skipped.c_str());
        // The timeline runs from here, whoever is connected.
        replaying->start = std::chrono::steady_clock::now();
        // (A recording that spans decades, or a slow replay of it, must not overflow the clock.)
        const double span = std::min(replaying->timeline.span(), 1e9);
        finished.expires_at(replaying->start +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(span)));
        finished.async_wait([&](boost::system::error_code ec) {
            if (ec) return;
            std::printf("replay finished after %s (%s of %s skipped); connections stay open\n",
                        linesText(replaying->timeline.lines().size()).c_str(),
                        linesText(replaying->skipped).c_str(), options->replayPath.c_str());
            std::fflush(stdout);
        });
    } else {
        std::printf("Demo receiver listening on %s:%d (seed %llu, %d objects, about %.0f lines/s)\n",
                    options->host.c_str(), port, static_cast<unsigned long long>(options->traffic.seed),
                    preview.objectCount(), rate);
    }
    std::printf("Point the map at it:   TARVELO_V2 %s %d\n", options->host.c_str(), port);
    std::printf("or choose TCP/IP in the launcher window with host %s and port %d.\n", options->host.c_str(),
                port);
    std::printf("Stop with Ctrl-C.\n");
    std::fflush(stdout);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code, int) { io.stop(); });
    acceptLoop(acceptor, *options, replay, replaying);
    io.run();
    return 0;
}
