#pragma once
// How many allocator arenas the program's threads share.

namespace tarvelo {

// glibc gives each thread that allocates an arena of its own, up to eight for each core, and keeps
// what an arena once held: the threads that build the first answers left some 58 MB resident for
// good. The parse threads and the answers run as fast on two shared arenas, which hold a few MB.
inline constexpr int kAllocatorArenas = 2;

// Bounds the arenas to kAllocatorArenas, unless MALLOC_ARENA_MAX in the environment gives another
// bound (glibc reads it itself). Call first in main, before any thread starts.
void boundAllocatorArenas();

}  // namespace tarvelo
