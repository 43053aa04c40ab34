// The factory picks the source by the kind of the record and starts nothing.
#include <gtest/gtest.h>

#include "source_test_support.h"
#include "sources/line_source.h"
#include "sources/mqtt_source.h"
#include "sources/pipe_source.h"
#include "sources/serial_source.h"
#include "sources/tcp_source.h"

namespace tarvelo {
namespace {

struct FactoryCase {
    SourceConfiguration config;
    std::string displayName;
    bool hasStop;
    // A pointer to an instance of is<>, which lets a table row carry the type it expects.
    bool (*isKind)(LineSource&);
};

// The pointer form of dynamic_cast yields null on a mismatch instead of throwing.
template <typename T>
bool is(LineSource& s) {
    return dynamic_cast<T*>(&s) != nullptr;
}

TEST(SourceFactory, PicksTheSourceByRecordKind) {
    const std::vector<FactoryCase> cases = {
        {SerialConfiguration{"/dev/ttyUSB0", 57600}, "Serial /dev/ttyUSB0 @ 57600", false, &is<SerialSource>},
        {TcpConfiguration{"192.0.2.1", 30003}, "TCP 192.0.2.1:30003", true, &is<TcpSource>},
        {PipeConfiguration{"/tmp/feed"}, "Pipe /tmp/feed", false, &is<PipeSource>},
        {MqttConfiguration{"broker.example", 8883, "u", "p", {"a/#"}, false, true},
         "MQTT broker.example:8883", true, &is<MqttSource>},
    };
    // Taken once before the loop, so each later round also shows that the sources of earlier
    // rounds gave back what they held.
    const int threadsBefore = testing::threadCount();
    const int fdsBefore = testing::openFdCount();
    for (const auto& c : cases) {
        // Declared before p, so both outlive the source built on them.
        RunningFlag running;
        LineQueue queue;
        auto p = makeSource(c.config, running, queue);
        ASSERT_TRUE(p);
        EXPECT_TRUE(c.isKind(*p)) << c.displayName;
        EXPECT_EQ(p->displayName(), c.displayName);
        EXPECT_EQ(p->hasStop(), c.hasStop);
        EXPECT_EQ(p->config, c.config);
        // Comparing addresses proves that the source uses the caller's queue and not a copy.
        EXPECT_EQ(&p->queueReceive, &queue);
        EXPECT_FALSE(p->connected.load());
        EXPECT_EQ(p->lastError(), std::nullopt);
        // NaN stands for no success yet; it never equals itself, hence isnan().
        EXPECT_TRUE(std::isnan(p->lastSuccessTime.load()));
        // Construction opens nothing and starts nothing.
        EXPECT_EQ(testing::threadCount(), threadsBefore);
        EXPECT_EQ(testing::openFdCount(), fdsBefore);
    }
}

}  // namespace
}  // namespace tarvelo
