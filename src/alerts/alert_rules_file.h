#pragma once
// The rules file: {"rules": [...]} beside the log files.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "alerts/alert_rule.h"

namespace tarvelo {

// The rules in `file`. No file means no rules. A file that cannot be read or holds no valid rule
// set is reported in one line through `report` and gives no rules.
std::vector<AlertRule> readRulesFile(const std::filesystem::path& file,
                                     const std::function<void(const std::string&)>& report);

// Writes the rules whole: to a file beside it first, then moved over the old one, so that a
// failure never leaves half a file. Throws std::runtime_error saying why it failed.
void writeRulesFile(const std::filesystem::path& file, const std::vector<AlertRule>& rules);

}  // namespace tarvelo
