// The picker window: validation per mode and of the map port, the port list, the state table
// through real starts and stops, and a local page's request to show the window.

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <thread>

#include "gui_test_support.h"
#include "launcher_gui/picker_window.h"
#include "launcher_gui/run_gui.h"
#include "support/log.h"
#include "support/paths.h"
#include "test_backend.h"

namespace tarvelo::test {
namespace {

class PickerFixture : public ::testing::Test {
  protected:
    TestBackend backend;
    ServerController controller{backend, nullptr, "127.0.0.1"};
    std::vector<SerialPortInfo> ports;
    PickerWindow window{controller, [this] { return ports; }};

    QString message() const { return window.validation_label->text(); }
    bool startEnabled() const { return window.start_button->isEnabled(); }
    void writeFile(const QString& path, const std::string& content) {
        std::ofstream(path.toStdString()) << content;
    }
};

TEST_F(PickerFixture, BuildsTheWidgetsAsSpecifiedAndAsksForASource) {
    EXPECT_EQ(window.windowTitle(), "Tarvelo - connection setup");
    EXPECT_EQ(window.minimumWidth(), 500);
    EXPECT_EQ(window.maximumWidth(), 500);
    EXPECT_EQ(window.radio_serial->text(), "Serial device");
    EXPECT_EQ(window.radio_tcp->text(), "TCP/IP");
    EXPECT_EQ(window.radio_yaml->text(), "Config file");
    EXPECT_TRUE(window.radio_group->exclusive());
    EXPECT_EQ(window.radio_group->checkedButton(), nullptr);
    for (QGroupBox* box : {window.serial_box, window.tcp_box, window.yaml_box}) {
        EXPECT_FALSE(box->isEnabled());
        EXPECT_TRUE(box->title().isEmpty());
    }
    QStringList bauds;
    for (int i = 0; i < window.baud_combo->count(); ++i) bauds << window.baud_combo->itemText(i);
    EXPECT_EQ(bauds, COMMON_BAUD_RATES);
    EXPECT_TRUE(window.baud_combo->isEditable());
    EXPECT_EQ(window.baud_combo->currentText(), "115200");
    EXPECT_EQ(window.host_field->placeholderText(), "192.168.1.10");
    EXPECT_EQ(window.port_field->minimum(), 1);
    EXPECT_EQ(window.port_field->maximum(), 65535);
    EXPECT_EQ(window.port_field->value(), 2000);
    EXPECT_TRUE(window.path_field->isReadOnly());
    EXPECT_EQ(window.browse_button->text(), "Browse...");
    EXPECT_EQ(window.refresh_button->text(), "Refresh ports");
    EXPECT_EQ(window.server_port_field->placeholderText(), "8001");
    EXPECT_EQ(window.server_port_field->toolTip(), "Port of the map web page. Empty: 8001.");
    EXPECT_EQ(window.save_debug_log_checkbox->text(), "Save debug log from start (debug.log)");
    EXPECT_TRUE(window.save_debug_log_checkbox->toolTip().startsWith(
        "Connections, errors and other events, written to "));
    EXPECT_TRUE(
        window.save_debug_log_checkbox->toolTip().endsWith(". Can also be switched in the map menu."));
    EXPECT_EQ(window.save_traffic_log_checkbox->text(), "Save traffic log from start (traffic.log)");
    EXPECT_TRUE(window.save_traffic_log_checkbox->toolTip().endsWith(
        " (grows fast). Can also be switched in the map menu."));
    EXPECT_TRUE(window.validation_label->wordWrap());
    EXPECT_TRUE(window.status_label->wordWrap());
    EXPECT_TRUE(window.status_label->isHidden());
    EXPECT_TRUE(window.open_browser_button->isHidden());
    EXPECT_TRUE(window.stop_button->isHidden());
    EXPECT_EQ(window.start_button->text(), "Start");

    EXPECT_EQ(message(), "Choose a connection source.");
    EXPECT_FALSE(startEnabled());
}

TEST_F(PickerFixture, OnlyTheCheckedModesBoxIsEnabled) {
    window.radio_tcp->setChecked(true);
    EXPECT_TRUE(window.tcp_box->isEnabled());
    EXPECT_FALSE(window.serial_box->isEnabled());
    window.radio_yaml->setChecked(true);
    EXPECT_FALSE(window.tcp_box->isEnabled());
    EXPECT_TRUE(window.yaml_box->isEnabled());
}

TEST_F(PickerFixture, SerialModeListsPortsInReverseAndChecksTheBaudrate) {
    window.radio_serial->setChecked(true);
    EXPECT_EQ(message(), "No serial port selected.");
    EXPECT_FALSE(startEnabled());

    // A device is plugged in; "Refresh ports" lists it and the port that the platform lists last
    // is preselected.
    ports = {{"/dev/ttyUSB0", "CP2102 USB to UART"}, {"/dev/ttyACM0", "Receiver"}};
    QTest::mouseClick(window.refresh_button, Qt::LeftButton);
    ASSERT_EQ(window.port_combo->count(), 2);
    EXPECT_EQ(window.port_combo->itemText(0), "/dev/ttyACM0 - Receiver");
    EXPECT_EQ(window.port_combo->itemData(0).toString(), "/dev/ttyACM0");
    EXPECT_EQ(window.port_combo->itemText(1), "/dev/ttyUSB0 - CP2102 USB to UART");
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(startEnabled());
    ASSERT_TRUE(window.pendingConfigs());
    EXPECT_EQ(*window.pendingConfigs(),
              (std::vector<SourceConfiguration>{SerialConfiguration{"/dev/ttyACM0", 115200}}));

    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c : {Case{"0", false}, Case{"-9600", false}, Case{"fast", false}, Case{"  ", false},
                          Case{"12.5", false}, Case{"3000000", true}, Case{" 9600 ", true}}) {
        window.baud_combo->setCurrentText(c.text);
        EXPECT_EQ(message(), c.valid ? "" : "Baudrate must be a positive number.") << c.text;
        EXPECT_EQ(startEnabled(), c.valid) << c.text;
    }
    EXPECT_EQ(*window.pendingConfigs(),
              (std::vector<SourceConfiguration>{SerialConfiguration{"/dev/ttyACM0", 9600}}));
}

TEST_F(PickerFixture, TcpModeNeedsAHost) {
    window.radio_tcp->setChecked(true);
    EXPECT_EQ(message(), "Host is required.");
    window.host_field->setText("   ");
    EXPECT_EQ(message(), "Host is required.");
    EXPECT_FALSE(startEnabled());
    window.host_field->setText(" 192.168.1.10 ");
    window.port_field->setValue(30003);
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(startEnabled());
    EXPECT_EQ(*window.pendingConfigs(),
              (std::vector<SourceConfiguration>{TcpConfiguration{"192.168.1.10", 30003}}));
}

TEST_F(PickerFixture, YamlModeReadsTheFileAnewAtEveryValidation) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    window.radio_yaml->setChecked(true);
    EXPECT_EQ(message(), "Choose a config file.");

