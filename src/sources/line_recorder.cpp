#include "sources/line_recorder.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "sources/recorded_line.h"
#include "sources/recording_index.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvelo {

namespace {

// The buffer is written out at least this often, and at once when it grows past kWriteAt.
constexpr auto kWriteInterval = std::chrono::milliseconds(200);
constexpr std::size_t kWriteAt = 1 << 20;

// True when `path` is a file with something in it after its last LF: the writer was killed (or the
// power cut) in the middle of a line.
bool endsInsideALine(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0) return false;
    in.seekg(-1, std::ios::end);
    char last = '\n';
    in.get(last);
    return in && last != '\n';
}

}  // namespace

LineRecorder::LineRecorder(std::filesystem::path path, std::uint64_t maxBytes, int keep)
    : path_(std::move(path)), maxBytes_(maxBytes), keep_(keep) {
    if (maxBytes_ == 0) throw std::invalid_argument("the recording's size limit must be above zero");
    if (keep_ < 1) throw std::invalid_argument("a recording keeps at least one rotated file");
    file_.open(path_, std::ios::binary | std::ios::app);
    if (!file_) throw FileError("cannot open the recording file " + path_.string());
    // Appended to, the cut line would swallow the first new one and the two would read as one
    // broken line.
    if (endsInsideALine(path_)) {
        file_ << kCutLineEnd << '\n';
        file_.flush();
        eventLog().warning(
            "Recording: %s ends inside a line, cut off as it was written; that line is marked as cut",
            path_.string());
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    size_ = ec ? 0 : size;
    // The index of what the file holds already, checked and rebuilt if need be, then appended to.
    const auto existing = loadTimeIndex(path_);
    if (!existing.empty()) lastIndexed_ = existing.back().offset;
    index_.open(timeIndexPathOf(path_), std::ios::binary | std::ios::app);
    writer_ = std::thread([this] { writerLoop(); });
}

LineRecorder::~LineRecorder() {
    {
        std::lock_guard lk(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void LineRecorder::record(double arrival, std::string_view source, std::string_view line) {
    bool wakeWriter;
    {
        std::lock_guard lk(mutex_);
        const bool below = pending_.size() < kWriteAt;
        if (arrival >= nextMark_) {
            marks_.push_back({pending_.size(), arrival});
            nextMark_ = (std::floor(arrival / kIndexStep) + 1) * kIndexStep;
        }
        appendRecordedLine(pending_, arrival, source, line);
        ++queuedUpTo_;
        // Once as the buffer crosses the mark; the writer takes all of it when it wakes.
        wakeWriter = below && pending_.size() >= kWriteAt;
    }
    if (wakeWriter) wake_.notify_one();
}

void LineRecorder::flush() {
    std::unique_lock lk(mutex_);
    const std::uint64_t target = queuedUpTo_;
    flushWanted_ = true;
    wake_.notify_one();
    written_.wait(lk, [&] { return writtenUpTo_ >= target || stopping_; });
}

void LineRecorder::writerLoop() {
    std::string batch;
    std::vector<Mark> marks;
    std::unique_lock lk(mutex_);
    for (;;) {
        wake_.wait_for(lk, kWriteInterval,
                       [this] { return stopping_ || flushWanted_ || pending_.size() >= kWriteAt; });
        flushWanted_ = false;
        const bool last = stopping_;
        batch.swap(pending_);
        marks.swap(marks_);
        const std::uint64_t upTo = queuedUpTo_;
        lk.unlock();
        if (!batch.empty()) write(batch, marks);
        batch.clear();
        marks.clear();
        lk.lock();
        writtenUpTo_ = upTo;
        written_.notify_all();
        if (last) return;
    }
}

// Whole recorded lines only: the file is cut at a line's end, before the line that would take
// it past the limit (a single longer line gets a file of its own).
void LineRecorder::write(const std::string& text, const std::vector<Mark>& marks) {
    std::size_t at = 0;
    auto mark = marks.begin();
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size()) {
            const std::size_t next = text.find('\n', end) + 1;
            if (size_ + (next - at) > maxBytes_ && (end > at || size_ > 0)) break;
            end = next;
        }
        if (end == at) {
            rotate();
            continue;
        }
        // A file's first line is always in its index, wherever the steps fall.
        if (!lastIndexed_) {
            double first = 0;
            std::from_chars(text.data() + at, text.data() + end, first);
            index(first, size_);
        }
        for (; mark != marks.end() && mark->at < end; ++mark)
            if (mark->at >= at) index(mark->arrival, size_ + (mark->at - at));
        file_.write(text.data() + at, static_cast<std::streamsize>(end - at));
        size_ += end - at;
        at = end;
    }
    file_.flush();
    index_.flush();
    if (!file_ && !failed_) {
        failed_ = true;
        eventLog().error("Recording: cannot write to %s", path_.string());
    }
}

void LineRecorder::index(double arrival, std::uint64_t offset) {
    if (lastIndexed_ && offset <= *lastIndexed_) return;
    index_ << indexLine({arrival, offset});
    lastIndexed_ = offset;
}

void LineRecorder::rotate() {
    file_.close();
    index_.close();
    auto numbered = [&](int n) {
        std::filesystem::path p = path_;
        p += "." + std::to_string(n);
        return p;
    };
    std::error_code ec;
    // The oldest kept file is replaced; its index goes with it, since a stale one would be rebuilt.
    for (int n = keep_; n >= 1; --n) {
        const std::filesystem::path from = n == 1 ? path_ : numbered(n - 1);
        if (!std::filesystem::exists(from, ec)) continue;
        std::filesystem::rename(from, numbered(n), ec);
        if (ec) eventLog().error("Recording: cannot rename %s: %s", from.string(), ec.message());
        std::filesystem::remove(timeIndexPathOf(numbered(n)), ec);
        std::filesystem::rename(timeIndexPathOf(from), timeIndexPathOf(numbered(n)), ec);
    }
    std::filesystem::remove(timeIndexPathOf(path_), ec);
    index_.open(timeIndexPathOf(path_), std::ios::binary | std::ios::trunc);
    lastIndexed_.reset();
    file_.clear();
    file_.open(path_, std::ios::binary | std::ios::trunc);
    size_ = 0;
    failed_ = false;
    if (!file_) {
        failed_ = true;
        eventLog().error("Recording: cannot open %s", path_.string());
    }
}

}  // namespace tarvelo
