// Finding a drone by ID or MAC must give the same object as a walk over the store in first-stored
// order, whatever happened to the lists before: expiry, MACs moving between drones, operators
// re-keyed, objects that stop and start being drones.

#include <gtest/gtest.h>

#include <random>

#include "store/store_inspection.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

using testing::droneFrame;
using testing::operatorFrame;

// A record of another system under a drone's key with a sure icon: the object stops being a drone
// (or becomes one again) but keeps its lists.
Record iconChange(const std::string& key, const std::string& icon, std::int64_t updated) {
    return Record{{"unique_id", key}, {"icon", icon}, {"updated", updated}};
}

class DroneLookup : public ::testing::Test {
  protected:
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};
    double nextLat = 10.0;

    // Merges a drone frame with a position of its own and answers which object took it.
    std::string send(std::optional<std::string> identity, std::optional<std::string> mac) {
        const double lat = nextLat += 0.001;
        store.updateStore(droneFrame(identity, mac, lat, now()));
        return holderOf(lat);
    }
    std::string sendOperator(const std::string& mac) {
        const double lat = nextLat += 0.001;
        store.updateStore(operatorFrame(mac, lat, now()));
        return holderOf(lat);
    }
    std::int64_t now() const { return static_cast<std::int64_t>(clock.wallNow()); }
    std::string holderOf(double lat) {
        std::string found = "<none>";
        for (const auto& k : inspect(store).keys())
            if (inspect(store).objectRecord(k)->number("lat") == lat) found = k;
        return found;
    }
    TextList listOf(const std::string& key, const char* name) {
        auto r = inspect(store).objectRecord(key);
        if (!r) return {"<no object " + key + ">"};
        const Value* v = r->find(name);
        return v ? std::get<TextList>(*v) : TextList{"<no " + std::string(name) + ">"};
    }
    void expireAt(double t) {
        clock.setWall(t);
        store.expire();
    }
};

TEST_F(DroneLookup, ExpiredDroneNoLongerAnswersForItsIdOrMac) {
    EXPECT_EQ(send("serial:A", "M1"), "A");
    EXPECT_EQ(send(std::nullopt, "M2"), "mac:M2");
    clock.setWall(1030.0);
    EXPECT_EQ(send("serial:B", "M3"), "B");
    expireAt(1046.0);  // A and mac:M2 were last heard at 1000
    ASSERT_EQ(inspect(store).keys(), (std::vector<std::string>{"B"}));

    // A location frame from the old MAC starts a new drone; the old one stays gone.
    EXPECT_EQ(send(std::nullopt, "M1"), "mac:M1");
    EXPECT_EQ(send(std::nullopt, "M2"), "mac:M2");
    EXPECT_EQ(listOf("mac:M2", "drone_macs"), (TextList{"M2"}));
    // The serial comes back as a new object that lists only what it is heard with now.
    EXPECT_EQ(send("serial:A", "M4"), "A");
    EXPECT_EQ(listOf("A", "drone_ids"), (TextList{"serial:A"}));
    EXPECT_EQ(listOf("A", "drone_macs"), (TextList{"M4"}));
    // Both MACs of the new A now lead to it, and M1 was taken from mac:M1 only by an ID frame.
    EXPECT_EQ(send("serial:A", "M1"), "A");
    EXPECT_EQ(listOf("mac:M1", "drone_macs"), TextList{});
    EXPECT_EQ(send(std::nullopt, "M1"), "A");
    EXPECT_EQ(send(std::nullopt, "M3"), "B");
}

TEST_F(DroneLookup, MacMovedToAnotherDroneLeadsThereAndCanMoveBack) {
    EXPECT_EQ(send("serial:A", "M1"), "A");
    EXPECT_EQ(send("serial:B", "M2"), "B");
    EXPECT_EQ(send("serial:B", "M1"), "B");
    EXPECT_EQ(listOf("A", "drone_macs"), TextList{});
    EXPECT_EQ(listOf("B", "drone_macs"), (TextList{"M2", "M1"}));
    EXPECT_EQ(send(std::nullopt, "M1"), "B");

    EXPECT_EQ(send("serial:A", "M1"), "A");
    EXPECT_EQ(listOf("A", "drone_macs"), (TextList{"M1"}));
    EXPECT_EQ(listOf("B", "drone_macs"), (TextList{"M2"}));
    EXPECT_EQ(send(std::nullopt, "M1"), "A");
    EXPECT_EQ(send(std::nullopt, "M2"), "B");
}

TEST_F(DroneLookup, IdHeardByAnotherDroneMovesThere) {
    // A session ID first heard with M1, then by a drone already known by its serial.
    EXPECT_EQ(send("session:Q", "M1"), "session:Q");
    EXPECT_EQ(send("serial:S", "M2"), "S");
    // Found by its ID, the session drone takes M2; then S claims the session ID.
    EXPECT_EQ(send("session:Q", "M2"), "session:Q");
    EXPECT_EQ(listOf("S", "drone_macs"), TextList{});
    store.updateStore([&] {
        Record r = droneFrame("serial:S", "M3", 20.0, now());
        r.set("drone_identity", TextList{"serial:S", "session:Q"});
        return r;
    }());
    EXPECT_EQ(listOf("session:Q", "drone_ids"), TextList{});
    EXPECT_EQ(listOf("S", "drone_ids"), (TextList{"serial:S", "session:Q"}));
    EXPECT_EQ(send("session:Q", std::nullopt), "S");
    // M2 stays with the session drone, which lost its ID but not its MACs.
    EXPECT_EQ(send(std::nullopt, "M2"), "session:Q");
}

