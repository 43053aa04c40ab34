#pragma once
// The one place where received bytes become lines, shared by every transport: the transports only
// deliver chunks (a TCP read, a pipe read, a serial read, an MQTT message) and say where a stream
// ends. The reader cuts the chunks into lines, checks each line and hands it on as good or bad. One
// policy for a bad line on every transport: it costs only itself; the connection stays and the
// next line is read as usual.
//
// A line is bad when it is longer than LineFramer::kMaxLineBytes, is not valid UTF-8, or holds a
// NUL byte (no receiver format has one, and a decoder's C string would end there).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sources/line_framer.h"

namespace tarvelo {

// What is wrong with a bad line.
enum class LineFault { TooLong, NotUtf8, NulByte };

class LineReader {
  public:
    // An unfinished line whose bytes pause this long is handed on as far as it has come.
    static constexpr std::chrono::milliseconds kPartialLineWait{2000};

    class Sink {
      public:
        virtual ~Sink() = default;
        // A line that passed the checks, without its line end and not trimmed.
        virtual void goodLine(std::string_view line) = 0;
        // A line that did not; `why` completes "dropped a line ..." ("longer than 1048576 bytes").
        virtual void badLine(LineFault fault, const std::string& why) = 0;
    };

    explicit LineReader(Sink& sink) : sink_(sink) {}

    // Cuts `n` bytes into lines; an unfinished line waits for the next chunk.
    void feed(const char* data, std::size_t n);
    void feed(std::string_view chunk) { feed(chunk.data(), chunk.size()); }
    // The stream ended (the peer closed, a pipe's writer went away, an MQTT message is complete): an
    // unfinished line is handed on as it stands, and the next chunk starts afresh.
    void endOfStream();
    // Hands on an unfinished line whose bytes stopped kPartialLineWait ago (for streams that cannot
    // tell the end of a writer's output: serial ports, growing files), as seen by calls made at
    // least every few hundred milliseconds while the stream waits. True when it did.
    bool handOnStalePartial();
    // Forgets any unfinished line (a new connection).
    void reset();
    bool hasPartial() const { return framer_.hasPartial(); }

    struct Fault {
        LineFault kind;
        std::string why;
    };
    // What is wrong with `line` (apart from its length), or nullopt when it is good.
    static std::optional<Fault> fault(std::string_view line);

  private:
    void take(std::string_view line);

    Sink& sink_;
    LineFramer framer_{LineEnds::LfCrLfOrCr};
    // Chunks fed so far, and how many there were when an unfinished line was first seen waiting:
    // the clock is read only while a line waits, not for every chunk.
    std::uint64_t chunks_ = 0;
    std::uint64_t chunksWhenWaiting_ = 0;
    std::chrono::steady_clock::time_point waitingSince_{};
};

}  // namespace tarvelo
