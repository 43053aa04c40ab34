#pragma once
// Shared by the Remote ID, FLARM, JSON and dispatch tests, on top of decoder_test_support.h.

#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "parse/decoders.h"

namespace tarvelo::testing_support {

using TrafficCapture = tarvelo::testing::TrafficLogCapture;

// Joins CSV fields behind a prefix: csvLine("#B4:", {"a", "b"}) == "#B4:a,b".
inline std::string csvLine(const std::string& prefix, const std::vector<std::string>& fields) {
    std::string out = prefix;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
    return out;
}

}  // namespace tarvelo::testing_support
