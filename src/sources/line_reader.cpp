#include "sources/line_reader.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "sources/line_text.h"

namespace tarvelo {

namespace {

// Nearly every line is plain ASCII without a NUL byte: one pass, eight bytes at a time, finds that
// out, and only other lines are looked at closely.
bool plainAscii(std::string_view s) {
    constexpr std::uint64_t kLow = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        // A byte of 0x80 or more, or a zero byte (the usual test for one in a word).
        if ((w | ((w - kLow) & ~w)) & kHigh) return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) - 1u >= 0x7Fu) return false;
    return true;
}

}  // namespace

std::optional<LineReader::Fault> LineReader::fault(std::string_view line) {
    if (plainAscii(line)) return std::nullopt;
    if (const void* nul = std::memchr(line.data(), '\0', line.size()))
        return Fault{LineFault::NulByte, fmt::format("holding a NUL byte at position {}",
                                                     static_cast<const char*>(nul) - line.data())};
    if (auto bad = utf8Error(line)) return Fault{LineFault::NotUtf8, "that is not valid UTF-8: " + *bad};
    return std::nullopt;
}

void LineReader::take(std::string_view line) {
    if (auto f = fault(line))
        sink_.badLine(f->kind, f->why);
    else
        sink_.goodLine(line);
}

void LineReader::feed(const char* data, std::size_t n) {
    if (n == 0) return;
    ++chunks_;
    framer_.feed(
        data, n, [this](std::string_view line) { take(line); },
        [this] {
            sink_.badLine(LineFault::TooLong, fmt::format("longer than {} bytes", LineFramer::kMaxLineBytes));
        });
}

void LineReader::endOfStream() {
    std::string rest;
    if (framer_.takePartial(rest)) take(rest);
    framer_.reset();
}

bool LineReader::handOnStalePartial() {
    if (!framer_.hasPartial()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (chunks_ != chunksWhenWaiting_) {
        // Bytes came since the last look: the wait starts now.
        chunksWhenWaiting_ = chunks_;
        waitingSince_ = now;
        return false;
    }
    if (now - waitingSince_ < kPartialLineWait) return false;
    std::string rest;
    framer_.takePartial(rest);
    take(rest);
    return true;
}

void LineReader::reset() {
    framer_.reset();
}

}  // namespace tarvelo
