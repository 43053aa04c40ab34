/*
 * Builds the window's widgets, turns their contents into a list of source configurations and
 * drives the server controller with it. Input signals run updateValidation(), which keeps the
 * result in pendingConfigs_ and lets Start be pressed only while there is one. Start checks once
 * more, locks the input fields and hands the configurations to the controller. From then on the
 * controller's signals move the window along: started, error and stopped set the status line, and
 * only stopped unlocks the fields. runningPort_ holds the port of the current or last run,
 * whatever the field says later.
 */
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

// Suggestions only: the box that shows them is editable, and validateSerial() takes any positive
// whole number.
const QStringList kCommonBaudRates = {"9600",   "19200",  "38400",  "57600",
                                      "115200", "230400", "460800", "921600"};

namespace {

// A whole decimal number written with digits only; none for anything else or for overflow.
std::optional<long long> parseWholeNumber(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // toLongLong() alone would also accept a sign or surrounding spaces, so "+5" and "-1" are
    // turned away here.
    for (QChar c : text)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    // Digits alone can still be too many: 99999999999999999999 passes the loop, but does not fit
    // and leaves `ok` false.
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

// The order matters: refreshPorts() fills portCombo and calls the lister, so it needs
// buildWidgets() and the stored listPorts_ first. The last call gives the label and the Start
// button their first state.
PickerWindow::PickerWindow(ServerController& controller_, SerialPortLister listPorts, QWidget* parent)
    : QMainWindow(parent), controller(controller_), listPorts_(std::move(listPorts)) {
    setWindowTitle(QStringLiteral("Tarvelo - connection setup"));
    pendingConfigs_.reset();
    stoppingCleanly_ = false;
    runningPort_ = kServerPort;

    connect(&controller, &ServerController::serverStarted, this, &PickerWindow::onServerStarted);
    connect(&controller, &ServerController::serverError, this, &PickerWindow::onServerError);
    connect(&controller, &ServerController::serverStopped, this, &PickerWindow::onServerStopped);
    connect(&controller, &ServerController::showRequested, this, &PickerWindow::onShowRequested);

    buildWidgets();
    refreshPorts();
    updateValidation();
}

// Creates the widgets from top to bottom with their starting values and connects their signals
// last. The slots read widgets from several groups, so a signal that fired halfway through would
// meet pointers that are still null.
void PickerWindow::buildWidgets() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    // 1-2: serial device
    radioSerial = new QRadioButton(QStringLiteral("Serial device"));
    serialBox = new QGroupBox;
    // Matches the unchecked radio button. `toggled` fires only on a change, so nothing else would
    // switch the box off at the start.
    serialBox->setEnabled(false);
    {
        auto* boxLayout = new QVBoxLayout(serialBox);
        auto* portRow = new QHBoxLayout;
        portRow->addWidget(new QLabel(QStringLiteral("Port:")));
        portCombo = new QComboBox;
        portRow->addWidget(portCombo, 1);
        refreshButton = new QPushButton(QStringLiteral("Refresh ports"));
        portRow->addWidget(refreshButton);
        boxLayout->addLayout(portRow);
        auto* baudRow = new QHBoxLayout;
        baudRow->addWidget(new QLabel(QStringLiteral("Baudrate:")));
        baudCombo = new QComboBox;
        baudCombo->setEditable(true);
        baudCombo->addItems(kCommonBaudRates);
        baudCombo->setCurrentText(QStringLiteral("115200"));
        baudRow->addWidget(baudCombo, 1);
        boxLayout->addLayout(baudRow);
    }
    layout->addWidget(radioWithBox(radioSerial, serialBox));

    // 3-4: TCP/IP
    radioTcp = new QRadioButton(QStringLiteral("TCP/IP"));
    tcpBox = new QGroupBox;
    tcpBox->setEnabled(false);
    {
        auto* row = new QHBoxLayout(tcpBox);
        row->addWidget(new QLabel(QStringLiteral("Host:")));
        hostField = new QLineEdit;
        hostField->setPlaceholderText(QStringLiteral("192.168.1.10"));
        row->addWidget(hostField, 1);
        row->addWidget(new QLabel(QStringLiteral("Port:")));
        portField = new QSpinBox;
        portField->setRange(1, 65535);
        portField->setValue(2000);
        row->addWidget(portField);
    }
    layout->addWidget(radioWithBox(radioTcp, tcpBox));

    // 5-6: configuration file
    radioYaml = new QRadioButton(QStringLiteral("Config file"));
    yamlBox = new QGroupBox;
    yamlBox->setEnabled(false);
    {
        auto* row = new QHBoxLayout(yamlBox);
        pathField = new QLineEdit;
        pathField->setReadOnly(true);
        row->addWidget(pathField, 1);
        browseButton = new QPushButton(QStringLiteral("Browse..."));
        row->addWidget(browseButton);
    }
    layout->addWidget(radioWithBox(radioYaml, yamlBox));

    // Each radio button sits in a wrapper of its own, and Qt makes radio buttons exclude each
    // other by themselves only under the same parent. Without this group all three could be
    // checked together.
    radioGroup = new QButtonGroup(this);
    radioGroup->setExclusive(true);
    radioGroup->addButton(radioSerial);
    radioGroup->addButton(radioTcp);
    radioGroup->addButton(radioYaml);

    // 7: map web page port
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Map web page port:")));
        serverPortField = new QLineEdit;
        serverPortField->setPlaceholderText(QString::number(kServerPort));
        // The validator tolerates unfinished input such as "0" or an empty field while the user
        // types, so serverPort() checks the range again.
        serverPortField->setValidator(new QIntValidator(1, 65535, serverPortField));
        serverPortField->setToolTip(QStringLiteral("Port of the map web page. Empty: %1.").arg(kServerPort));
        row->addWidget(serverPortField, 1);
        layout->addLayout(row);
    }

