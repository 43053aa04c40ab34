#pragma once
// How a local map page reaches the launcher window without the web service knowing about Qt.
// The launcher installs a callback; the route `/api/show-gui` calls `request_show_gui`, which
// answers false when no launcher is running (the command-line path) and otherwise hands the
// request to the window's thread and answers true without waiting for the window.

#include <functional>
#include <mutex>
#include <utility>

namespace tarvelo {

using ShowGuiHook = std::function<bool()>;

namespace detail {
struct ShowGuiHookSlot {
    std::mutex mutex;
    ShowGuiHook hook;
};
inline ShowGuiHookSlot& showGuiHookSlot() {
    static ShowGuiHookSlot slot;
    return slot;
}
}  // namespace detail

// Installs the launcher's callback; an empty function removes it.
inline void set_show_gui_hook(ShowGuiHook hook) {
    auto& slot = detail::showGuiHookSlot();
    std::lock_guard lock(slot.mutex);
    slot.hook = std::move(hook);
}

inline bool has_show_gui_hook() {
    auto& slot = detail::showGuiHookSlot();
    std::lock_guard lock(slot.mutex);
    return static_cast<bool>(slot.hook);
}

// Read once per request, so a hook installed after the server started is found by the next one.
// The callback runs outside the lock: it only posts to the window's thread.
inline bool request_show_gui() {
    ShowGuiHook hook;
    {
        auto& slot = detail::showGuiHookSlot();
        std::lock_guard lock(slot.mutex);
        hook = slot.hook;
    }
    return hook ? hook() : false;
}

}  // namespace tarvelo
