// The controller against real listeners on 127.0.0.1: port check, start, the started poll, stop,
// start again, the store's stop on its own thread, and the failure texts.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <thread>

#include "gui_test_support.h"
#include "launcher_gui/server_controller.h"
#include "real_server.h"
#include "test_backend.h"

namespace tarvelo::test {
namespace {

// Every signal of the controller in the order it arrived.
struct SignalLog {
    // The connections name no receiver object, so each lambda runs directly on the thread that
    // emits the signal and appends in order of emission. Errors are stored with their text behind
    // "error: ", which lets a test compare a whole run as one list.
    explicit SignalLog(ServerController& c) {
        QObject::connect(&c, &ServerController::serverStarted, [this] { events << "started"; });
        QObject::connect(&c, &ServerController::serverError,
                         [this](const QString& m) { events << QStringLiteral("error: ") + m; });
        QObject::connect(&c, &ServerController::serverStopped, [this] { events << "stopped"; });
        QObject::connect(&c, &ServerController::showRequested, [this] { events << "show"; });
    }
    QStringList events;
};

TEST(PortCheck, FreePortPassesAndTakenPortGivesTheSystemError) {
    // The number comes from a port that was free a moment ago; checkPortFree reports a free port
    // as an empty string and not as a flag.
    const int port = freeLoopbackPort();
    EXPECT_EQ(checkPortFree("127.0.0.1", port), "");

    PortHolder holder;
    EXPECT_EQ(checkPortFree("127.0.0.1", holder.port()), "[Errno 98] Address already in use");
}

// Start, a page that asks for traffic, Stop, and Start again on the same port with other sources,
// through the real web service and the real store.
TEST(ServerController, StartsStopsAndStartsAgainWithAFreshStore) {
    // The backend gets its stores through this object's factory, so the test can look up the
    // latest store made. It is declared first and thereby outlives the backend.
    RecordingStores stores;
    WebServerBackend backend(testWebApp(), stores.factory());
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);
    const int port = freeLoopbackPort();
    const int receiverA = freeLoopbackPort();  // nobody listens there: the sources just retry

    controller.start({TcpConfiguration{"127.0.0.1", receiverA}}, port);
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 1; })) << "no signal after start";
    // The whole list is compared, so an error signal beside the start would fail here too.
    EXPECT_EQ(log.events, QStringList{"started"});
    EXPECT_FALSE(checkPortFree("127.0.0.1", port).empty()) << "the server should hold the port";
    EXPECT_EQ(backend.traffic()->current(), nullptr) << "serving starts no store";

    // A page asks for the connections: that makes the store, from the sources of this start.
    const HttpAnswer first = httpRequest(port, "GET", "/api/connections");
    EXPECT_EQ(first.status, 200);
    EXPECT_NE(first.body.find("127.0.0.1:" + std::to_string(receiverA)), std::string::npos) << first.body;
    // Kept for later: the test reads which thread stopped this store, and afterwards checks that
    // the second start made a different one.
    const auto firstStore = stores.latest();
    ASSERT_NE(firstStore, nullptr);

    controller.stop();
    // Waits for both events because the stopped signal and the store's own stop happen on
    // different threads, so either may come first.
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 2 && firstStore->stoppedOn().has_value(); }));
    EXPECT_EQ(log.events, (QStringList{"started", "stopped"}));
    EXPECT_NE(*firstStore->stoppedOn(), std::this_thread::get_id())
        << "the store stops on a thread of its own";
    EXPECT_EQ(checkPortFree("127.0.0.1", port), "") << "the port is free again after the stop";

    // Same port again, other sources: a fresh store for them.
    const int receiverB = freeLoopbackPort();
    controller.start({TcpConfiguration{"127.0.0.1", receiverB}}, port);
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 3; }));
    EXPECT_EQ(log.events.last(), "started");
    EXPECT_EQ(backend.traffic()->current(), nullptr) << "each start serves a store of its own";
    const HttpAnswer second = httpRequest(port, "GET", "/api/connections");
    EXPECT_NE(second.body.find("127.0.0.1:" + std::to_string(receiverB)), std::string::npos) << second.body;
    // The first start's address must be gone, otherwise the old store would still be answering.
    EXPECT_EQ(second.body.find("127.0.0.1:" + std::to_string(receiverA)), std::string::npos) << second.body;
    EXPECT_NE(stores.latest(), firstStore);

    controller.stop();
    // The log runs on across both runs: started, stopped, started, stopped makes four.
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 4; }));
    EXPECT_EQ(log.events.last(), "stopped");
}

TEST(ServerController, StopWithoutAnyPageSetsOnlyTheExitRequest) {
    RecordingStores stores;
    WebServerBackend backend(testWebApp(), stores.factory());
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);
    // An empty source list is a valid start. No page is requested in this test, so nothing asks
    // for a store.
    controller.start({}, freeLoopbackPort());
    ASSERT_TRUE(waitFor([&] { return !log.events.isEmpty(); }));
    controller.stop();
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events, (QStringList{"started", "stopped"}));
    EXPECT_EQ(stores.latest(), nullptr) << "no store was made, so none was stopped";
}