    // 8-9: log switches at start
    const QString folder = QDir::toNativeSeparators(QString::fromStdString(gui::logFolder()));
    saveDebugLogCheckbox = new QCheckBox(QStringLiteral("Save debug log from start (debug.log)"));
    saveDebugLogCheckbox->setToolTip(
        QStringLiteral(
            "Connections, errors and other events, written to %1. Can also be switched in the map menu.")
            .arg(folder));
    layout->addWidget(saveDebugLogCheckbox);
    saveTrafficLogCheckbox = new QCheckBox(QStringLiteral("Save traffic log from start (traffic.log)"));
    saveTrafficLogCheckbox->setToolTip(
        QStringLiteral(
            "Every decoded frame, written to %1 (grows fast). Can also be switched in the map menu.")
            .arg(folder));
    layout->addWidget(saveTrafficLogCheckbox);

    // 10-13: validation, Start, status, Open in browser and Stop
    validationLabel = new QLabel;
    validationLabel->setWordWrap(true);
    layout->addWidget(validationLabel);
    startButton = new QPushButton(QStringLiteral("Start"));
    layout->addWidget(startButton);
    statusLabel = new QLabel;
    statusLabel->setWordWrap(true);
    statusLabel->setHidden(true);
    layout->addWidget(statusLabel);
    {
        auto* row = new QHBoxLayout;
        openBrowserButton = new QPushButton(QStringLiteral("Open in browser"));
        openBrowserButton->setHidden(true);
        stopButton = new QPushButton(QStringLiteral("Stop"));
        stopButton->setHidden(true);
        row->addWidget(openBrowserButton);
        row->addWidget(stopButton);
        layout->addLayout(row);
    }

    setCentralWidget(central);
    setFixedWidth(500);

    // Connected only now that every initial value is in place, so building validates nothing.
    connect(radioSerial, &QRadioButton::toggled, serialBox, &QGroupBox::setEnabled);
    connect(radioTcp, &QRadioButton::toggled, tcpBox, &QGroupBox::setEnabled);
    connect(radioYaml, &QRadioButton::toggled, yamlBox, &QGroupBox::setEnabled);
    for (QRadioButton* radio : {radioSerial, radioTcp, radioYaml})
        connect(radio, &QRadioButton::toggled, this, &PickerWindow::updateValidation);
    // Also fires from inside refreshPorts(), when clearing or filling the list changes the current
    // item.
    connect(portCombo, &QComboBox::currentIndexChanged, this, &PickerWindow::updateValidation);
    connect(refreshButton, &QPushButton::clicked, this, &PickerWindow::refreshPorts);
    connect(baudCombo, &QComboBox::currentTextChanged, this, &PickerWindow::updateValidation);
    connect(hostField, &QLineEdit::textChanged, this, &PickerWindow::updateValidation);
    connect(portField, &QSpinBox::valueChanged, this, &PickerWindow::updateValidation);
    connect(browseButton, &QPushButton::clicked, this, &PickerWindow::onBrowseClicked);
    connect(serverPortField, &QLineEdit::textChanged, this, &PickerWindow::updateValidation);
    connect(startButton, &QPushButton::clicked, this, &PickerWindow::onStartClicked);
    connect(openBrowserButton, &QPushButton::clicked, this, &PickerWindow::onOpenBrowserClicked);
    connect(stopButton, &QPushButton::clicked, this, &PickerWindow::onStopClicked);
}

