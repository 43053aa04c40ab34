#pragma once
// Appends every line the sources receive to a file (one recorded line each, see recorded_line.h),
// so that what a receiver sent can be looked at or replayed later. The readers only copy the line
// into a buffer under a short lock; a thread of the recorder's own writes the buffer out, and
// when the file would grow past its size limit it is renamed to FILE.1 (FILE.1 to FILE.2 and so on,
// as many as are kept; the oldest is replaced) and a new FILE begins. Beside each file its time
// index (recording_index.h) is written as the lines go out and renamed with it.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvelo {

class LineRecorder {
  public:
    static constexpr std::uint64_t kDefaultMaxBytes = 100ull * 1024 * 1024;

    // Opens `path` for appending; throws FileError when it cannot be opened. A file that
    // ends inside a line has that line closed as cut first (see recorded_line.h), with a warning.
    // `keep` is how many rotated files are kept (FILE.1 ... FILE.keep), at least one.
    LineRecorder(std::filesystem::path path, std::uint64_t maxBytes = kDefaultMaxBytes, int keep = 1);
    // Writes out what is buffered and ends the writer thread.
    ~LineRecorder();
    LineRecorder(const LineRecorder&) = delete;
    LineRecorder& operator=(const LineRecorder&) = delete;

    // Safe from any thread. `arrival` is wall-clock seconds since the epoch.
    void record(double arrival, std::string_view source, std::string_view line);
    // Returns once everything recorded before the call is in the file.
    void flush();

    const std::filesystem::path& path() const { return path_; }

  private:
    void writerLoop();
    struct Mark {
        std::size_t at;  // where the line begins in the buffer
        double arrival;
    };
    void write(const std::string& text, const std::vector<Mark>& marks);
    void rotate();
    void index(double arrival, std::uint64_t offset);

    const std::filesystem::path path_;
    const std::uint64_t maxBytes_;
    const int keep_;
    std::ofstream file_;                        // writer thread only (and the constructor)
    std::ofstream index_;                       // the time index beside it; writer thread only
    std::optional<std::uint64_t> lastIndexed_;  // offset of the file's last index entry
    std::uint64_t size_ = 0;                    // bytes in the current file; writer thread only
    bool failed_ = false;                       // a write failed and was logged; writer thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::string pending_;
    std::vector<Mark> marks_;  // lines of pending_ that begin a step of the time index
    double nextMark_ = -1e300;
    std::uint64_t queuedUpTo_ = 0;   // how many record() calls are in pending_ or written
    std::uint64_t writtenUpTo_ = 0;  // how many of them are in the file
    bool flushWanted_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace tarvelo
