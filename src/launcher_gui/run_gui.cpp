#include "launcher_gui/run_gui.h"

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QString>
#include <QtGlobal>

#include "launcher_gui/app_services.h"
#include "launcher_gui/desktop_theme.h"
#include "launcher_gui/picker_window.h"
#include "launcher_gui/server_controller.h"
#include "launcher_gui/web_server_backend.h"
#include "support/paths.h"
#include "web/web_app.h"

namespace tarvelo {

void prepareQtEnvironment() {
#ifdef Q_OS_LINUX
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME"))
        qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
#endif
}

int runLauncherWindow(int port, int& argc, char** argv, ServerBackend& backend, WindowHook& window) {
    prepareQtEnvironment();
    QApplication app(argc, argv);
    applySystemTheme(app);
    app.setWindowIcon(QIcon(QString::fromStdString(gui::windowIconPath())));

    ServerController controller(backend);
    int status = 0;
    {
        PickerWindow picker(controller);
        if (port != kServerPort) picker.serverPortField->setText(QString::number(port));

        connectShowRequests(window, controller);

        picker.show();
        status = app.exec();
        window.disconnect();
    }
    return status;
}

int runLauncherWindow(int port, int& argc, char** argv) {
    auto window = std::make_shared<WindowHook>();
    WebAppOptions appOptions;
    appOptions.appDir = appDir();
    OnDemandWebApp app(appOptions, window);
    // The window's runs remember what they saw across restarts, as the command line's do.
    WebServerBackend backend(app, defaultStateDir());
    return runLauncherWindow(port, argc, argv, backend, *window);
}

int runLauncherWindow(int port) {
    // Qt keeps references to these for the life of the application.
    static int argc = 1;
    static char name[] = "TARVELO_V2";
    static char* argv[] = {name, nullptr};
    return runLauncherWindow(port, argc, argv);
}

void connectShowRequests(WindowHook& window, ServerController& controller) {
    // Called on an HTTP worker thread; the controller hands the request to the window's thread.
    window.connect([&controller] { controller.requestShow(); });
}

}  // namespace tarvelo
