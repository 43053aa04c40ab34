#pragma once
// The rules file: {"rules": [...]} beside the log files.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "alerts/alert_rule.h"

namespace tarvelo {

// The largest rules file read: 64 polygons of 1,000 points written in full take about 2.5 MB.
inline constexpr std::size_t kMaxRulesFileBytes = 4u << 20;

// The rules in `file`. No file means no rules. A file that is not a regular file of at most
// kMaxRulesFileBytes, cannot be read or holds no valid rule set is reported in one line through
// `report`, naming the reason, and gives no rules; reading it never waits.
std::vector<AlertRule> readRulesFile(const std::filesystem::path& file,
                                     const std::function<void(const std::string&)>& report);

// Writes the rules whole: to a file beside it first, then moved over the old one, so that a
// failure never leaves half a file. Throws FileError saying why it failed.
void writeRulesFile(const std::filesystem::path& file, const std::vector<AlertRule>& rules);

}  // namespace tarvelo
