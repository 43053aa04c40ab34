#pragma once
// The sparse time index beside a recording: one entry per kIndexStep seconds of arrivals (and one
// for the first line of each file), each the arrival and the byte offset of the line, so that a
// look-up by time reads only the part of the file it needs. Kept as text lines in FILE.idx:
//
//   ARRIVAL <SP> OFFSET <LF>
//
// The index is a help, never the truth: an index that is missing, cut short, or points past the
// file or at a line whose arrival differs is rebuilt from the recording itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo {

inline constexpr double kIndexStep = 10.0;  // seconds

struct IndexEntry {
    double arrival = 0.0;
    std::uint64_t offset = 0;
    bool operator==(const IndexEntry&) const = default;
};

std::filesystem::path timeIndexPathOf(const std::filesystem::path& recording);

// The index line of one entry.
std::string indexLine(const IndexEntry& e);

// Reads the recording's index, checked against the recording; rebuilds it (and writes it, when the
// folder allows) when it cannot be trusted. Empty for an empty or missing recording.
std::vector<IndexEntry> loadTimeIndex(const std::filesystem::path& recording);
// Scans the whole recording for its index.
std::vector<IndexEntry> scanTimeIndex(const std::filesystem::path& recording);

// Where to start reading for arrivals from `from` on: the offset of the last entry at or before
// `from` (0 when none).
std::uint64_t startOffsetFor(const std::vector<IndexEntry>& index, double from);

}  // namespace tarvelo
