#pragma once
// Reading a log file for the log viewers: the whole file, or its tail of at most `limit` bytes
// starting at a line boundary, behind a header that says how much was left out.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvelo {

constexpr std::size_t kTrafficLogTailLimit = 300 * 1024;

// `displayName` is the name the "no file yet" message shows ("debug.log", "traffic.log").
// Throws std::system_error when the file exists but cannot be read.
std::string readLog(const std::filesystem::path& file, const std::string& displayName,
                    std::optional<std::size_t> limit);

// UTF-8 with every invalid byte sequence replaced by U+FFFD.
std::string decodeUtf8Replacing(std::string_view bytes);

}  // namespace tarvelo
