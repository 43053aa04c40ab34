#pragma once
// How much the traffic store may hold: its bounds on objects and tracks and its memory budget.

#include <cstddef>

namespace tarvelo {

// The store's memory budget unless the command line or the configuration file gives another:
// room beside the system and a browser on a board with 1 GB.
inline constexpr std::size_t kDefaultStoreMemoryBytes = std::size_t{256} * 1024 * 1024;

// How much the store holds at most. A real sky has a few thousand objects; the bounds keep a
// flood of made-up identities from taking all the memory. Beyond them new objects are refused
// (objects already held go on being updated).
struct StoreLimits {
    std::size_t maxObjects = 50'000;
    // Tracks outlive their objects for a while; kept tracks of both kinds, each counted apart.
    std::size_t maxTracks = 100'000;
    // The bytes the objects and their tracks may hold. When they reach it the tracks give up their
    // oldest points, the longest tracks first; when the tracks are down to their least, new
    // objects are refused.
    std::size_t memoryBytes = kDefaultStoreMemoryBytes;
};

}  // namespace tarvelo
