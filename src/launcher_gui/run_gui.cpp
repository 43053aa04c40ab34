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
#include "support/show_gui_hook.h"

namespace tarvelo {

void prepareQtEnvironment() {
#ifdef Q_OS_LINUX
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME"))
        qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
#endif
}

int run_gui(int port, int& argc, char** argv, ServerBackend& backend) {
    prepareQtEnvironment();
    QApplication app(argc, argv);
    _apply_system_theme(app);
    app.setWindowIcon(QIcon(QString::fromStdString(gui::windowIconPath())));

    ServerController controller(backend);
    int status = 0;
    {
        PickerWindow window(controller);
        if (port != SERVER_PORT) window.server_port_field->setText(QString::number(port));

        // A local map page's request reaches the window through the controller, on Qt's thread.
        set_show_gui_hook([&controller] {
            controller.requestShow();
            return true;
        });

        window.show();
        status = app.exec();
        set_show_gui_hook({});
    }
    return status;
}

int run_gui(int port, int& argc, char** argv) {
    return run_gui(port, argc, argv, webServerBackend());
}

}  // namespace tarvelo
