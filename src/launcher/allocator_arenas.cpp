/*
 * Caps glibc's arenas through mallopt; with another C library the function does nothing.
 */
#include "launcher/allocator_arenas.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarvelo {

void boundAllocatorArenas() {
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, kAllocatorArenas);
#endif
}

}  // namespace tarvelo
