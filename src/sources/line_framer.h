#pragma once
// Cuts a byte stream into lines. Bytes arrive in chunks of any size; a line end split across two
// chunks (CR in one, LF in the next) still counts once. A line that grows past the cap is dropped as
// a whole, so a peer that never sends a line end cannot exhaust memory.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tarvelo {

enum class LineEnds {
    LfCrLfOrCr,  // LF, CR LF or a lone CR end a line
    LfOnly,      // only LF ends a line; a CR stays in the line (and is trimmed later)
};

class LineFramer {
  public:
    static constexpr std::size_t kMaxLineBytes = 1 << 20;

    explicit LineFramer(LineEnds ends, std::size_t maxLine = kMaxLineBytes)
        : ends_(ends), maxLine_(maxLine) {}

    // Calls onLine(std::string_view) for each complete line (without its end) and onOverlong() once
    // for each line dropped for its length.
    template <typename OnLine, typename OnOverlong>
    void feed(const char* data, std::size_t n, OnLine&& onLine, OnOverlong&& onOverlong) {
        const char* p = data;
        const char* const end = data + n;
        if (p < end && skipLf_) {
            if (*p == '\n') ++p;
            skipLf_ = false;
        }
        const char* nextLf = nullptr;
        const char* nextCr = nullptr;
        while (p < end) {
            if (nextLf < p) nextLf = find(p, end, '\n');
            if (ends_ == LineEnds::LfCrLfOrCr && nextCr < p) nextCr = find(p, end, '\r');
            const char* stop = nextLf;
            if (ends_ == LineEnds::LfCrLfOrCr && nextCr < stop) stop = nextCr;
            if (stop == end) {
                append(p, end, onOverlong);
                return;
            }
            if (discarding_) {
                discarding_ = false;
            } else if (pending_.empty()) {
                if (static_cast<std::size_t>(stop - p) > maxLine_)
                    onOverlong();
                else
                    onLine(std::string_view(p, stop - p));
            } else {
                append(p, stop, onOverlong);
                if (!discarding_) onLine(std::string_view(pending_));
                discarding_ = false;
                pending_.clear();
            }
            p = stop + 1;
            if (*stop == '\r') {
                if (p == end)
                    skipLf_ = true;
                else if (*p == '\n')
                    ++p;
            }
        }
    }

    // Bytes of an unfinished line are waiting.
    bool hasPartial() const { return !pending_.empty(); }

    // Hands out the unfinished line as a line of its own (end of stream, end of data so far, read
    // time-out). False when nothing is waiting.
    bool takePartial(std::string& out) {
        if (pending_.empty()) return false;
        out.swap(pending_);
        pending_.clear();
        return true;
    }

    void reset() {
        pending_.clear();
        discarding_ = false;
        skipLf_ = false;
    }

  private:
    static const char* find(const char* p, const char* end, char c) {
        const void* r = std::memchr(p, c, end - p);
        return r ? static_cast<const char*>(r) : end;
    }

    template <typename OnOverlong>
    void append(const char* b, const char* e, OnOverlong&& onOverlong) {
        if (discarding_) return;
        if (pending_.size() + (e - b) > maxLine_) {
            pending_.clear();
            pending_.shrink_to_fit();
            discarding_ = true;
            onOverlong();
            return;
        }
        pending_.append(b, e);
    }

    const LineEnds ends_;
    const std::size_t maxLine_;
    std::string pending_;
    bool discarding_ = false;
    bool skipLf_ = false;
};

}  // namespace tarvelo
