#pragma once
// A fast way through the commonest JSON line, an envelope of ADS-B objects: parsed without
// building a document and decoded straight into records. Anything it is not sure of it leaves
// to the full decoder (json_envelope.cpp), which has the rules for every case.

#include <cstdint>
#include <optional>
#include <string_view>

#include "parse/decoders.h"

namespace tarvelo {

// The line's result when the fast path can give it exactly as the full decoder would; nullopt
// when the line must go through the full decoder. Writes no traffic-log message in that case.
std::optional<DecodeResult> parseLineJsonFast(std::string_view line, std::int64_t now);

}  // namespace tarvelo
