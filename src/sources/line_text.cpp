/*
 * Checks, repairs and trims the text of lines, keeping no state between calls. The strict checker
 * and the replacing decoder walk the text alike: jump over ASCII, judge the byte that stopped the
 * jump as the start of a longer sequence, then step on. They part only on a fault, which the
 * checker describes and stops at, while the decoder writes a replacement character and goes on.
 * Trimming returns a view into the caller's buffer, which must outlive it.
 */
#include "sources/line_text.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace tarvelo {

namespace {

bool isSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
}

enum class Utf8Fault { None, InvalidStart, InvalidContinuation, Truncated };

// Length of the valid sequence at s[i], or 0 with the fault and the length of the maximal invalid
// subpart (at least 1) that a replacing decoder consumes.
std::size_t sequenceAt(std::string_view s, std::size_t i, Utf8Fault& fault, std::size_t& badLen) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char c = p[i];
    fault = Utf8Fault::None;
    badLen = 1;
    if (c < 0x80) return 1;
    std::size_t len;
    // Bounds for the second byte only. The narrowed cases shut out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4): ED A0 80 fails at k = 1 with badLen 1.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        fault = Utf8Fault::InvalidStart;
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= n) {
            fault = Utf8Fault::Truncated;
            // The k bytes up to the end were good so far and count as one fault: E2 82 at the end
            // gives badLen 2.
            badLen = k;
            return 0;
        }
        const unsigned char b = p[i + k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            fault = Utf8Fault::InvalidContinuation;
            // The byte that broke the sequence is not counted, as it may start one itself: in E2
            // 82 41 the 41 is read again.
            badLen = k;
            return 0;
        }
    }
    return len;
}

// Skips a run of ASCII eight bytes at a time: nearly every receiver line is plain ASCII.
std::size_t asciiPrefix(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        // A top bit set in one of the eight bytes ends the fast path; the byte loop below finds
        // which.
        if (w & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

std::string_view trimLine(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::optional<std::string> utf8Error(std::string_view s) {
    std::size_t i = 0;
    while (true) {
        i = asciiPrefix(s, i);
        if (i >= s.size()) return std::nullopt;
        Utf8Fault fault;
        std::size_t badLen;
        std::size_t len = sequenceAt(s, i, fault, badLen);
        if (len == 0) {
            const char* what = fault == Utf8Fault::InvalidStart          ? "invalid start byte"
                               : fault == Utf8Fault::InvalidContinuation ? "invalid continuation byte"
                                                                         : "unexpected end of data";
            // The position is the zero-based offset of the sequence's first byte, not of the byte
            // that broke it: 41 E2 28 reports 0xe2 in position 1.
            return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}",
                               static_cast<unsigned char>(s[i]), i, what);
        }
        i += len;
    }
}

std::string utf8Replacing(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = asciiPrefix(s, i);
        out.append(s.data() + i, j - i);
        i = j;
        if (i >= s.size()) break;
        Utf8Fault fault;
        std::size_t badLen;
        std::size_t len = sequenceAt(s, i, fault, badLen);
        if (len == 0) {
            out.append("\xEF\xBF\xBD");
            i += badLen;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
    return out;
}

}  // namespace tarvelo
