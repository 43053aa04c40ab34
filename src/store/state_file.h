#pragma once
// What the program remembers across a restart: its objects that had not expired, with their tracks
// and station views, and each station's coverage, in one file of its data folder. The file is
// replaced whole and atomically (a temporary file, flushed to the disk, renamed over the old one),
// so a power cut or a kill in the middle of saving leaves the last good state; the state before
// it is kept as well, for a file damaged by anything else.
//
//   "TVST" | version u32 | payload bytes u64 | CRC-32 of the payload u32 | payload (deflate)
//
// Numbers are little-endian; the payload is the state in a form of lengths and values read back
// with every length checked, so a damaged file is refused, never half read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/record.h"
#include "store/station_coverage.h"

namespace tarvelo {

inline constexpr std::uint32_t kStateVersion = 1;

struct SavedPoint {
    double time = 0.0;
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> altitude;
    bool operator==(const SavedPoint&) const = default;
};

struct SavedView {
    std::string station;
    double heard = 0.0;
    Record record;
    bool operator==(const SavedView&) const = default;
};

struct SavedObject {
    std::string key;
    double heard = 0.0;  // wall clock, seconds
    Record record;
    std::vector<SavedPoint> track;
    std::vector<SavedView> views;
    bool operator==(const SavedObject&) const = default;
};

struct SavedCoverage {
    std::string station;
    StationCoverage coverage;
};

struct SavedState {
    double savedAt = 0.0;  // wall clock, seconds
    std::vector<SavedObject> objects;
    std::vector<SavedCoverage> coverage;
};

// The whole file's bytes, and back; none (with the reason in `why`) for bytes that are not a
// state file of this version or are damaged anywhere.
std::string encodeState(const SavedState& state);
std::optional<SavedState> decodeState(std::string_view bytes, std::string* why = nullptr);

class StateFile {
  public:
    explicit StateFile(std::filesystem::path folder);

    // Replaces the state file atomically; the one it replaces is kept as the previous state.
    // Throws Error (naming the file and the reason) when it cannot be written: the last good state
    // stays in place.
    void save(const SavedState& state);
    // The newest state that reads back whole: the state file, else the previous one, else none.
    // A file that does not read is renamed beside (".bad-" and the time) with one warning, so it
    // can be looked at and is never read again.
    std::optional<SavedState> load(const std::function<void(const std::string&)>& warn);

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& previousPath() const { return previous_; }

  private:
    std::filesystem::path folder_, path_, previous_, temporary_;
};

}  // namespace tarvelo