TEST(ServerController, TakenPortReportsErrorThenStoppedAndChangesNothing) {
    RecordingStores stores;
    WebServerBackend backend(testWebApp(), stores.factory());
    // Marks the backend with sources that differ from those of the failing start, so that an
    // overwrite would show.
    backend.setSources({PipeConfiguration{"/tmp/earlier"}});  // an earlier start's
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);
    PortHolder holder;

    controller.start({TcpConfiguration{"10.0.0.1", 2000}}, holder.port());
    // Both come at once, before start returns.
    EXPECT_EQ(log.events, (QStringList{"error: [Errno 98] Address already in use", "stopped"}));
    // The port check comes before the sources are handed over, so a failed start leaves the
    // backend as it was.
    EXPECT_EQ(backend.traffic()->sources(),
              (std::vector<SourceConfiguration>{PipeConfiguration{"/tmp/earlier"}}));
}

TEST(ServerController, PortTakenBetweenCheckAndBindEndsTheRunWithItsExitCode) {
    // Another program grabs the port after the check and before the web server binds.
    struct Racing : WebServerBackend {
        using WebServerBackend::WebServerBackend;
        // setSources serves as the hook because the controller calls it after its port check and
        // before the server binds. The acceptor's constructor opens, binds and listens, so the
        // port is taken once this returns.
        void setSources(const std::vector<SourceConfiguration>& c) override {
            WebServerBackend::setSources(c);
            grabber.emplace(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                               static_cast<unsigned short>(port)));
        }
        // Has to be set before start, since setSources binds to it.
        int port = 0;
        boost::asio::io_context io;
        // Optional because the acceptor cannot exist before the port is known. Declared after io,
        // it is destroyed first, as an acceptor must not outlive its context.
        std::optional<boost::asio::ip::tcp::acceptor> grabber;
    };
    Racing backend(testWebApp());
    backend.port = freeLoopbackPort();
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);

    controller.start({}, backend.port);
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 2; }));
    // No started entry appears: the check passed, the bind failed, and the run ended with code 1,
    // which the error text carries.
    EXPECT_EQ(log.events,
              (QStringList{"error: Server exited unexpectedly (code 1) -- check the console for details",
                           "stopped"}));
}

TEST(ServerController, RunFailureIsReportedWithItsText) {
    struct Failing : ServerRunner {
        // The exception leaves run, and the controller turns its text into the error signal; a
        // stopped signal follows as for other failed runs.
        ServerRunResult run() override { throw std::runtime_error("cannot load the page template"); }
        bool started() const override { return false; }
        void requestExit() override {}
    };
    TestBackend backend;
    backend.make = [](const std::string&, int) { return std::make_unique<Failing>(); };
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);

    controller.start({}, freeLoopbackPort());
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events, (QStringList{"error: cannot load the page template", "stopped"}));
}

TEST(ServerController, ServerThatDoesNotListenWithinTenSecondsCanStillBeStopped) {
    TestBackend backend;
    backend.make = [](const std::string&, int) { return std::make_unique<NeverListening>(); };
    ServerController controller(backend, nullptr, "127.0.0.1");
    SignalLog log(controller);

    controller.start({}, freeLoopbackPort());
    // The wait allows 30 seconds, well above the controller's limit of 10, so a slow machine does
    // not fail the test.
    ASSERT_TRUE(waitFor([&] { return !log.events.isEmpty(); }, 30000));
    EXPECT_EQ(log.events, QStringList{"error: Server did not start within 10 seconds."});
    QTest::qWait(300);  // no started signal follows, and polling has ended
    EXPECT_EQ(log.events.size(), 1);

    // The timeout reports an error but does not end the run, so it takes this stop to produce the
    // stopped signal.
    controller.stop();
    ASSERT_TRUE(waitFor([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events.last(), "stopped");
}

TEST(ServerController, ShowRequestFromAnotherThreadArrivesOnTheControllersThread) {
    TestBackend backend;
    ServerController controller(backend);
    // A default thread id stands for no thread, so it doubles as the mark that the signal has not
    // arrived yet.
    std::thread::id seenOn;
    QObject::connect(&controller, &ServerController::showRequested,
                     [&] { seenOn = std::this_thread::get_id(); });
    // The other thread has ended before the wait begins. The connection has no receiver object, so
    // the recorded id is that of the emitting thread, which shows that requestShow itself passes
    // the request over.
    std::thread([&] { controller.requestShow(); }).join();
    ASSERT_TRUE(waitFor([&] { return seenOn != std::thread::id(); }));
    EXPECT_EQ(seenOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace tarvelo::test

namespace tarvelo {
namespace {

// The window's backend keeps each start's state in the folder it was given: the stopped store
// writes it when the next start's sources replace it.
TEST(WindowBackendState, AStartsStoreSavesItsStateWhereTheBackendWasTold) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tarvelo-window-state-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::filesystem::create_directories(dir / "app" / "static");
    OnDemandWebApp app(WebAppOptions{dir / "app", [&](const std::string& f) { return dir / f; }});
    WebServerBackend backend(app, dir / "state");
    backend.setSources({});
    // get makes the store even for an empty source list, whereas current would just report whether
    // one exists.
    ASSERT_TRUE(backend.traffic()->get());
    // storeStopper returns a callable and the second pair of parentheses runs it here, on the
    // test's thread, so the store has stopped before its sources are replaced.
    backend.storeStopper()();
    // Replacing the sources is the step that writes the stopped store's state, so the file is
    // looked for after this call.
    backend.setSources({});
    EXPECT_TRUE(std::filesystem::exists(dir / "state" / "state.bin"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvelo
