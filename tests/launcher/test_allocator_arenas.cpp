// The program's threads share a bounded number of allocator arenas. A program of its own: arenas
// once made stay for the life of the process, so no other test may have started threads before.

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "launcher/allocator_arenas.h"

namespace tarvelo {
namespace {

// The arenas glibc holds now, as malloc_info lists them.
int arenas() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out) return -1;
    ::malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    int n = 0;
    for (std::size_t at = info.find("<heap nr="); at != std::string::npos;
         at = info.find("<heap nr=", at + 1))
        ++n;
    return n;
}

// Threads that each allocate while all of them are alive, as the web service's and the sources'
// threads do.
void allocateOnThreads(int threads) {
    std::vector<std::thread> running;
    std::vector<void*> blocks(static_cast<std::size_t>(threads));
    std::latch allAllocated(threads);
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&, i] {
            blocks[static_cast<std::size_t>(i)] = std::malloc(4096);
            allAllocated.arrive_and_wait();
        });
    for (auto& t : running) t.join();
    for (void* b : blocks) std::free(b);
}

TEST(AllocatorArenas, UnboundedEachThreadTakesAnArenaOfItsOwn) {
    if (std::getenv("MALLOC_ARENA_MAX")) GTEST_SKIP() << "MALLOC_ARENA_MAX is set";
    // In a child process, so that this process keeps its one arena for the next case.
    EXPECT_EXIT(
        {
            allocateOnThreads(8);
            std::_Exit(arenas() > kAllocatorArenas + 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AllocatorArenas, BoundedThreadsShareAtMostTheBound) {
    if (std::getenv("MALLOC_ARENA_MAX")) GTEST_SKIP() << "MALLOC_ARENA_MAX is set";
    boundAllocatorArenas();
    allocateOnThreads(8);
    allocateOnThreads(8);
    const int n = arenas();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, kAllocatorArenas);
}

}  // namespace
}  // namespace tarvelo