    const QString missing = dir.filePath("missing.yaml");
    window.path_field->setText(missing);
    window._update_validation();
    EXPECT_TRUE(message().startsWith("Could not load config file: ")) << message().toStdString();
    EXPECT_TRUE(message().contains("No such file or directory")) << message().toStdString();
    EXPECT_FALSE(startEnabled());

    const QString path = dir.filePath("sources.yaml");
    writeFile(path, "[unclosed\n");
    window.path_field->setText(path);
    window._update_validation();
    EXPECT_TRUE(message().startsWith("Could not load config file: ")) << message().toStdString();

    writeFile(path, "- ip: 10.0.0.5\n  port: 2000\n- nothing: here\n");
    window._update_validation();
    EXPECT_EQ(message(), "Config file does not match any known provider.");
    EXPECT_FALSE(startEnabled());

    writeFile(path, "- ip: 10.0.0.5\n  port: 2000\n- filepath: /tmp/feed\n");
    window._update_validation();
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(startEnabled());
    EXPECT_EQ(*window.pendingConfigs(), (std::vector<SourceConfiguration>{TcpConfiguration{"10.0.0.5", 2000},
                                                                          PipeConfiguration{"/tmp/feed"}}));

    // An empty list is a valid choice: the server then runs without sources.
    writeFile(path, "[]\n");
    window._update_validation();
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(startEnabled());
    EXPECT_TRUE(window.pendingConfigs()->empty());
}

