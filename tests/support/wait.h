#pragma once
// Waiting in a test for what other threads or processes make true: asked every 10 ms until it
// holds or the time is up. The time-outs are generous, for a loaded machine; a passing test never
// waits them out.

#include <chrono>
#include <functional>
#include <thread>

namespace tarvelo::testing {

inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tarvelo::testing
