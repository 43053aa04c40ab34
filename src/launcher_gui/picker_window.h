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

extern const QStringList kCommonBaudRates;

class PickerWindow : public QMainWindow {
    Q_OBJECT

  public:
    // `controller` runs the server; the window connects to its signals. `listPorts` asks the platform
    // for the serial ports.
    explicit PickerWindow(ServerController& controller, SerialPortLister listPorts = listSerialPorts,
                          QWidget* parent = nullptr);

    ServerController& controller;

    // Widgets, top to bottom.
    QRadioButton* radioSerial = nullptr;
    QGroupBox* serialBox = nullptr;
    QComboBox* portCombo = nullptr;
    QPushButton* refreshButton = nullptr;
    QComboBox* baudCombo = nullptr;
    QRadioButton* radioTcp = nullptr;
    QGroupBox* tcpBox = nullptr;
    QLineEdit* hostField = nullptr;
    QSpinBox* portField = nullptr;
    QRadioButton* radioYaml = nullptr;
    QGroupBox* yamlBox = nullptr;
    QLineEdit* pathField = nullptr;
    QPushButton* browseButton = nullptr;
    QButtonGroup* radioGroup = nullptr;
    QLineEdit* serverPortField = nullptr;
    QCheckBox* saveDebugLogCheckbox = nullptr;
    QCheckBox* saveTrafficLogCheckbox = nullptr;
    QLabel* validationLabel = nullptr;
    QPushButton* startButton = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* openBrowserButton = nullptr;
    QPushButton* stopButton = nullptr;

    const std::optional<std::vector<SourceConfiguration>>& pendingConfigs() const { return pendingConfigs_; }
    int runningPort() const { return runningPort_; }

    // The map web page port, or none when the field holds no valid port (empty gives 8001).
    std::optional<int> serverPort() const;
    // The radio buttons, map port and log boxes take `enabled`; a box is on only with its radio button.
    void setPickerEnabled(bool enabled);

  public slots:
    void refreshPorts();
    void onBrowseClicked();
    void updateValidation();
    void onStartClicked();
    void onOpenBrowserClicked();
    void onStopClicked();
    void onServerStarted();
    void onServerError(const QString& message);
    void onServerStopped();
    void onShowRequested();

  private:
    struct Checked {
        std::optional<std::vector<SourceConfiguration>> configs;
        QString message;
    };
    Checked validateSerial() const;
    Checked validateTcp() const;
    Checked validateYaml() const;
    void buildWidgets();

    SerialPortLister listPorts_;
    std::optional<std::vector<SourceConfiguration>> pendingConfigs_;
    bool stoppingCleanly_ = false;
    int runningPort_ = kServerPort;
};

}  // namespace tarvelo
