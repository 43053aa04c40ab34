#pragma once
// The launcher's window: pick one source (serial device, TCP/IP address or configuration file),
// the map's port and the log files, then start and stop the map server inside this process.

#include <QMainWindow>
#include <QString>

#include <optional>
#include <vector>

#include "config/source_config.h"
#include "launcher_gui/serial_ports.h"
#include "launcher_gui/server_controller.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace tarvelo {

extern const QStringList COMMON_BAUD_RATES;

class PickerWindow : public QMainWindow {
    Q_OBJECT

  public:
    // `controller` runs the server; the window connects to its signals. `listPorts` asks the platform
    // for the serial ports.
    explicit PickerWindow(ServerController& controller, SerialPortLister listPorts = listSerialPorts,
                          QWidget* parent = nullptr);

    ServerController& controller;

    // Widgets, top to bottom.
    QRadioButton* radio_serial = nullptr;
    QGroupBox* serial_box = nullptr;
    QComboBox* port_combo = nullptr;
    QPushButton* refresh_button = nullptr;
    QComboBox* baud_combo = nullptr;
    QRadioButton* radio_tcp = nullptr;
    QGroupBox* tcp_box = nullptr;
    QLineEdit* host_field = nullptr;
    QSpinBox* port_field = nullptr;
    QRadioButton* radio_yaml = nullptr;
    QGroupBox* yaml_box = nullptr;
    QLineEdit* path_field = nullptr;
    QPushButton* browse_button = nullptr;
    QButtonGroup* radio_group = nullptr;
    QLineEdit* server_port_field = nullptr;
    QCheckBox* save_debug_log_checkbox = nullptr;
    QCheckBox* save_traffic_log_checkbox = nullptr;
    QLabel* validation_label = nullptr;
    QPushButton* start_button = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* open_browser_button = nullptr;
    QPushButton* stop_button = nullptr;

    const std::optional<std::vector<SourceConfiguration>>& pendingConfigs() const { return _pending_configs; }
    int runningPort() const { return _running_port; }

    // The map web page port, or none when the field holds no valid port (empty gives 8001).
    std::optional<int> _server_port() const;
    // The radio buttons, map port and log boxes take `enabled`; a box is on only with its radio button.
    void _set_picker_enabled(bool enabled);

  public slots:
    void _refresh_ports();
    void _on_browse_clicked();
    void _update_validation();
    void _on_start_clicked();
    void _on_open_browser_clicked();
    void _on_stop_clicked();
    void _on_server_started();
    void _on_server_error(const QString& message);
    void _on_server_stopped();
    void _on_show_requested();

  private:
    struct Checked {
        std::optional<std::vector<SourceConfiguration>> configs;
        QString message;
    };
    Checked _validate_serial() const;
    Checked _validate_tcp() const;
    Checked _validate_yaml() const;
    void buildWidgets();

    SerialPortLister listPorts_;
    std::optional<std::vector<SourceConfiguration>> _pending_configs;
    bool _stopping_cleanly = false;
    int _running_port = SERVER_PORT;
};

}  // namespace tarvelo
