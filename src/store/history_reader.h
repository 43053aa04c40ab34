#pragma once
// The tracks of a past period, read back from the recordings of received lines: the time index
// beside each file (recording_index.h) says where the period begins, the lines are decoded again
// by the same decoders as live ones, on threads of low priority so that live ingest keeps its
// cores, and every object's positions in the period come back in time order.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/errors.h"

namespace tarvelo {

struct HistoryBox {
    double west = -180.0;
    double south = -90.0;
    double east = 180.0;  // west > east: the box crosses the antimeridian
    double north = 90.0;
    bool contains(double lat, double lon) const;
};

struct HistoryQuery {
    double from = 0.0;  // Unix seconds, arrival time of the received lines
    double to = 0.0;
    std::optional<HistoryBox> box;
    // At most one point per object in this many seconds (0: every point): a day of a busy
    // station is read thinned to what a map can show.
    double step = 0.0;
};

struct HistoryPoint {
    double time = 0.0;
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> altitude;  // metres
};

struct HistoryTrack {
    std::string id;
    std::string icon;
    std::vector<HistoryPoint> points;
};

struct HistoryLimits {
    std::size_t maxPoints = 1'000'000;    // in one answer
    std::uint64_t maxBytes = 8ull << 30;  // of recordings read for one answer
    unsigned threads = 4;                 // decoding the period's parts side by side
};

// A period that holds more than an answer may carry; the message says what is allowed.
class HistoryTooLarge : public Error {
  public:
    HistoryTooLarge(std::string message, const HistoryLimits& limits)
        : Error(std::move(message)), limits(limits) {}
    HistoryLimits limits;
};

// The recording and its kept files, newest first as the recorder names them (FILE, FILE.1, ...),
// those that exist.
std::vector<std::filesystem::path> recordingFiles(const std::filesystem::path& recording, int keep);

// The objects' tracks in the period, ordered by id. Throws HistoryTooLarge.
std::vector<HistoryTrack> readHistory(const std::vector<std::filesystem::path>& files,
                                      const HistoryQuery& query, const HistoryLimits& limits);

}  // namespace tarvelo
