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

// Members are built top to bottom and destroyed in reverse, and that order carries weight: the
// controller refers to the backend, and the window refers to the controller and, through its
// lambda, to the port list. The window therefore goes first at teardown and the backend last.
class PickerFixture : public ::testing::Test {
  protected:
    TestBackend backend;
    ServerController controller{backend, nullptr, "127.0.0.1"};
    std::vector<SerialPortInfo> ports;
    // The lambda returns whatever ports holds when it is called. A test changes the hardware by
    // assigning to ports, and then has to make the window ask again.
    PickerWindow window{controller, [this] { return ports; }};

    QString message() const { return window.validationLabel->text(); }
    bool startEnabled() const { return window.startButton->isEnabled(); }
    // The stream is a temporary that dies at the end of the statement, so the content is flushed
    // and the file closed before a validation opens it. Opening truncates, so a second call
    // replaces the earlier text.
    void writeFile(const QString& path, const std::string& content) {
        std::ofstream(path.toStdString()) << content;
    }
};

TEST_F(PickerFixture, BuildsTheWidgetsWithTheirLabelsAndLimitsAndAsksForASource) {
    EXPECT_EQ(window.windowTitle(), "Tarvelo - connection setup");
    EXPECT_EQ(window.minimumWidth(), 500);
    EXPECT_EQ(window.maximumWidth(), 500);
    EXPECT_EQ(window.radioSerial->text(), "Serial device");
    EXPECT_EQ(window.radioTcp->text(), "TCP/IP");
    EXPECT_EQ(window.radioYaml->text(), "Config file");
    EXPECT_TRUE(window.radioGroup->exclusive());
    // No radio button is preselected, which is why the three boxes below are all disabled and the
    // message asks for a source.
    EXPECT_EQ(window.radioGroup->checkedButton(), nullptr);
    for (QGroupBox* box : {window.serialBox, window.tcpBox, window.yamlBox}) {
        EXPECT_FALSE(box->isEnabled());
        EXPECT_TRUE(box->title().isEmpty());
    }
    QStringList bauds;
    // Collects the item texts so that one comparison covers content, order and count of the baud
    // rates.
    for (int i = 0; i < window.baudCombo->count(); ++i) bauds << window.baudCombo->itemText(i);
    EXPECT_EQ(bauds, kCommonBaudRates);
    EXPECT_TRUE(window.baudCombo->isEditable());
    EXPECT_EQ(window.baudCombo->currentText(), "115200");
    EXPECT_EQ(window.hostField->placeholderText(), "192.168.1.10");
    EXPECT_EQ(window.portField->minimum(), 1);
    EXPECT_EQ(window.portField->maximum(), 65535);
    EXPECT_EQ(window.portField->value(), 2000);
    EXPECT_TRUE(window.pathField->isReadOnly());
    EXPECT_EQ(window.browseButton->text(), "Browse...");
    EXPECT_EQ(window.refreshButton->text(), "Refresh ports");
    EXPECT_EQ(window.serverPortField->placeholderText(), "8001");
    EXPECT_EQ(window.serverPortField->toolTip(), "Port of the map web page. Empty: 8001.");
    EXPECT_EQ(window.saveDebugLogCheckbox->text(), "Save debug log from start (debug.log)");
    // Just the beginning and the end of the tooltip are compared; what stands between them is left
    // open.
    EXPECT_TRUE(window.saveDebugLogCheckbox->toolTip().startsWith(
        "Connections, errors and other events, written to "));
    EXPECT_TRUE(window.saveDebugLogCheckbox->toolTip().endsWith(". Can also be switched in the map menu."));
    EXPECT_EQ(window.saveTrafficLogCheckbox->text(), "Save traffic log from start (traffic.log)");
    EXPECT_TRUE(window.saveTrafficLogCheckbox->toolTip().endsWith(
        " (grows fast). Can also be switched in the map menu."));
    EXPECT_TRUE(window.validationLabel->wordWrap());
    EXPECT_TRUE(window.statusLabel->wordWrap());
    // This test does not show the window, so isVisible would be false for each child and prove
    // nothing. isHidden is true for a child that was itself hidden, whatever its parent does.
    EXPECT_TRUE(window.statusLabel->isHidden());
    EXPECT_TRUE(window.openBrowserButton->isHidden());
    EXPECT_TRUE(window.stopButton->isHidden());
    EXPECT_EQ(window.startButton->text(), "Start");

    EXPECT_EQ(message(), "Choose a connection source.");
    EXPECT_FALSE(startEnabled());
}

