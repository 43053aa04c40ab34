#include "launcher_gui/picker_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <map>
#include <string>

#include "launcher_gui/app_services.h"
#include "support/log.h"

namespace tarvelo {

const QStringList COMMON_BAUD_RATES = {"9600",   "19200",  "38400",  "57600",
                                       "115200", "230400", "460800", "921600"};

namespace {

// A whole decimal number written with digits only; none for anything else or for overflow.
std::optional<long long> parseWholeNumber(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// A radio button above its group box, in a wrapper without margins.
QWidget* radioWithBox(QRadioButton* radio, QGroupBox* box) {
    auto* wrapper = new QWidget;
    auto* layout = new QVBoxLayout(wrapper);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(radio);
    layout->addWidget(box);
    return wrapper;
}

}  // namespace

PickerWindow::PickerWindow(ServerController& controller_, SerialPortLister listPorts, QWidget* parent)
    : QMainWindow(parent), controller(controller_), listPorts_(std::move(listPorts)) {
    setWindowTitle(QStringLiteral("Tarvelo - connection setup"));
    _pending_configs.reset();
    _stopping_cleanly = false;
    _running_port = SERVER_PORT;

    connect(&controller, &ServerController::server_started, this, &PickerWindow::_on_server_started);
    connect(&controller, &ServerController::server_error, this, &PickerWindow::_on_server_error);
    connect(&controller, &ServerController::server_stopped, this, &PickerWindow::_on_server_stopped);
    connect(&controller, &ServerController::show_requested, this, &PickerWindow::_on_show_requested);

    buildWidgets();
    _refresh_ports();
    _update_validation();
}

void PickerWindow::buildWidgets() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    // 1-2: serial device
    radio_serial = new QRadioButton(QStringLiteral("Serial device"));
    serial_box = new QGroupBox;
    serial_box->setEnabled(false);
    {
        auto* boxLayout = new QVBoxLayout(serial_box);
        auto* portRow = new QHBoxLayout;
        portRow->addWidget(new QLabel(QStringLiteral("Port:")));
        port_combo = new QComboBox;
        portRow->addWidget(port_combo, 1);
        refresh_button = new QPushButton(QStringLiteral("Refresh ports"));
        portRow->addWidget(refresh_button);
        boxLayout->addLayout(portRow);
        auto* baudRow = new QHBoxLayout;
        baudRow->addWidget(new QLabel(QStringLiteral("Baudrate:")));
        baud_combo = new QComboBox;
        baud_combo->setEditable(true);
        baud_combo->addItems(COMMON_BAUD_RATES);
        baud_combo->setCurrentText(QStringLiteral("115200"));
        baudRow->addWidget(baud_combo, 1);
        boxLayout->addLayout(baudRow);
    }
    layout->addWidget(radioWithBox(radio_serial, serial_box));

    // 3-4: TCP/IP
    radio_tcp = new QRadioButton(QStringLiteral("TCP/IP"));
    tcp_box = new QGroupBox;
    tcp_box->setEnabled(false);
    {
        auto* row = new QHBoxLayout(tcp_box);
        row->addWidget(new QLabel(QStringLiteral("Host:")));
        host_field = new QLineEdit;
        host_field->setPlaceholderText(QStringLiteral("192.168.1.10"));
        row->addWidget(host_field, 1);
        row->addWidget(new QLabel(QStringLiteral("Port:")));
        port_field = new QSpinBox;
        port_field->setRange(1, 65535);
        port_field->setValue(2000);
        row->addWidget(port_field);
    }
    layout->addWidget(radioWithBox(radio_tcp, tcp_box));

    // 5-6: configuration file
    radio_yaml = new QRadioButton(QStringLiteral("Config file"));
    yaml_box = new QGroupBox;
    yaml_box->setEnabled(false);
    {
        auto* row = new QHBoxLayout(yaml_box);
        path_field = new QLineEdit;
        path_field->setReadOnly(true);
        row->addWidget(path_field, 1);
        browse_button = new QPushButton(QStringLiteral("Browse..."));
        row->addWidget(browse_button);
    }
    layout->addWidget(radioWithBox(radio_yaml, yaml_box));

    radio_group = new QButtonGroup(this);
    radio_group->setExclusive(true);
    radio_group->addButton(radio_serial);
    radio_group->addButton(radio_tcp);
    radio_group->addButton(radio_yaml);

    // 7: map web page port
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Map web page port:")));
        server_port_field = new QLineEdit;
        server_port_field->setPlaceholderText(QString::number(SERVER_PORT));
        server_port_field->setValidator(new QIntValidator(1, 65535, server_port_field));
        server_port_field->setToolTip(
            QStringLiteral("Port of the map web page. Empty: %1.").arg(SERVER_PORT));
        row->addWidget(server_port_field, 1);
        layout->addLayout(row);
    }

