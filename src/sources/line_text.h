#pragma once
// Text helpers shared by the sources: trimming, strict UTF-8 checking and lenient UTF-8 decoding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelo {

// Removes white space (space, tab, line ends, form and vertical tab, the ASCII separators) at both ends.
std::string_view trimLine(std::string_view s);

// Nullopt when `s` is valid UTF-8; otherwise a description of the first bad sequence.
std::optional<std::string> utf8Error(std::string_view s);

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string utf8Replacing(std::string_view s);

}  // namespace tarvelo