TEST_F(PickerFixture, OnlyTheCheckedModesBoxIsEnabled) {
    window.radioTcp->setChecked(true);
    EXPECT_TRUE(window.tcpBox->isEnabled());
    EXPECT_FALSE(window.serialBox->isEnabled());
    // The radio group is exclusive, so checking this button unchecks TCP, and the TCP box has to
    // be disabled again along with it.
    window.radioYaml->setChecked(true);
    EXPECT_FALSE(window.tcpBox->isEnabled());
    EXPECT_TRUE(window.yamlBox->isEnabled());
}

TEST_F(PickerFixture, SerialModeListsPortsInReverseAndChecksTheBaudrate) {
    window.radioSerial->setChecked(true);
    // The port list is still empty at this point, so choosing the mode is not enough to enable
    // Start.
    EXPECT_EQ(message(), "No serial port selected.");
    EXPECT_FALSE(startEnabled());

    // A device is plugged in; "Refresh ports" lists it and the port that the platform lists last
    // is preselected.
    ports = {{"/dev/ttyUSB0", "CP2102 USB to UART"}, {"/dev/ttyACM0", "Receiver"}};
    // Assigning to ports tells the window nothing; the click is what makes it call the port
    // function again.
    QTest::mouseClick(window.refreshButton, Qt::LeftButton);
    ASSERT_EQ(window.portCombo->count(), 2);
    EXPECT_EQ(window.portCombo->itemText(0), "/dev/ttyACM0 - Receiver");
    // The item text joins device and description for the reader, while the item data holds the
    // bare device path, the same form that the configuration below carries.
    EXPECT_EQ(window.portCombo->itemData(0).toString(), "/dev/ttyACM0");
    EXPECT_EQ(window.portCombo->itemText(1), "/dev/ttyUSB0 - CP2102 USB to UART");
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(startEnabled());
    // pendingConfigs must hold a value before the next check dereferences it, hence ASSERT instead
    // of EXPECT.
    ASSERT_TRUE(window.pendingConfigs());
    EXPECT_EQ(*window.pendingConfigs(),
              (std::vector<SourceConfiguration>{SerialConfiguration{"/dev/ttyACM0", 115200}}));

    struct Case {
        const char* text;
        bool valid;
    };
    // The text has to read as a whole number above zero once outer blanks are removed: "12.5" and
    // "  " fail, " 9600 " passes. The last case must stay a valid one, because the check after the
    // loop reads the configuration it leaves behind.
    for (const Case& c : {Case{"0", false}, Case{"-9600", false}, Case{"fast", false}, Case{"  ", false},
                          Case{"12.5", false}, Case{"3000000", true}, Case{" 9600 ", true}}) {
        window.baudCombo->setCurrentText(c.text);
        EXPECT_EQ(message(), c.valid ? "" : "Baudrate must be a positive number.") << c.text;
        EXPECT_EQ(startEnabled(), c.valid) << c.text;
    }
    // The combo still holds " 9600 " from the last case, and the configuration carries the number
    // 9600.
    EXPECT_EQ(*window.pendingConfigs(),
              (std::vector<SourceConfiguration>{SerialConfiguration{"/dev/ttyACM0", 9600}}));
}

TEST_F(PickerFixture, TcpModeNeedsAHost) {
    window.radioTcp->setChecked(true);
    EXPECT_EQ(message(), "Host is required.");
    // A host made of blanks counts as missing, the same as an empty field.
    window.hostField->setText("   ");
    EXPECT_EQ(message(), "Host is required.");
    EXPECT_FALSE(startEnabled());
    // Changing the text is enough to refresh message and button; no explicit updateValidation is
    // needed here. The configuration below holds the host without its outer blanks.
    window.hostField->setText(" 192.168.1.10 ");
    window.portField->setValue(30003);
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(startEnabled());
    EXPECT_EQ(*window.pendingConfigs(),
              (std::vector<SourceConfiguration>{TcpConfiguration{"192.168.1.10", 30003}}));
}

