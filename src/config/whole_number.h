#pragma once

#include <optional>
#include <string_view>

namespace tarvelo {

// A decimal whole number as a user types it: blanks around it, an optional sign, digits with
// single underscores between them ("8_002"). nullopt for anything else or a number too large.
std::optional<long long> parseWholeNumber(std::string_view text);

}  // namespace tarvelo
