// The bounded hand-over queue: order, capacity, and one producer with one consumer on two threads.
#include "sources/line_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/wait.h"

namespace tarvelo {
namespace {

TEST(LineQueue, KeepsOrderAndRefusesWhenFull) {
    LineQueue q(3);
    EXPECT_EQ(q.capacity(), 3u);
    EXPECT_EQ(LineQueue().capacity(), 10'000u);
    std::string out;
    EXPECT_FALSE(q.tryPop(out));
    for (int round = 0; round < 4; ++round) {  // wraps around the ring several times
        EXPECT_TRUE(q.tryPush("a" + std::to_string(round)));
        EXPECT_TRUE(q.tryPush("b"));
        EXPECT_TRUE(q.tryPush(std::string(100, 'c')));
        EXPECT_FALSE(q.tryPush("refused"));
        EXPECT_EQ(q.size(), 3u);
        ASSERT_TRUE(q.tryPop(out));
        EXPECT_EQ(out, "a" + std::to_string(round));
        ASSERT_TRUE(q.tryPop(out));
        EXPECT_EQ(out, "b");
        ASSERT_TRUE(q.tryPop(out));
        EXPECT_EQ(out, std::string(100, 'c'));
        EXPECT_FALSE(q.tryPop(out));
        EXPECT_EQ(q.size(), 0u);
    }
}

TEST(LineQueue, OneProducerOneConsumerLoseNothingThatWasTaken) {
    LineQueue q(64);
    constexpr int kLines = 200'000;
    std::vector<int> accepted;
    std::thread producer([&] {
        for (int i = 0; i < kLines; ++i)
            if (q.tryPush("line " + std::to_string(i) + std::string(40, '.'))) accepted.push_back(i);
        q.tryPush("end");
        while (!q.tryPush("end")) std::this_thread::yield();
    });
    std::vector<int> got;
    std::string s;
    while (true) {
        if (!q.tryPop(s)) {
            std::this_thread::yield();
            continue;
        }
        if (s == "end") break;
        got.push_back(std::stoi(s.substr(5)));
    }
    producer.join();
    // Every line the queue took arrives, once, in order (the second "end" may still be queued).
    EXPECT_EQ(got, accepted);
    EXPECT_FALSE(got.empty());
}

using testing::waitUntil;

TEST(LineQueue, AWaitingProducerLosesNothingAndKeepsOrder) {
    // A tiny ring and a consumer that pops in bursts with pauses: the producer must wait for room
    // again and again, and every line must arrive once, in order.
    LineQueue q(4);
    constexpr int kLines = 20'000;
    std::thread producer([&] {
        for (int i = 0; i < kLines; ++i) ASSERT_TRUE(q.pushWaiting(std::to_string(i), [] { return true; }));
    });
    std::vector<int> got;
    std::string s;
    while (got.size() < static_cast<std::size_t>(kLines)) {
        if (q.tryPop(s))
            got.push_back(std::stoi(s));
        else if (got.size() % 97 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        else
            std::this_thread::yield();
    }
    producer.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i], i);
    EXPECT_FALSE(q.tryPop(s));
}

TEST(LineQueue, AProducerWaitingForRoomGivesUpWhenWokenForAStop) {
    LineQueue q(2);
    ASSERT_TRUE(q.tryPush("a"));
    ASSERT_TRUE(q.tryPush("b"));
    std::atomic<bool> keepGoing{true};
    std::atomic<int> result{-1};
    std::thread producer([&] { result = q.pushWaiting("c", [&] { return keepGoing.load(); }) ? 1 : 0; });
    // Still waiting: nothing made room.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(result.load(), -1);
    keepGoing = false;
    q.wake();
    ASSERT_TRUE(waitUntil([&] { return result.load() != -1; }));
    producer.join();
    EXPECT_EQ(result.load(), 0);
    // The line it gave up was not taken.
    EXPECT_EQ(q.size(), 2u);
}

TEST(LineQueue, AWaitingConsumerWakesAtTheHighWaterMark) {
    LineQueue q(10);
    EXPECT_EQ(q.highWater(), 5u);
    std::atomic<bool> keepGoing{true};
    std::atomic<bool> woke{false};
    // A wait far longer than any test: only the high-water mark can end it in time.
    std::thread consumer([&] {
        q.waitForLines(std::chrono::hours(1), [&] { return keepGoing.load(); });
        woke = true;
    });
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(q.tryPush("below"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(woke.load());
    ASSERT_TRUE(q.tryPush("at the mark"));
    EXPECT_TRUE(waitUntil([&] { return woke.load(); }));
    // Lets the thread go when the mark failed, so the failure is reported rather than hanging.
    keepGoing = false;
    q.wake();
    consumer.join();
}

TEST(LineQueue, AWaitingConsumerIsWokenForAStop) {
    LineQueue q(10);
    std::atomic<bool> keepGoing{true};
    std::atomic<bool> woke{false};
    std::thread consumer([&] {
        q.waitForLines(std::chrono::hours(1), [&] { return keepGoing.load(); });
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    keepGoing = false;
    q.wake();
    EXPECT_TRUE(waitUntil([&] { return woke.load(); }));
    consumer.join();
}

}  // namespace
}  // namespace tarvelo