TEST_F(PickerFixture, YamlModeReadsTheFileAnewAtEveryValidation) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    window.radioYaml->setChecked(true);
    EXPECT_EQ(message(), "Choose a config file.");

    const QString missing = dir.filePath("missing.yaml");
    window.pathField->setText(missing);
    // Validation is called by hand after each change in this test, since rewriting a file on disk
    // sends the window no signal.
    window.updateValidation();
    EXPECT_TRUE(message().startsWith("Could not load config file: ")) << message().toStdString();
    EXPECT_TRUE(message().contains("No such file or directory")) << message().toStdString();
    EXPECT_FALSE(startEnabled());

    const QString path = dir.filePath("sources.yaml");
    // The bracket is left open, so the file exists but is not valid YAML. It gets the same message
    // prefix as a file that cannot be opened.
    writeFile(path, "[unclosed\n");
    window.pathField->setText(path);
    window.updateValidation();
    EXPECT_TRUE(message().startsWith("Could not load config file: ")) << message().toStdString();

    // The first entry is a good TCP source and the second matches no provider. One unknown entry
    // rejects the whole file, so Start stays disabled.
    writeFile(path, "- ip: 10.0.0.5\n  port: 2000\n- nothing: here\n");
    window.updateValidation();
    EXPECT_EQ(message(), "Config file does not match any known provider.");
    EXPECT_FALSE(startEnabled());

    // Same path, new content: just the second entry changes, and the next validation has to see
    // it. The resulting list keeps the order of the file, TCP before pipe.
    writeFile(path, "- ip: 10.0.0.5\n  port: 2000\n- filepath: /tmp/feed\n");
    window.updateValidation();
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(startEnabled());
    EXPECT_EQ(*window.pendingConfigs(), (std::vector<SourceConfiguration>{TcpConfiguration{"10.0.0.5", 2000},
                                                                          PipeConfiguration{"/tmp/feed"}}));

    // An empty list is a valid choice: the server then runs without sources.
    writeFile(path, "[]\n");
    window.updateValidation();
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(startEnabled());
    // The optional holds an empty list here. That differs from an optional without a value, which
    // is what an invalid choice gives.
    EXPECT_TRUE(window.pendingConfigs()->empty());
}

TEST_F(PickerFixture, MapPortFieldOutranksTheSourceChoice) {
    window.radioTcp->setChecked(true);
    window.hostField->setText("10.0.0.1");
    // The source is proven valid first, so a disabled Start button in the loop can come from the
    // port field alone.
    ASSERT_TRUE(startEnabled());
    struct Case {
        const char* text;
        std::optional<int> port;
    };
    // An empty field means 8001 and outer blanks are dropped. The cases 1 and 65535 sit on the
    // limits, 0 and 65536 just outside them.
    for (const Case& c :
         {Case{"", 8001}, Case{" 8002 ", 8002}, Case{"1", 1}, Case{"65535", 65535}, Case{"0", std::nullopt},
          Case{"65536", std::nullopt}, Case{"99999", std::nullopt}}) {
        window.serverPortField->setText(c.text);
        EXPECT_EQ(window.serverPort(), c.port) << c.text;
        if (c.port) {
            EXPECT_EQ(message(), "") << c.text;
            EXPECT_TRUE(startEnabled()) << c.text;
        } else {
            EXPECT_EQ(message(), "Map web page port must be a number from 1 to 65535.") << c.text;
            EXPECT_FALSE(startEnabled()) << c.text;
            // The TCP source is still complete, yet a bad map port withholds the configurations as
            // well.
            EXPECT_FALSE(window.pendingConfigs()) << c.text;
        }
    }
    // Whatever the mode: no mode chosen at all still reports the port first.
    window.radioGroup->setExclusive(false);
    // An exclusive button group does not let its checked button be unchecked, so exclusivity is
    // off around this call and restored right after it.
    window.radioTcp->setChecked(false);
    window.radioGroup->setExclusive(true);
    window.serverPortField->setText("0");
    // Without a mode the window would normally ask for a connection source; the port message takes
    // precedence over that too.
    EXPECT_EQ(message(), "Map web page port must be a number from 1 to 65535.");
}

// Picker widgets that Start disables and serverStopped enables again.
std::vector<QWidget*> pickerWidgets(PickerWindow& w) {
    return {w.radioSerial,           w.radioTcp, w.radioYaml, w.serverPortField, w.saveDebugLogCheckbox,
            w.saveTrafficLogCheckbox};
}