    // 8-9: log switches at start
    const QString folder = QDir::toNativeSeparators(QString::fromStdString(gui::logFolder()));
    save_debug_log_checkbox = new QCheckBox(QStringLiteral("Save debug log from start (debug.log)"));
    save_debug_log_checkbox->setToolTip(
        QStringLiteral(
            "Connections, errors and other events, written to %1. Can also be switched in the map menu.")
            .arg(folder));
    layout->addWidget(save_debug_log_checkbox);
    save_traffic_log_checkbox = new QCheckBox(QStringLiteral("Save traffic log from start (traffic.log)"));
    save_traffic_log_checkbox->setToolTip(
        QStringLiteral(
            "Every decoded frame, written to %1 (grows fast). Can also be switched in the map menu.")
            .arg(folder));
    layout->addWidget(save_traffic_log_checkbox);

    // 10-13: validation, Start, status, Open in browser and Stop
    validation_label = new QLabel;
    validation_label->setWordWrap(true);
    layout->addWidget(validation_label);
    start_button = new QPushButton(QStringLiteral("Start"));
    layout->addWidget(start_button);
    status_label = new QLabel;
    status_label->setWordWrap(true);
    status_label->setHidden(true);
    layout->addWidget(status_label);
    {
        auto* row = new QHBoxLayout;
        open_browser_button = new QPushButton(QStringLiteral("Open in browser"));
        open_browser_button->setHidden(true);
        stop_button = new QPushButton(QStringLiteral("Stop"));
        stop_button->setHidden(true);
        row->addWidget(open_browser_button);
        row->addWidget(stop_button);
        layout->addLayout(row);
    }

    setCentralWidget(central);
    setFixedWidth(500);

    // Connected only now that every initial value is in place, so building validates nothing.
    connect(radio_serial, &QRadioButton::toggled, serial_box, &QGroupBox::setEnabled);
    connect(radio_tcp, &QRadioButton::toggled, tcp_box, &QGroupBox::setEnabled);
    connect(radio_yaml, &QRadioButton::toggled, yaml_box, &QGroupBox::setEnabled);
    for (QRadioButton* radio : {radio_serial, radio_tcp, radio_yaml})
        connect(radio, &QRadioButton::toggled, this, &PickerWindow::_update_validation);
    connect(port_combo, &QComboBox::currentIndexChanged, this, &PickerWindow::_update_validation);
    connect(refresh_button, &QPushButton::clicked, this, &PickerWindow::_refresh_ports);
    connect(baud_combo, &QComboBox::currentTextChanged, this, &PickerWindow::_update_validation);
    connect(host_field, &QLineEdit::textChanged, this, &PickerWindow::_update_validation);
    connect(port_field, &QSpinBox::valueChanged, this, &PickerWindow::_update_validation);
    connect(browse_button, &QPushButton::clicked, this, &PickerWindow::_on_browse_clicked);
    connect(server_port_field, &QLineEdit::textChanged, this, &PickerWindow::_update_validation);
    connect(start_button, &QPushButton::clicked, this, &PickerWindow::_on_start_clicked);
    connect(open_browser_button, &QPushButton::clicked, this, &PickerWindow::_on_open_browser_clicked);
    connect(stop_button, &QPushButton::clicked, this, &PickerWindow::_on_stop_clicked);
}

void PickerWindow::_refresh_ports() {
    port_combo->clear();
    const std::vector<SerialPortInfo> ports = listPorts_ ? listPorts_() : std::vector<SerialPortInfo>{};
    for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
        const QString device = QString::fromStdString(it->device);
        port_combo->addItem(QStringLiteral("%1 - %2").arg(device, QString::fromStdString(it->description)),
                            device);
    }
    _update_validation();
}

void PickerWindow::_on_browse_clicked() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select config file"), QString(),
                                                      QStringLiteral("YAML files (*.yaml *.yml)"));
    if (!path.isEmpty()) path_field->setText(path);
    _update_validation();
}

std::optional<int> PickerWindow::_server_port() const {
    const QString text = server_port_field->text().trimmed();
    if (text.isEmpty()) return SERVER_PORT;
    const auto value = parseWholeNumber(text);
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    return static_cast<int>(*value);
}

PickerWindow::Checked PickerWindow::_validate_serial() const {
    const QString device = port_combo->count() > 0 ? port_combo->currentData().toString() : QString();
    if (device.isEmpty()) return {std::nullopt, QStringLiteral("No serial port selected.")};
    const auto baud = parseWholeNumber(baud_combo->currentText().trimmed());
    if (!baud || *baud <= 0) return {std::nullopt, QStringLiteral("Baudrate must be a positive number.")};
    return {std::vector<SourceConfiguration>{SerialConfiguration{device.toStdString(), *baud}}, QString()};
}

