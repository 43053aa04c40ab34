#pragma once
// Counters that accumulate over an object's frames, as opposed to its record's values, which each
// frame overwrites. The store keeps one instance per object that counted a frame and shares it
// with the object's station views, so it lives behind a shared_ptr and is not copied.
//
// The store changes and reads it under its lock; the counters are atomics anyway so that a report
// taken without the lock reads whole numbers, never torn ones.

#include <atomic>
#include <cstdint>
#include <string>

#include "parse/record.h"

namespace tarvelo {

// Over which radio technology (frame prefix B4, B5, WN, WB) an object's Remote ID frames arrived.
class RemoteIdFramePrefixes {
  public:
    // Counts the record's `frame_prefix` when it is exactly one of the four prefixes.
    void count(const Record& r);
    // "B4: 75.0%, WN: 25.0%, Total: 4"; empty before the first counted frame.
    std::string report() const;

    std::int64_t counterB4() const { return b4_.load(std::memory_order_relaxed); }
    std::int64_t counterB5() const { return b5_.load(std::memory_order_relaxed); }
    std::int64_t counterWN() const { return wn_.load(std::memory_order_relaxed); }
    std::int64_t counterWB() const { return wb_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::int64_t> b4_{0}, b5_{0}, wn_{0}, wb_{0};
};

class ObjectStatistics {
  public:
    ObjectStatistics() = default;
    ObjectStatistics(const ObjectStatistics&) = delete;
    ObjectStatistics& operator=(const ObjectStatistics&) = delete;

    void count(const Record& r) { remoteIdFramePrefix.count(r); }
    // The one report there is: the drone popup's "Radio technology" line.
    std::string report() const { return remoteIdFramePrefix.report(); }

    RemoteIdFramePrefixes remoteIdFramePrefix;
};

}  // namespace tarvelo