TEST_F(PickerFixture, StateTableThroughAStartAndAStop) {
    const int port = freeLoopbackPort();
    window.radioTcp->setChecked(true);
    window.hostField->setText("127.0.0.1");
    window.serverPortField->setText(QString::number(port));
    // The window must be shown, since isVisible is false for a child of a window that is not on
    // screen.
    window.show();

    // Starting
    QTest::mouseClick(window.startButton, Qt::LeftButton);
    for (QWidget* w : pickerWidgets(window)) EXPECT_FALSE(w->isEnabled());
    EXPECT_FALSE(window.tcpBox->isEnabled());
    EXPECT_FALSE(window.startButton->isEnabled());
    EXPECT_TRUE(window.statusLabel->isVisible());
    EXPECT_TRUE(window.stopButton->isVisible());
    EXPECT_TRUE(window.stopButton->isEnabled());
    EXPECT_EQ(window.runningPort(), port);
    const QString starting = QStringLiteral("Starting on http://127.0.0.1:%1 ...").arg(port);
    const QString running = QStringLiteral("Running at http://127.0.0.1:%1").arg(port);
    // Either text passes, so the check holds whether or not the server has come up by the time the
    // click returns.
    EXPECT_TRUE(window.statusLabel->text() == starting || window.statusLabel->text().startsWith(running));

    // Running
    ASSERT_TRUE(waitFor([&] { return window.openBrowserButton->isVisible(); }));
    EXPECT_TRUE(window.statusLabel->text().startsWith(running)) << window.statusLabel->text().toStdString();
    EXPECT_FALSE(window.startButton->isEnabled());
    // Port 2000 is the default of the TCP source's port field, which this test leaves alone; it is
    // unrelated to the map port in the variable port.
    EXPECT_EQ(backend.traffic()->sources(),
              (std::vector<SourceConfiguration>{TcpConfiguration{"127.0.0.1", 2000}}));

    // Stopping
    QTest::mouseClick(window.stopButton, Qt::LeftButton);
    EXPECT_FALSE(window.stopButton->isEnabled());
    EXPECT_TRUE(window.stopButton->isVisible());
    EXPECT_EQ(window.statusLabel->text(), "Stopping...");

    // Choosing again
    ASSERT_TRUE(waitFor([&] { return window.statusLabel->text() == "Stopped."; }));
    EXPECT_FALSE(window.stopButton->isVisible());
    // The hidden Stop button is enabled again so that the next run finds it ready, as the second
    // start below needs.
    EXPECT_TRUE(window.stopButton->isEnabled());
    EXPECT_FALSE(window.openBrowserButton->isVisible());
    EXPECT_TRUE(window.statusLabel->isVisible());
    for (QWidget* w : pickerWidgets(window)) EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(window.tcpBox->isEnabled());
    EXPECT_FALSE(window.serialBox->isEnabled());
    EXPECT_TRUE(window.startButton->isEnabled());

    // And once more on the same port.
    QTest::mouseClick(window.startButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.openBrowserButton->isVisible(); }));
    QTest::mouseClick(window.stopButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.statusLabel->text() == "Stopped."; }));
}

TEST_F(PickerFixture, TakenPortShowsTheBindErrorAndReturnsToChoosing) {
    // The holder keeps the port occupied until the end of the test, so the start below cannot get
    // it.
    PortHolder holder;
    window.radioTcp->setChecked(true);
    window.hostField->setText("127.0.0.1");
    window.serverPortField->setText(QString::number(holder.port()));
    window.show();

    QTest::mouseClick(window.startButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.startButton->isEnabled(); }));
    // 98 is the Linux number for an address in use, so this expected text belongs to that
    // platform.
    EXPECT_EQ(window.statusLabel->text(), "Error: [Errno 98] Address already in use");
    EXPECT_TRUE(window.statusLabel->isVisible());
    EXPECT_FALSE(window.stopButton->isVisible());
    EXPECT_FALSE(window.openBrowserButton->isVisible());
    for (QWidget* w : pickerWidgets(window)) EXPECT_TRUE(w->isEnabled());
    // The start fails at the port check, before the backend is asked to make a server.
    EXPECT_EQ(backend.serversMade, 0);
}

