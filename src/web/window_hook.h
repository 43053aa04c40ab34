#pragma once
// The launcher's window as a local map page reaches it (POST /api/show-gui). The launcher connects
// the function that asks its window's thread to come to the front while the window is open, and
// disconnects it before the window goes; a program without a window never connects one.

#include <functional>
#include <memory>
#include <mutex>

namespace tarvelo {

class WindowHook {
  public:
    void connect(std::function<void()> showRequested) {
        std::lock_guard lk(mutex_);
        show_ =
            showRequested ? std::make_shared<const std::function<void()>>(std::move(showRequested)) : nullptr;
    }
    void disconnect() { connect({}); }

    // Asks the window to come to the front, without waiting for it; false when none is connected.
    // Called on an HTTP worker thread, outside the lock, so that a slow window holds up no one.
    bool requestShow() const {
        std::shared_ptr<const std::function<void()>> show;
        {
            std::lock_guard lk(mutex_);
            show = show_;
        }
        if (!show) return false;
        (*show)();
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::function<void()>> show_;
};

}  // namespace tarvelo
