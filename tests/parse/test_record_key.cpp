/*
 * Checks that equal names give equal keys, whether a key comes from a literal, a C string or a
 * std::string. Names in the known list own the ids below kKnownCount, and other names get an id
 * when first used. These later names are shared between threads, so one test creates them from
 * several threads at once and compares the ids.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "parse/record.h"
#include "parse/record_key.h"

namespace tarvelo {
namespace {

TEST(RecordKeyTest, EveryKnownNameHasOneKeyWhicheverWayItIsMade) {
    for (std::size_t i = 0; i < record_keys::kKnownCount; ++i) {
        const std::string name(record_keys::kKnownNames[i]);
        const Key runtime{name};
        // The id of a known name is its index in kKnownNames, so the order of that list decides
        // the ids.
        EXPECT_EQ(runtime.id(), i) << name;
        EXPECT_EQ(runtime.name(), name);
        EXPECT_EQ(Key(name.c_str()), runtime);
    }
    EXPECT_EQ("src_station"_k, Key(std::string("src_station")));
    EXPECT_EQ(("icon"_k).name(), "icon");
    EXPECT_NE("lat"_k, "lon"_k);
}

TEST(RecordKeyTest, NamesOutsideTheListAreInternedOnce) {
    const Key a{std::string("test-only key a")};
    const Key b{"test-only key b"};
    EXPECT_EQ(Key("test-only key a"), a);
    EXPECT_NE(a, b);
    EXPECT_GE(a.id(), record_keys::kKnownCount);
    EXPECT_EQ(a.name(), "test-only key a");
    EXPECT_EQ(b.name(), "test-only key b");
    // A name that only shares a prefix or a length with a known one is a key of its own.
    EXPECT_NE(Key("lat "), "lat"_k);
    EXPECT_NE(Key("LAT"), "lat"_k);
    EXPECT_NE(Key(""), "lat"_k);
    EXPECT_EQ(Key("").name(), "");
}

TEST(RecordKeyTest, ThreadsInterningTheSameNewNamesAgreeOnTheirKeys) {
    constexpr int kThreads = 4;
    constexpr int kNames = 200;
    // Sized before the threads start, and thread t touches seen[t] only, so the vector needs no
    // lock. It is read after the joins.
    std::vector<std::vector<Key::Id>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &seen] {
            // The steps are 7, 14, 21 and 28 modulo 200, so at i = 1 the threads ask for names 7,
            // 14, 21 and 28. Steps 7 and 21 reach all 200 names; 14 and 28 share a factor with 200
            // and go round 100 and 50 names.
            for (int i = 0; i < kNames; ++i) {
                // Each thread walks the names in its own order.
                int n = (i * (t + 1) * 7) % kNames;
                seen[t].push_back(Key("concurrent key " + std::to_string(n)).id());
            }
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < kNames; ++i) {
        const Key k("concurrent key " + std::to_string(i));
        EXPECT_EQ(k.name(), "concurrent key " + std::to_string(i));
        for (int t = 0; t < kThreads; ++t) {
            int n = (i * (t + 1) * 7) % kNames;
            EXPECT_EQ(seen[t][i], Key("concurrent key " + std::to_string(n)).id());
        }
    }
    std::set<Key::Id> distinct(seen[0].begin(), seen[0].end());
    std::set<int> names;
    // 7 and 200 have no common factor, so thread 0 visits 200 different names. Equal sizes then
    // mean that no two of them got the same id.
    for (int i = 0; i < kNames; ++i) names.insert((i * 7) % kNames);
    EXPECT_EQ(distinct.size(), names.size());
}

TEST(RecordKeyTest, RecordFindsAKeyByItsTextAsByItsLiteral) {
    Record r;
    r.append("alt_geo"_k, 100.0);
    r.append(Key("test-only key c"), std::int64_t{3});
    ASSERT_NE(r.find(std::string("alt_geo")), nullptr);
    EXPECT_EQ(r.number("alt_geo"), 100.0);
    EXPECT_EQ(r.find("alt_baro"), nullptr);
    ASSERT_NE(r.find("test-only key c"), nullptr);
    EXPECT_EQ(std::get<std::int64_t>(*r.find("test-only key c")), 3);
    EXPECT_EQ(r.entries()[0].first, "alt_geo");
    EXPECT_EQ("x " + r.entries()[1].first, "x test-only key c");
}

}  // namespace
}  // namespace tarvelo
