#pragma once
// The JSON envelope of station networks: one object per line, {"ver": 1, "src": station, <payload>}.
// parseLinesJson (decoders.h) splits a text into lines and hands each here.

#include <cstdint>
#include <string_view>

#include "parse/decoders.h"

namespace tarvelo {

// nullopt for text that is not a JSON object of version 1 with a payload member; throws DecodeError
// for a payload of the wrong kind.
DecodeResult parseLineJson(std::string_view line, std::int64_t now);

// The same through nlohmann/json's document for every line; parseLineJson takes a faster way
// (json_fast.h) where it gives the same result.
DecodeResult parseLineJsonFull(std::string_view line, std::int64_t now);

}  // namespace tarvelo