PickerWindow::Checked PickerWindow::_validate_tcp() const {
    const QString host = host_field->text().trimmed();
    if (host.isEmpty()) return {std::nullopt, QStringLiteral("Host is required.")};
    return {std::vector<SourceConfiguration>{TcpConfiguration{host.toStdString(), port_field->value()}},
            QString()};
}

PickerWindow::Checked PickerWindow::_validate_yaml() const {
    const QString path = path_field->text().trimmed();
    if (path.isEmpty()) return {std::nullopt, QStringLiteral("Choose a config file.")};
    // Read anew every time: the user may be editing the file while the window is open.
    std::optional<std::vector<SourceConfiguration>> configs;
    try {
        configs = gui::loadConfigFile(path.toStdString());
    } catch (const std::exception& e) {
        return {std::nullopt,
                QStringLiteral("Could not load config file: %1").arg(QString::fromUtf8(e.what()))};
    }
    if (!configs) return {std::nullopt, QStringLiteral("Config file does not match any known provider.")};
    return {std::move(configs), QString()};
}

void PickerWindow::_update_validation() {
    if (!_server_port()) {
        _pending_configs.reset();
        validation_label->setText(QStringLiteral("Map web page port must be a number from 1 to 65535."));
        start_button->setEnabled(false);
        return;
    }
    Checked checked;
    if (radio_serial->isChecked())
        checked = _validate_serial();
    else if (radio_tcp->isChecked())
        checked = _validate_tcp();
    else if (radio_yaml->isChecked())
        checked = _validate_yaml();
    else
        checked = {std::nullopt, QStringLiteral("Choose a connection source.")};
    _pending_configs = std::move(checked.configs);
    validation_label->setText(checked.message);
    start_button->setEnabled(_pending_configs.has_value());
}

void PickerWindow::_set_picker_enabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{radio_serial, radio_tcp, radio_yaml, server_port_field,
                                                      save_debug_log_checkbox, save_traffic_log_checkbox})
        w->setEnabled(enabled);
    serial_box->setEnabled(enabled && radio_serial->isChecked());
    tcp_box->setEnabled(enabled && radio_tcp->isChecked());
    yaml_box->setEnabled(enabled && radio_yaml->isChecked());
    start_button->setEnabled(enabled && _pending_configs.has_value());
}

void PickerWindow::_on_start_clicked() {
    _update_validation();
    if (!_pending_configs) return;
    const int port = *_server_port();

    // A log switched on from the map menu in an earlier run goes off again when its box is clear.
    try {
        apply_log_settings({{"saveDebugLog", save_debug_log_checkbox->isChecked()},
                            {"saveTrafficLog", save_traffic_log_checkbox->isChecked()}});
    } catch (const std::exception& e) {
        // The start does not take place; only the status line tells why.
        status_label->setText(QStringLiteral("Error: %1").arg(QString::fromUtf8(e.what())));
        status_label->show();
        return;
    }

    _stopping_cleanly = false;
    _running_port = port;
    _set_picker_enabled(false);
    status_label->setText(QStringLiteral("Starting on http://127.0.0.1:%1 ...").arg(_running_port));
    status_label->show();
    stop_button->show();
    controller.start(*_pending_configs, _running_port);
}

void PickerWindow::_on_server_started() {
    QString text = QStringLiteral("Running at http://127.0.0.1:%1").arg(_running_port);
    if (const auto ip = gui::lanAddress())
        text += QStringLiteral(" (also reachable on your network at http://%1:%2)")
                    .arg(QString::fromStdString(*ip))
                    .arg(_running_port);
    status_label->setText(text);
    open_browser_button->show();
}

void PickerWindow::_on_open_browser_clicked() {
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_running_port)));
}

void PickerWindow::_on_stop_clicked() {
    _stopping_cleanly = true;
    stop_button->setEnabled(false);
    status_label->setText(QStringLiteral("Stopping..."));
    controller.stop();
}

void PickerWindow::_on_server_error(const QString& message) {
    status_label->setText(QStringLiteral("Error: %1").arg(message));
}

void PickerWindow::_on_server_stopped() {
    open_browser_button->hide();
    stop_button->hide();
    stop_button->setEnabled(true);
    if (_stopping_cleanly) {
        status_label->setText(QStringLiteral("Stopped."));
        _stopping_cleanly = false;
    }
    _set_picker_enabled(true);
}

void PickerWindow::_on_show_requested() {
    showNormal();
    raise();
    activateWindow();
}

}  // namespace tarvelo
