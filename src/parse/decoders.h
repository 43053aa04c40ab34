#pragma once
// Every decoder of the program. A decoder is a pure function of its input and the decoding time:
// it keeps no state between lines and does no I/O beyond the traffic log message of each record.
//
// CSV decoders: std::nullopt when the identifying field is empty; an empty list when the position
// is missing or unreadable; otherwise the records. Input the format does not handle (a JSON value
// of the wrong kind, say) throws DecodeError, which abandons the whole line.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/record.h"
#include "support/errors.h"

namespace tarvelo {

using Records = std::vector<Record>;
using DecodeResult = std::optional<Records>;

class ObjectStatistics;

// `now` is the wall clock in whole seconds since the epoch: every record's `updated`.

// The dispatch by prefix ("{", "#A:", "#B4:", "#B5:", "#WN:", "#WB:", "#U:", "#ALRM:", "#ADSLT:").
// A line with one of these prefixes that holds a NUL byte throws DecodeError.
DecodeResult parseLine(std::string_view line, std::int64_t now);

// ADS-B
DecodeResult parseLineCsvAdsb(std::string_view line, std::int64_t now);
Records parseLineJsonAdsb(const nlohmann::json& obj, const std::string& station, std::int64_t now);
std::string buildPopupAdsb(const Record& r);

// UAT
DecodeResult parseLineCsvUat(std::string_view line, std::int64_t now);
Records parseLineJsonUat(const nlohmann::json& obj, const std::string& station, std::int64_t now);
std::string buildPopupUat(const Record& r);

// ADS-L
DecodeResult parseLineCsvAdslTraffic(std::string_view line, std::int64_t now);
Records parseLineJsonAdslTraffic(const nlohmann::json& obj, const std::string& station, std::int64_t now);
std::string buildPopupAdsl(const Record& r);

// FLARM
DecodeResult parseLineCsvFlarm(std::string_view line, std::int64_t now);
Records parseLineJsonFlarm(const nlohmann::json& obj, const std::string& station, std::int64_t now);
std::string buildPopupFlarm(const Record& r);

// Remote ID: drone record first, then its operator's. Never nullopt.
DecodeResult parseLineCsvRemoteId(std::string_view line, std::int64_t now);
Records parseLineJsonRemoteId(const nlohmann::json& obj, const std::string& station, std::int64_t now);
// The drone popup shows the frame statistics that the store keeps with the object (may be null).
std::string buildPopupRemoteIdDrone(const Record& r, const ObjectStatistics* stats);
std::string buildPopupRemoteIdOperator(const Record& r);

// JSON envelope and stations: one JSON object per line, split at line feeds.
Records parseLinesJson(std::string_view text, std::int64_t now);
std::string buildPopupStation(const Record& r);

// The popup of a record or station view, by the builder of the system that made the record.
std::string buildPopup(const Record& r, const ObjectStatistics* stats);

}  // namespace tarvelo