TEST_F(PickerFixture, StopWhileStartingShowsStoppingThenStopped) {
    // A server that does not report itself as listening keeps the window in its starting state, so
    // Stop can be clicked there without a race.
    backend.make = [](const std::string&, int) { return std::make_unique<NeverListening>(); };
    window.radioTcp->setChecked(true);
    window.hostField->setText("127.0.0.1");
    window.serverPortField->setText(QString::number(freeLoopbackPort()));
    window.show();

    QTest::mouseClick(window.startButton, Qt::LeftButton);
    ASSERT_TRUE(window.statusLabel->text().startsWith("Starting on "));
    QTest::mouseClick(window.stopButton, Qt::LeftButton);
    EXPECT_EQ(window.statusLabel->text(), "Stopping...");
    EXPECT_FALSE(window.stopButton->isEnabled());
    ASSERT_TRUE(waitFor([&] { return window.statusLabel->text() == "Stopped."; }));
    EXPECT_TRUE(window.startButton->isEnabled());
}

TEST_F(PickerFixture, ServerErrorOnlyReplacesTheStatusLine) {
    window.radioTcp->setChecked(true);
    window.hostField->setText("127.0.0.1");
    // Puts the widgets into their running state by hand, with no server behind them, so that the
    // signal emitted below is the sole event the window reacts to.
    window.setPickerEnabled(false);
    window.statusLabel->show();
    emit controller.serverError("Server did not start within 10 seconds.");
    EXPECT_EQ(window.statusLabel->text(), "Error: Server did not start within 10 seconds.");
    // An error alone must leave the picker locked. Unlocking belongs to the stopped signal, since
    // after a start timeout the server may still be running.
    EXPECT_FALSE(window.radioTcp->isEnabled());
    EXPECT_FALSE(window.startButton->isEnabled());
}

TEST_F(PickerFixture, LocalPageRaisesAMinimisedWindow) {
    const int port = freeLoopbackPort();
    window.radioTcp->setChecked(true);
    window.hostField->setText("127.0.0.1");
    window.serverPortField->setText(QString::number(port));
    window.show();
    QTest::mouseClick(window.startButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.openBrowserButton->isVisible(); }));
    window.showMinimized();
    // The window system may apply the minimised state later, so the test waits for it before
    // asking for the window back.
    ASSERT_TRUE(waitFor([&] { return window.isMinimized(); }));

    // The map page on this machine asks for the window, as runLauncherWindow wires it.
    connectShowRequests(*testWindowHook(), controller);
    const HttpAnswer answer = httpRequest(port, "POST", "/api/show-gui");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
    ASSERT_TRUE(waitFor([&] { return !window.isMinimized() && window.isVisible(); }));
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);

    // Without a window to show, the page is told so.
    testWindowHook()->disconnect();
    EXPECT_EQ(httpRequest(port, "POST", "/api/show-gui").body, R"({"ok":false})");

    QTest::mouseClick(window.stopButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.statusLabel->text() == "Stopped."; }));
}

TEST(SerialPortList, RealEnumerationGivesDevicesThatExist) {
    // A pty pair stands in for a receiver; libserialport lists only ports with a serial driver, so
    // the pty shows up only where the platform enumerates it.
    const auto ports = listSerialPorts();
    // An empty list passes, so the test also holds on a machine without serial ports.
    for (const auto& p : ports) {
        EXPECT_FALSE(p.device.empty());
        // Opening a device can be refused for lack of permission, so its mere existence is
        // accepted as well.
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
    // waitForStarted tells that the process runs, not that its links exist yet, so the test waits
    // for the link before resolving it.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(link); }));
    // An enumeration names the device itself and not a symbolic link to it, so the comparison
    // needs the link's target.
    const QString device = QFileInfo(link).symLinkTarget();

    const auto ports = listSerialPorts();
    const bool listed = std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& p) {
        return QString::fromStdString(p.device) == device;
    });
    if (listed) {
        TestBackend backend;
        ServerController controller(backend);
        // Built without a port function, unlike the fixture's window, so it has to find the ports
        // by its own default.
        PickerWindow window(controller);
        window.radioSerial->setChecked(true);
        EXPECT_GE(window.portCombo->findData(device), 0);
    }
    // socat is ended before the skip below, because GTEST_SKIP leaves the test function at once.
    socat.terminate();
    socat.waitForFinished(10000);
    if (!listed)
        GTEST_SKIP() << "libserialport does not list pseudo-terminals here (" << device.toStdString() << ")";
}

}  // namespace
}  // namespace tarvelo::test
