#pragma once
// The launcher's entry: the Qt application, the desktop theme, the picker window and its server
// controller.

#include "launcher_gui/server_backend.h"

namespace tarvelo {

// Opens the launcher window with `port` in its map-port field (left empty for 8001) and runs the Qt
// event loop until the window is closed. Returns the loop's exit status, for the caller to end the
// process with. `argc`/`argv` are the process's own; Qt keeps references to them.
int runLauncherWindow(int port, int& argc, char** argv);

// The same without the process's arguments (Qt then sees only the program name).
int runLauncherWindow(int port);

class ServerController;
class WindowHook;

// The same over a given backend, whose web application asks `window` to show the window.
int runLauncherWindow(int port, int& argc, char** argv, ServerBackend& backend, WindowHook& window);

// Lets a local map page's POST /api/show-gui reach the window through `controller`, until
// `window` is disconnected.
void connectShowRequests(WindowHook& window, ServerController& controller);

// On Linux, asks Qt for the desktop portal's platform theme unless the user chose one. Must run
// before the Qt application is made; runLauncherWindow calls it.
void prepareQtEnvironment();

}  // namespace tarvelo