TEST_F(DroneLookup, OperatorFollowsItsMacFromDroneToDrone) {
    EXPECT_EQ(sendOperator("M1"), "operatorM1");
    EXPECT_EQ(send("serial:A", "M1"), "A");
    EXPECT_EQ(sendOperator("M1"), "operatorA");
    EXPECT_FALSE(inspect(store).objectRecord("operatorM1").has_value());

    // M1 moves to B: the next operator frame of M1 belongs to B's operator.
    EXPECT_EQ(send("serial:B", "M2"), "B");
    EXPECT_EQ(send("serial:B", "M1"), "B");
    EXPECT_EQ(listOf("A", "drone_macs"), TextList{});
    EXPECT_EQ(sendOperator("M1"), "operatorB");
    EXPECT_TRUE(inspect(store).objectRecord("operatorA").has_value());

    // B expires with both operators; M1 is nobody's now, so its operator is keyed by the MAC again.
    clock.setWall(1030.0);
    EXPECT_EQ(send("serial:A", "M5"), "A");
    expireAt(1046.0);
    ASSERT_EQ(inspect(store).keys(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(sendOperator("M1"), "operatorM1");
    EXPECT_EQ(sendOperator("M5"), "operatorA");
    EXPECT_FALSE(inspect(store).objectRecord("operatorM5").has_value());
}

TEST_F(DroneLookup, TwoDronesListingOneMacAnswerInStoreOrder) {
    EXPECT_EQ(send("serial:Z", "M1"), "Z");
    // Z stops being a drone: a new drone may take M1 without taking it from Z.
    store.updateStore(iconChange("Z", "plane", now()));
    EXPECT_EQ(send(std::nullopt, "M1"), "mac:M1");
    EXPECT_EQ(send("serial:Y", "M1"), "mac:M1");  // found by the MAC, keeps its key
    EXPECT_EQ(send(std::nullopt, "M1"), "mac:M1");
    EXPECT_EQ(listOf("Z", "drone_macs"), (TextList{"M1"}));
    // Z's serial is nobody's, so the frame is keyed Z and makes the object a drone again. Stored
    // first, Z now wins the MAC that both list, but not Y's serial.
    EXPECT_EQ(send("serial:Z", std::nullopt), "Z");
    EXPECT_EQ(listOf("mac:M1", "drone_macs"), (TextList{"M1"}));
    EXPECT_EQ(send(std::nullopt, "M1"), "Z");
    EXPECT_EQ(send("serial:Y", std::nullopt), "mac:M1");
    // Y's ID frame from M1 takes nothing from Z: only a MAC new to the drone is taken away.
    EXPECT_EQ(send("serial:Y", "M1"), "mac:M1");
    EXPECT_EQ(listOf("Z", "drone_macs"), (TextList{"M1"}));
    EXPECT_EQ(send(std::nullopt, "M1"), "Z");

    // Z expires; the MAC they both listed leads to the drone that is left.
    clock.setWall(1040.0);
    EXPECT_EQ(send("serial:Y", "M2"), "mac:M1");
    expireAt(1046.0);
    ASSERT_EQ(inspect(store).keys(), (std::vector<std::string>{"mac:M1"}));
    EXPECT_EQ(send(std::nullopt, "M1"), "mac:M1");
    EXPECT_EQ(send("serial:Z", std::nullopt), "Z");
    EXPECT_EQ(listOf("Z", "drone_macs"), TextList{});
}

// Records of other systems may bring `drone_ids` or `drone_macs` of their own; they replace the
// object's lists like any other value, and look-ups follow.
TEST_F(DroneLookup, ListsBroughtByARecordReplaceTheObjectsLists) {
    EXPECT_EQ(send("serial:A", "M1"), "A");
    store.updateStore(Record{{"unique_id", "A"}, {"drone_macs", TextList{"M7"}}, {"updated", now()}});
    EXPECT_EQ(listOf("A", "drone_macs"), (TextList{"M7"}));
    EXPECT_EQ(send(std::nullopt, "M7"), "A");
    EXPECT_EQ(send(std::nullopt, "M1"), "mac:M1");

    // An operator object stored under its MAC with lists of its own, then re-keyed away: the
    // lists leave with it.
    Record op = operatorFrame("M2", 5.0, now());
    op.set("drone_macs", TextList{"M2"});
    op.set("drone_ids", TextList{"serial:B"});
    store.updateStore(op);
    EXPECT_EQ(send("serial:B", "M2"), "B");
    EXPECT_EQ(sendOperator("M2"), "operatorB");
    EXPECT_FALSE(inspect(store).objectRecord("operatorM2").has_value());
    EXPECT_EQ(send("serial:B", "M3"), "B");
    EXPECT_EQ(send(std::nullopt, "M2"), "B");
}

// Random traffic against a walk over what the store shows: every frame must land where a scan of
// the objects in store order says, with the lists in step after expiry, moves and re-keying.
TEST_F(DroneLookup, RandomTrafficLandsWhereAScanOfTheStoreSays) {
    const std::vector<std::string> ids = {"serial:A", "serial:B",   "serial:C",   "caa:R1",    "caa:R2",
                                          "uuid:U1",  "session:S1", "session:S2", "other:4:O1"};
    const std::vector<std::string> macs = {"M0", "M1", "M2", "M3", "M4", "M5", "M6", "M7"};
    static constexpr std::string_view kPrefixes[] = {"serial:", "caa:", "uuid:", "session:", "other:"};

    auto listHolds = [](const Record& r, const char* name, const std::string& value) {
        const Value* v = r.find(name);
        const TextList* l = v ? std::get_if<TextList>(v) : nullptr;
        return l && std::find(l->begin(), l->end(), value) != l->end();
    };
    auto scan = [&](const TextList& frameIds, const std::string* mac) -> std::optional<std::string> {
        std::vector<std::pair<std::string, Record>> drones;
        for (const auto& k : inspect(store).keys()) {
            Record r = *inspect(store).objectRecord(k);
            const std::string* icon = r.text("icon");
            if (icon && *icon == "drone") drones.emplace_back(k, std::move(r));
        }
        for (std::string_view prefix : kPrefixes)
            for (const auto& id : frameIds)
                if (id.starts_with(prefix))
                    for (const auto& [k, r] : drones)
                        if (listHolds(r, "drone_ids", id)) return k;
        if (mac)
            for (const auto& [k, r] : drones)
                if (listHolds(r, "drone_macs", *mac)) return k;
        return std::nullopt;
    };

    std::mt19937 rng(20261215);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    int found = 0, created = 0, operatorsRekeyed = 0, expiries = 0;
    for (int step = 0; step < 3000; ++step) {
        const std::size_t what = pick(100);
        if (what < 4) {
            clock.advance(static_cast<double>(5 + pick(20)));
            const std::size_t before = inspect(store).objectCount();
            store.expire();
            if (inspect(store).objectCount() < before) ++expiries;
            continue;
        }
        if (what < 8) {
            // Some object stops being a drone and keeps its lists; a later frame keyed like it
            // makes it a drone again.
            auto keys = inspect(store).keys();
            if (keys.empty()) continue;
            const std::string& key = keys[pick(keys.size())];
            if (key.starts_with("operator")) continue;
            store.updateStore(iconChange(key, "plane", now()));
            continue;
        }
        clock.advance(0.25);
        const double lat = nextLat += 0.001;
        if (what < 25) {
            const std::string& mac = macs[pick(macs.size())];
            std::optional<std::string> drone = scan({}, &mac);
            const std::string expected = "operator" + (drone ? *drone : mac);
            const bool macObject = inspect(store).objectRecord("operator" + mac).has_value();
            store.updateStore(operatorFrame(mac, lat, now()));
            ASSERT_EQ(holderOf(lat), expected) << "operator of " << mac << " at step " << step;
            if (drone) {
                EXPECT_FALSE(inspect(store).objectRecord("operator" + mac).has_value()) << "step " << step;
                if (macObject) ++operatorsRekeyed;
            }
            continue;
        }
        TextList frameIds;
        if (pick(3) != 0) frameIds.push_back(ids[pick(ids.size())]);
        if (pick(8) == 0) frameIds.push_back(ids[pick(ids.size())]);
        std::optional<std::string> mac;
        if (pick(6) != 0) mac = macs[pick(macs.size())];
        if (frameIds.empty() && !mac) continue;

        std::optional<std::string> expected = scan(frameIds, mac ? &*mac : nullptr);
        if (expected) {
            ++found;
        } else {
            ++created;
            for (std::string_view prefix : kPrefixes) {
                for (const auto& id : frameIds)
                    if (id.starts_with(prefix)) {
                        expected = prefix == "serial:" ? id.substr(prefix.size()) : id;
                        break;
                    }
                if (expected) break;
            }
            if (!expected) expected = "mac:" + *mac;
        }
        Record r = droneFrame(std::nullopt, mac, lat, now());
        r.set("drone_identity", frameIds);
        store.updateStore(std::move(r));
        ASSERT_EQ(holderOf(lat), *expected) << "frame at step " << step;
        for (const auto& id : frameIds)
            ASSERT_TRUE(listHolds(*inspect(store).objectRecord(*expected), "drone_ids", id));
    }
    // The walk went through every kind of event, not only the easy ones.
    EXPECT_GT(found, 1000);
    EXPECT_GT(created, 40);
    EXPECT_GT(expiries, 20);
    EXPECT_GT(operatorsRekeyed, 10);
}

}  // namespace
}  // namespace tarvelo