// Rebuilds the list from scratch, so an earlier selection is lost and the first entry becomes
// current.
void PickerWindow::refreshPorts() {
    portCombo->clear();
    const std::vector<SerialPortInfo> ports = listPorts_ ? listPorts_() : std::vector<SerialPortInfo>{};
    // Goes backwards, so the port the platform lists last comes first and is preselected: COM1,
    // COM3 is shown as COM3, COM1.
    for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
        const QString device = QString::fromStdString(it->device);
        // The device name travels as item data; validateSerial() reads that and not the label,
        // which has the description in it.
        portCombo->addItem(QStringLiteral("%1 - %2").arg(device, QString::fromStdString(it->description)),
                           device);
    }
    // With no ports before or after, the combo box sends no signal, so validation is run here
    // explicitly.
    updateValidation();
}

// A cancelled dialog returns an empty path and leaves the earlier choice in place. pathField has
// no connection of its own to the validation, so the call at the end is what makes a new path
// count; it also reads the same file again when it is picked twice.
void PickerWindow::onBrowseClicked() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select config file"), QString(),
                                                      QStringLiteral("YAML files (*.yaml *.yml)"));
    if (!path.isEmpty()) pathField->setText(path);
    updateValidation();
}

std::optional<int> PickerWindow::serverPort() const {
    const QString text = serverPortField->text().trimmed();
    if (text.isEmpty()) return kServerPort;
    const auto value = parseWholeNumber(text);
    // Compared as long long before the cast to int, so a huge number cannot wrap into the range.
    // "8080" gives 8080; "0" and "70000" give none.
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    return static_cast<int>(*value);
}

// Gives either configurations with an empty message or no configurations with the reason, as the
// other two validators do. The port is not opened here; it only has to be selected.
PickerWindow::Checked PickerWindow::validateSerial() const {
    const QString device = portCombo->count() > 0 ? portCombo->currentData().toString() : QString();
    if (device.isEmpty()) return {std::nullopt, QStringLiteral("No serial port selected.")};
    // The box is editable, so the text can be anything: " 9600 " gives 9600, "0" fails the sign
    // test below, and "fast" or "-9600" fails to parse.
    const auto baud = parseWholeNumber(baudCombo->currentText().trimmed());
    if (!baud || *baud <= 0) return {std::nullopt, QStringLiteral("Baudrate must be a positive number.")};
    return {std::vector<SourceConfiguration>{SerialConfiguration{device.toStdString(), *baud}}, QString()};
}

// Only an empty host is refused; nothing is looked up or connected. The port needs no check
// because the spin box holds it within 1 to 65535.
PickerWindow::Checked PickerWindow::validateTcp() const {
    const QString host = hostField->text().trimmed();
    if (host.isEmpty()) return {std::nullopt, QStringLiteral("Host is required.")};
    return {std::vector<SourceConfiguration>{TcpConfiguration{host.toStdString(), portField->value()}},
            QString()};
}