TEST_F(PickerFixture, MapPortFieldOutranksTheSourceChoice) {
    window.radio_tcp->setChecked(true);
    window.host_field->setText("10.0.0.1");
    ASSERT_TRUE(startEnabled());
    struct Case {
        const char* text;
        std::optional<int> port;
    };
    for (const Case& c :
         {Case{"", 8001}, Case{" 8002 ", 8002}, Case{"1", 1}, Case{"65535", 65535}, Case{"0", std::nullopt},
          Case{"65536", std::nullopt}, Case{"99999", std::nullopt}}) {
        window.server_port_field->setText(c.text);
        EXPECT_EQ(window._server_port(), c.port) << c.text;
        if (c.port) {
            EXPECT_EQ(message(), "") << c.text;
            EXPECT_TRUE(startEnabled()) << c.text;
        } else {
            EXPECT_EQ(message(), "Map web page port must be a number from 1 to 65535.") << c.text;
            EXPECT_FALSE(startEnabled()) << c.text;
            EXPECT_FALSE(window.pendingConfigs()) << c.text;
        }
    }
    // Whatever the mode: no mode chosen at all still reports the port first.
    window.radio_group->setExclusive(false);
    window.radio_tcp->setChecked(false);
    window.radio_group->setExclusive(true);
    window.server_port_field->setText("0");
    EXPECT_EQ(message(), "Map web page port must be a number from 1 to 65535.");
}

// Picker widgets that Start disables and server_stopped enables again.
std::vector<QWidget*> pickerWidgets(PickerWindow& w) {
    return {w.radio_serial,
            w.radio_tcp,
            w.radio_yaml,
            w.server_port_field,
            w.save_debug_log_checkbox,
            w.save_traffic_log_checkbox};
}

TEST_F(PickerFixture, StateTableThroughAStartAndAStop) {
    const int port = freeLoopbackPort();
    window.radio_tcp->setChecked(true);
    window.host_field->setText("127.0.0.1");
    window.server_port_field->setText(QString::number(port));
    window.show();

    // Starting
    QTest::mouseClick(window.start_button, Qt::LeftButton);
    for (QWidget* w : pickerWidgets(window)) EXPECT_FALSE(w->isEnabled());
    EXPECT_FALSE(window.tcp_box->isEnabled());
    EXPECT_FALSE(window.start_button->isEnabled());
    EXPECT_TRUE(window.status_label->isVisible());
    EXPECT_TRUE(window.stop_button->isVisible());
    EXPECT_TRUE(window.stop_button->isEnabled());
    EXPECT_EQ(window.runningPort(), port);
    const QString starting = QStringLiteral("Starting on http://127.0.0.1:%1 ...").arg(port);
    const QString running = QStringLiteral("Running at http://127.0.0.1:%1").arg(port);
    EXPECT_TRUE(window.status_label->text() == starting || window.status_label->text().startsWith(running));

    // Running
    ASSERT_TRUE(waitFor([&] { return window.open_browser_button->isVisible(); }));
    EXPECT_TRUE(window.status_label->text().startsWith(running)) << window.status_label->text().toStdString();
    EXPECT_FALSE(window.start_button->isEnabled());
    EXPECT_EQ(sourceList(), (std::vector<SourceConfiguration>{TcpConfiguration{"127.0.0.1", 2000}}));

    // Stopping
    QTest::mouseClick(window.stop_button, Qt::LeftButton);
    EXPECT_FALSE(window.stop_button->isEnabled());
    EXPECT_TRUE(window.stop_button->isVisible());
    EXPECT_EQ(window.status_label->text(), "Stopping...");

    // Choosing again
    ASSERT_TRUE(waitFor([&] { return window.status_label->text() == "Stopped."; }));
    EXPECT_FALSE(window.stop_button->isVisible());
    EXPECT_TRUE(window.stop_button->isEnabled());
    EXPECT_FALSE(window.open_browser_button->isVisible());
    EXPECT_TRUE(window.status_label->isVisible());
    for (QWidget* w : pickerWidgets(window)) EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(window.tcp_box->isEnabled());
    EXPECT_FALSE(window.serial_box->isEnabled());
    EXPECT_TRUE(window.start_button->isEnabled());

    // And once more on the same port.
    QTest::mouseClick(window.start_button, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.open_browser_button->isVisible(); }));
    QTest::mouseClick(window.stop_button, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.status_label->text() == "Stopped."; }));
}

TEST_F(PickerFixture, TakenPortShowsTheBindErrorAndReturnsToChoosing) {
    PortHolder holder;
    window.radio_tcp->setChecked(true);
    window.host_field->setText("127.0.0.1");
    window.server_port_field->setText(QString::number(holder.port()));
    window.show();

    QTest::mouseClick(window.start_button, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.start_button->isEnabled(); }));
    EXPECT_EQ(window.status_label->text(), "Error: [Errno 98] Address already in use");
    EXPECT_TRUE(window.status_label->isVisible());
    EXPECT_FALSE(window.stop_button->isVisible());
    EXPECT_FALSE(window.open_browser_button->isVisible());
    for (QWidget* w : pickerWidgets(window)) EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(backend.serversMade, 0);
}

