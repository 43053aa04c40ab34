#include "sources/line_reader.h"

#include <fmt/format.h>

#include <cstring>

#include "sources/line_text.h"

namespace tarvelo {

std::optional<LineReader::Fault> LineReader::fault(std::string_view line) {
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
    lastBytes_ = std::chrono::steady_clock::now();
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
    if (!framer_.hasPartial() || std::chrono::steady_clock::now() - lastBytes_ < kPartialLineWait)
        return false;
    std::string rest;
    framer_.takePartial(rest);
    take(rest);
    return true;
}

void LineReader::reset() {
    framer_.reset();
}

}  // namespace tarvelo
