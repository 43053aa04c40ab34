// The bounded hand-over queue: order, capacity, and one producer with one consumer on two threads.
#include "sources/line_queue.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace tarvelo