// Failure comes in two forms: an exception, whose text is shown to the user, and an empty result
// for a file that fits no provider.
PickerWindow::Checked PickerWindow::validateYaml() const {
    const QString path = pathField->text().trimmed();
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

// Checks the map port first, so its message hides any problem with the source. Both ways out set
// pendingConfigs_, the label and the Start button together. It does not know whether a server is
// running and would switch Start back on; setPickerEnabled(false) prevents that by locking the
// inputs that lead here.
void PickerWindow::updateValidation() {
    if (!serverPort()) {
        pendingConfigs_.reset();
        validationLabel->setText(QStringLiteral("Map web page port must be a number from 1 to 65535."));
        startButton->setEnabled(false);
        return;
    }
    Checked checked;
    if (radioSerial->isChecked())
        checked = validateSerial();
    else if (radioTcp->isChecked())
        checked = validateTcp();
    else if (radioYaml->isChecked())
        checked = validateYaml();
    else
        checked = {std::nullopt, QStringLiteral("Choose a connection source.")};
    // Replaces the earlier result even when it is none, so Start cannot use configurations from a
    // source that is no longer selected.
    pendingConfigs_ = std::move(checked.configs);
    validationLabel->setText(checked.message);
    startButton->setEnabled(pendingConfigs_.has_value());
}

void PickerWindow::setPickerEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{radioSerial, radioTcp, radioYaml, serverPortField,
                                                      saveDebugLogCheckbox, saveTrafficLogCheckbox})
        w->setEnabled(enabled);
    // Unlocking must not open all three boxes: with TCP/IP checked, only tcpBox comes back. The
    // buttons and fields inside follow their box.
    serialBox->setEnabled(enabled && radioSerial->isChecked());
    tcpBox->setEnabled(enabled && radioTcp->isChecked());
    yamlBox->setEnabled(enabled && radioYaml->isChecked());
    startButton->setEnabled(enabled && pendingConfigs_.has_value());
}

void PickerWindow::onStartClicked() {
    // The config file may have changed on disk since the last check, and no signal reports that.
    updateValidation();
    if (!pendingConfigs_) return;
    // Needs no check of its own: pendingConfigs_ is set only when serverPort() has a value.
    const int port = *serverPort();

    // A log switched on from the map menu in an earlier run goes off again when its box is clear.
    try {
        applyLogSettings({{"saveDebugLog", saveDebugLogCheckbox->isChecked()},
                          {"saveTrafficLog", saveTrafficLogCheckbox->isChecked()}});
    } catch (const std::exception& e) {
        // The start does not take place; only the status line tells why.
        statusLabel->setText(QStringLiteral("Error: %1").arg(QString::fromUtf8(e.what())));
        statusLabel->show();
        return;
    }

    // Everything from here to the start call must come before it. When the port is taken, the
    // controller emits serverError and serverStopped from inside start(), and onServerStopped()
    // has then already unlocked the window; locking it afterwards would leave it stuck.
    stoppingCleanly_ = false;
    runningPort_ = port;
    setPickerEnabled(false);
    statusLabel->setText(QStringLiteral("Starting on http://127.0.0.1:%1 ...").arg(runningPort_));
    statusLabel->show();
    stopButton->show();
    controller.start(*pendingConfigs_, runningPort_);
}

void PickerWindow::onServerStarted() {
    QString text = QStringLiteral("Running at http://127.0.0.1:%1").arg(runningPort_);
    if (const auto ip = gui::lanAddress())
        text += QStringLiteral(" (also reachable on your network at http://%1:%2)")
                    .arg(QString::fromStdString(*ip))
                    .arg(runningPort_);
    statusLabel->setText(text);
    openBrowserButton->show();
}

void PickerWindow::onOpenBrowserClicked() {
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(runningPort_)));
}

// Only asks for the stop. The fields stay locked and the button stays off, which keeps out a
// second click, until onServerStopped() runs.
void PickerWindow::onStopClicked() {
    stoppingCleanly_ = true;
    stopButton->setEnabled(false);
    statusLabel->setText(QStringLiteral("Stopping..."));
    controller.stop();
}

// Changes the text and nothing else, because an error need not mean the run is over: after a start
// timeout no stop signal follows at once, and the Stop button must remain usable.
void PickerWindow::onServerError(const QString& message) {
    statusLabel->setText(QStringLiteral("Error: %1").arg(message));
}

void PickerWindow::onServerStopped() {
    openBrowserButton->hide();
    stopButton->hide();
    // onStopClicked() switched it off; the next run needs it on again.
    stopButton->setEnabled(true);
    // Without a requested stop the status line is left alone, so an error reported just before
    // this signal stays readable.
    if (stoppingCleanly_) {
        statusLabel->setText(QStringLiteral("Stopped."));
        stoppingCleanly_ = false;
    }
    setPickerEnabled(true);
}

// showNormal() brings back a minimised window; the other two calls ask for it to be put in front
// and given the focus.
void PickerWindow::onShowRequested() {
    showNormal();
    raise();
    activateWindow();
}

}  // namespace tarvelo
