/*
 * Sets up the Qt application and runs the launcher window until its event loop ends. The platform
 * theme variable must be set before QApplication exists, and the desktop theme is applied before
 * the window is made. The shorter overloads only fill in the arguments or the backend.
 */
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
#include "web/web_app.h"

namespace tarvelo {

void prepareQtEnvironment() {
#ifdef Q_OS_LINUX
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME"))
        qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
#endif
}

int runLauncherWindow(int port, int& argc, char** argv, ServerBackend& backend) {
    prepareQtEnvironment();
    QApplication app(argc, argv);
    applySystemTheme(app);
    app.setWindowIcon(QIcon(QString::fromStdString(gui::windowIconPath())));

    ServerController controller(backend);
    int status = 0;
    {
        PickerWindow window(controller);
        // The field's signal is already connected, so this also validates the port given.
        if (port != kServerPort) window.serverPortField->setText(QString::number(port));

        connectShowRequests(controller);

        window.show();
        status = app.exec();
        // The registered handler refers to `controller`, a local object, so it has to be removed
        // before that object is destroyed.
        disconnectShowRequests();
    }
    return status;
}

int runLauncherWindow(int port, int& argc, char** argv) {
    return runLauncherWindow(port, argc, argv, webServerBackend());
}

int runLauncherWindow(int port) {
    // Qt keeps references to these for the life of the application.
    static int argc = 1;
    static char name[] = "TARVELO_V2";
    static char* argv[] = {name, nullptr};
    return runLauncherWindow(port, argc, argv);
}

void connectShowRequests(ServerController& controller) {
    // Called on an HTTP worker thread; the controller hands the request to the window's thread.
    setGuiController([&controller] { controller.requestShow(); });
}

void disconnectShowRequests() {
    setGuiController({});
}

}  // namespace tarvelo
