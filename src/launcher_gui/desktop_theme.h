#pragma once
// The launcher window follows the desktop's light or dark appearance. Qt does this by itself
// nearly everywhere; the Raspberry Pi desktop needs help: its appearance settings write a qt6ct
// colour scheme, or only say "dark" in GTK and desktop settings that Qt does not read.

#include <QColor>
#include <QPalette>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

class QApplication;

namespace tarvelo {

// Where the theme looks. The program uses the defaults; tests point them at files of their own.
struct ThemeEnvironment {
    QString modelFile = QStringLiteral("/proc/device-tree/model");
    QString homeDir;  // empty: the user's home directory
    QString gsettingsProgram = QStringLiteral("gsettings");
};

extern const QStringList kDesktopThemeFiles;
extern const QStringList kDarkThemeWords;
extern const QString kQt6ctConf;

// Called once, after the application is made and before the window is.
void applySystemTheme(QApplication& app, const ThemeEnvironment& env = {});

bool isRaspberryPi(const ThemeEnvironment& env = {});

// The palette of the desktop's qt6ct colour scheme, or none when there is no usable scheme.
std::optional<QPalette> qt6ctPalette(const ThemeEnvironment& env = {});

// One colour of a qt6ct scheme: eight digits are #AARRGGBB (alpha first); anything else is read
// as Qt reads "#" + text. Throws std::invalid_argument for eight characters that are not hex.
QColor qt6ctColour(const QString& text);

bool desktopPrefersDark(const ThemeEnvironment& env = {});

// `gsettings get org.gnome.desktop.interface <key>`, unquoted and lower-cased; empty when the
// command is missing, fails silently or takes longer than 2 seconds.
QString gsetting(const QString& key, const ThemeEnvironment& env = {});

QPalette darkPalette(const QPalette& base);

// True when the program runs from a packaged distribution whose start-up stub points the library
// search path at the libraries shipped with it. This build's packaging does not.
bool runsFromPackagedDistribution();

// The environment for a command that the launcher starts: a packaged distribution's library path is
// put back to what the system had, so a system tool loads the system's libraries.
QProcessEnvironment launcherEnv(const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment(),
                                bool packaged = runsFromPackagedDistribution());

}  // namespace tarvelo
