/*
 * Turns user-typed text into a long long in one left-to-right pass, with nullopt as the only sign
 * of failure.
 */
#include "config/whole_number.h"

#include <cctype>
#include <limits>

namespace tarvelo {

std::optional<long long> parseWholeNumber(std::string_view text) {
    auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Kept as a negative value while reading, so that the most negative number fits too.
    long long value = 0;
    bool lastWasDigit = false;
    for (char c : text) {
        if (c == '_') {
            if (!lastWasDigit) return std::nullopt;
            lastWasDigit = false;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Tested before the multiplication, since signed overflow is undefined. At
        // -922337203685477580 a next digit 8 passes and gives exactly the minimum, while 9 moves
        // the truncated bound to -922337203685477579 and is refused.
        if (value < (std::numeric_limits<long long>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
        lastWasDigit = true;
    }
    if (!lastWasDigit) return std::nullopt;
    if (negative) return value;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus is refused.
    if (value == std::numeric_limits<long long>::min()) return std::nullopt;
    return -value;
}

}  // namespace tarvelo
