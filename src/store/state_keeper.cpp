/*
 * Moves state between the store and its file, turning exceptions on the way into log lines. After
 * load(), start() launches the thread that runs saveNow() at intervals; finish() joins it first,
 * then saves a last time on the caller's thread.
 */
#include "store/state_keeper.h"

#include <exception>
#include <system_error>

#include "store/traffic_store.h"
#include "support/log.h"

namespace tarvelo {

StateKeeper::StateKeeper(TrafficStore& store, std::filesystem::path folder)
    : store_(store), file_(std::move(folder)) {}

StateKeeper::~StateKeeper() {
    running_.clear();
    if (thread_.joinable()) thread_.join();
}

void StateKeeper::load() {
    // Whatever goes wrong here, the program starts: empty, like a first start.
    try {
        std::optional<SavedState> state =
            file_.load([](const std::string& why) { eventLog().warning("%s", why); });
        if (!state) return;
        store_.importState(*state);
        eventLog().info("State loaded from %s: %d objects saved", file_.path().string(),
                        state->objects.size());
    } catch (const std::exception& e) {
        eventLog().warning("State not loaded from %s: %s", file_.path().string(), e.what());
    }
}

void StateKeeper::start() {
    // Set before the thread exists, since loop() ends on a clear flag. No earlier thread may still
    // be joinable: assigning over one terminates the program.
    running_.set();
    thread_ = std::thread([this] { loop(); });
}

void StateKeeper::finish() {
    running_.clear();
    if (thread_.joinable()) thread_.join();
    saveNow();
}

void StateKeeper::saveNow() {
    try {
        const SavedState state = store_.exportState();
        std::lock_guard lk(saving_);
        std::error_code ec;
        std::filesystem::create_directories(file_.path().parent_path(), ec);
        file_.save(state);
    } catch (const std::exception& e) {
        // Logging can throw too, and an exception leaving the saving thread would terminate the
        // program.
        try {
            eventLog().error("State not saved: %s", e.what());
        } catch (...) {
        }
    }
}

void StateKeeper::loop() {
    while (running_.sleepWhileSet(kStateSaveInterval)) saveNow();
}

}  // namespace tarvelo