TEST_F(PickerFixture, StopWhileStartingShowsStoppingThenStopped) {
    backend.make = [](const std::string&, int) { return std::make_unique<NeverListening>(); };
    window.radio_tcp->setChecked(true);
    window.host_field->setText("127.0.0.1");
    window.server_port_field->setText(QString::number(freeLoopbackPort()));
    window.show();

    QTest::mouseClick(window.start_button, Qt::LeftButton);
    ASSERT_TRUE(window.status_label->text().startsWith("Starting on "));
    QTest::mouseClick(window.stop_button, Qt::LeftButton);
    EXPECT_EQ(window.status_label->text(), "Stopping...");
    EXPECT_FALSE(window.stop_button->isEnabled());
    ASSERT_TRUE(waitFor([&] { return window.status_label->text() == "Stopped."; }));
    EXPECT_TRUE(window.start_button->isEnabled());
}

TEST_F(PickerFixture, ServerErrorOnlyReplacesTheStatusLine) {
    window.radio_tcp->setChecked(true);
    window.host_field->setText("127.0.0.1");
    window._set_picker_enabled(false);
    window.status_label->show();
    emit controller.server_error("Server did not start within 10 seconds.");
    EXPECT_EQ(window.status_label->text(), "Error: Server did not start within 10 seconds.");
    EXPECT_FALSE(window.radio_tcp->isEnabled());
    EXPECT_FALSE(window.start_button->isEnabled());
}

TEST_F(PickerFixture, LocalPageRaisesAMinimisedWindow) {
    const int port = freeLoopbackPort();
    window.radio_tcp->setChecked(true);
    window.host_field->setText("127.0.0.1");
    window.server_port_field->setText(QString::number(port));
    window.show();
    QTest::mouseClick(window.start_button, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.open_browser_button->isVisible(); }));
    window.showMinimized();
    ASSERT_TRUE(waitFor([&] { return window.isMinimized(); }));

    // The map page on this machine asks for the window, as run_gui wires it.
    connectShowRequests(controller);
    const HttpAnswer answer = httpRequest(port, "POST", "/api/show-gui");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
    ASSERT_TRUE(waitFor([&] { return !window.isMinimized() && window.isVisible(); }));
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);

    // Without a window to show, the page is told so.
    disconnectShowRequests();
    EXPECT_EQ(httpRequest(port, "POST", "/api/show-gui").body, R"({"ok":false})");

    QTest::mouseClick(window.stop_button, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.status_label->text() == "Stopped."; }));
}

TEST(SerialPortList, RealEnumerationGivesDevicesThatExist) {
    // A pty pair stands in for a receiver; libserialport lists only ports with a serial driver, so
    // the pty shows up only where the platform enumerates it.
    const auto ports = listSerialPorts();
    for (const auto& p : ports) {
        EXPECT_FALSE(p.device.empty());
        EXPECT_TRUE(std::ifstream(p.device).good() || access(p.device.c_str(), F_OK) == 0) << p.device;
    }
}

}  // namespace
}  // namespace tarvelo::test

#include <QFileInfo>
#include <QProcess>

namespace tarvelo::test {
namespace {

TEST(SerialPortList, PtyPairAppearsInTheWindowWhereThePlatformListsIt) {
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyRECEIVER");
    QProcess socat;
    socat.start("socat", {"pty,raw,echo=0,link=" + link, "pty,raw,echo=0,link=" + dir.filePath("ttyPEER")});
    if (!socat.waitForStarted(10000)) GTEST_SKIP() << "socat is not installed";
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(link); }));
    const QString device = QFileInfo(link).symLinkTarget();

    const auto ports = listSerialPorts();
    const bool listed = std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& p) {
        return QString::fromStdString(p.device) == device;
    });
    if (listed) {
        TestBackend backend;
        ServerController controller(backend);
        PickerWindow window(controller);
        window.radio_serial->setChecked(true);
        EXPECT_GE(window.port_combo->findData(device), 0);
    }
    socat.terminate();
    socat.waitForFinished(10000);
    if (!listed)
        GTEST_SKIP() << "libserialport does not list pseudo-terminals here (" << device.toStdString() << ")";
}

}  // namespace
}  // namespace tarvelo::test
