#pragma once
// Keeps the store's state in its folder: loads it once before the sources start, saves it every
// 30 seconds on a thread of its own, and once more when the program stops. The store is copied
// under its locks; the file is written with none of them held.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "store/state_file.h"
#include "support/running_flag.h"

namespace tarvelo {

class TrafficStore;

inline constexpr auto kStateSaveInterval = std::chrono::seconds(30);

class StateKeeper {
  public:
    StateKeeper(TrafficStore& store, std::filesystem::path folder);
    ~StateKeeper();  // stops the saving thread, without a last save
    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

    // Brings the saved state into the store: the state file, else the previous one, else nothing
    // (a file that does not read is warned of once and kept aside).
    void load();
    // Starts saving every kStateSaveInterval.
    void start();
    // Stops the saving thread and saves once more: call after the sources stopped.
    void finish();
    // One save now; failures are logged, never thrown (the last good state stays in place).
    void saveNow();

  private:
    void loop();

    TrafficStore& store_;
    StateFile file_;
    std::mutex saving_;  // one save at a time
    RunningFlag running_{false};
    std::thread thread_;
};

}  // namespace tarvelo
