// The controller against real listeners on 127.0.0.1: port check, start, the started poll, stop,
// start again, the store's stop on its own thread, and the failure texts.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <thread>

#include "gui_test_support.h"
#include "launcher_gui/server_controller.h"
#include "loopback_backend.h"

namespace tarvelo::test {
namespace {

// Every signal of the controller in the order it arrived.
struct SignalLog {
    explicit SignalLog(ServerController& c) {
        QObject::connect(&c, &ServerController::server_started, [this] { events << "started"; });
        QObject::connect(&c, &ServerController::server_error,
                         [this](const QString& m) { events << QStringLiteral("error: ") + m; });
        QObject::connect(&c, &ServerController::server_stopped, [this] { events << "stopped"; });
        QObject::connect(&c, &ServerController::show_requested, [this] { events << "show"; });
    }
    QStringList events;
};

TEST(PortCheck, FreePortPassesAndTakenPortGivesTheSystemError) {
    const int port = freeLoopbackPort();
    EXPECT_EQ(checkPortFree("127.0.0.1", port), "");

    PortHolder holder;
    EXPECT_EQ(checkPortFree("127.0.0.1", holder.port()), "[Errno 98] Address already in use");
}

TEST(ServerController, StartsStopsAndStartsAgainOnTheSamePort) {
    LoopbackBackend backend;
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);
    const int port = freeLoopbackPort();

    const std::vector<SourceConfiguration> first{TcpConfiguration{"127.0.0.1", 2000}};
    controller.start(first, port);
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 1; })) << "no signal after start";
    EXPECT_EQ(log.events, QStringList{"started"});
    EXPECT_EQ(backend.sources, first);
    EXPECT_FALSE(checkPortFree("127.0.0.1", port).empty()) << "the server should hold the port";

    controller.stop();
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events, (QStringList{"started", "stopped"}));
    EXPECT_EQ(backend.stopThread(), std::nullopt) << "no store was made, so none is stopped";

    // Same port again, other sources: a fresh server and a fresh store slot.
    const std::vector<SourceConfiguration> second{SerialConfiguration{"/dev/ttyUSB0", 9600}};
    backend.createStore();
    controller.start(second, port);
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 3; }));
    EXPECT_EQ(log.events.last(), "started");
    EXPECT_EQ(backend.sources, second);
    EXPECT_EQ(backend.serversMade, 2);
    EXPECT_FALSE(backend.storeExists) << "each start empties the store slot";

    // A page asked for traffic: the store exists, and Stop stops it on a thread of its own.
    backend.createStore();
    controller.stop();
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 4 && backend.stopThread().has_value(); }));
    EXPECT_EQ(log.events.last(), "stopped");
    EXPECT_NE(*backend.stopThread(), std::this_thread::get_id());
    EXPECT_EQ(checkPortFree("127.0.0.1", port), "") << "the port is free again after the stop";
}

TEST(ServerController, TakenPortReportsErrorThenStoppedAndChangesNothing) {
    LoopbackBackend backend;
    backend.sources = {PipeConfiguration{"/tmp/earlier"}};
    backend.createStore();
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);
    PortHolder holder;

    controller.start({TcpConfiguration{"10.0.0.1", 2000}}, holder.port());
    // Both come at once, before start returns.
    EXPECT_EQ(log.events, (QStringList{"error: [Errno 98] Address already in use", "stopped"}));
    EXPECT_EQ(backend.serversMade, 0);
    EXPECT_EQ(backend.sourcesSet, 0);
    EXPECT_EQ(backend.sources, (std::vector<SourceConfiguration>{PipeConfiguration{"/tmp/earlier"}}));
    EXPECT_TRUE(backend.storeExists);
}

TEST(ServerController, PortTakenBetweenCheckAndBindEndsTheRunWithItsExitCode) {
    LoopbackBackend backend;
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);
    const int port = freeLoopbackPort();
    // Another program grabs the port after the check and before the server binds.
    std::optional<boost::asio::ip::tcp::acceptor> grabber;
    boost::asio::io_context io;
    backend.onSetSources = [&] {
        grabber.emplace(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                           static_cast<unsigned short>(port)));
    };

    controller.start({}, port);
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events,
              (QStringList{"error: Server exited unexpectedly (code 1) -- check the console for details",
                           "stopped"}));
}

TEST(ServerController, RunFailureIsReportedWithItsText) {
    struct Failing : ServerRunner {
        ServerRunResult run() override { throw std::runtime_error("cannot load the page template"); }
        bool started() const override { return false; }
        void requestExit() override {}
    };
    LoopbackBackend backend;
    backend.make = [](const std::string&, int) { return std::make_unique<Failing>(); };
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);

    controller.start({}, freeLoopbackPort());
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events, (QStringList{"error: cannot load the page template", "stopped"}));
}

TEST(ServerController, ServerThatDoesNotListenWithinTenSecondsCanStillBeStopped) {
    LoopbackBackend backend;
    backend.make = [](const std::string&, int) { return std::make_unique<NeverListening>(); };
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);

    controller.start({}, freeLoopbackPort());
    ASSERT_TRUE(waitFor([&] { return !log.events.isEmpty(); }, 30000));
    EXPECT_EQ(log.events, QStringList{"error: Server did not start within 10 seconds."});
    QTest::qWait(300);  // no started signal follows, and polling has ended
    EXPECT_EQ(log.events.size(), 1);

    controller.stop();
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events.last(), "stopped");
}

TEST(ServerController, ShowRequestFromAnotherThreadArrivesOnTheControllersThread) {
    LoopbackBackend backend;
    ServerController controller(backend);
    std::thread::id seenOn;
    QObject::connect(&controller, &ServerController::show_requested,
                     [&] { seenOn = std::this_thread::get_id(); });
    std::thread([&] { controller.requestShow(); }).join();
    ASSERT_TRUE(waitFor([&] { return seenOn != std::thread::id(); }));
    EXPECT_EQ(seenOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace tarvelo::test
