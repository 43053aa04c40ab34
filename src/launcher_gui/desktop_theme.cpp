/*
 * Chooses the application's palette on a Raspberry Pi from what the desktop's own settings say.
 * applySystemTheme drives it: a qt6ct colour scheme is used when one can be read, otherwise a
 * built-in dark palette if the desktop shows signs of a dark theme, otherwise the palette stays as
 * it is. The signs come from gsettings, run as a child process, and from a list of configuration
 * files searched as plain text. ThemeEnvironment carries the home folder, model file and program
 * name, so the lookups can be pointed elsewhere. Missing files and failed lookups count as no
 * information, not as errors.
 */
#include "launcher_gui/desktop_theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStyleHints>
#include <QtGlobal>

#include <array>
#include <stdexcept>

namespace tarvelo {

const QStringList kDesktopThemeFiles = {
    QStringLiteral("~/.config/gtk-3.0/settings.ini"),
    QStringLiteral("~/.config/xsettingsd/xsettingsd.conf"),
    QStringLiteral("~/.config/labwc/themerc-override"),
    QStringLiteral("~/.config/qt6ct/qt6ct.conf"),
    QStringLiteral("~/.config/qt5ct/qt5ct.conf"),
    QStringLiteral("~/.config/lxsession/LXDE-pi/desktop.conf"),
    QStringLiteral("~/.gtkrc-2.0"),
};

// Matched as substrings of text already in lower case, so a new entry has to be lower case too.
const QStringList kDarkThemeWords = {
    QStringLiteral("noir"),
    QStringLiteral("onyx"),
    QStringLiteral("dark"),
    QStringLiteral("black"),
};

const QString kQt6ctConf = QStringLiteral("~/.config/qt6ct/qt6ct.conf");

namespace {

struct GroupName {
    const char* name;
    QPalette::ColorGroup group;
};
constexpr std::array<GroupName, 3> kQt6ctGroups = {{
    {"active_colors", QPalette::Active},
    {"inactive_colors", QPalette::Inactive},
    {"disabled_colors", QPalette::Disabled},
}};

// The values of a scheme line follow QPalette::ColorRole in declaration order. Position 17 is
// NoRole and is skipped; position 21 (Accent) exists only from Qt 6.6 on.
constexpr int kNoRolePosition = 17;
constexpr int kRolePositions = 22;

// Maps a position to its role by a plain cast, so it holds only while positions equal the enum's
// values. Gives none for a position without a usable role.
std::optional<QPalette::ColorRole> roleAt(int position) {
    if (position == kNoRolePosition || position < 0 || position >= kRolePositions) return std::nullopt;
#if QT_VERSION < QT_VERSION_CHECK(6, 6, 0)
    if (position == 21) return std::nullopt;
#endif
    return static_cast<QPalette::ColorRole>(position);
}

QString homeOf(const ThemeEnvironment& env) {
    return env.homeDir.isEmpty() ? QDir::homePath() : env.homeDir;
}

QString expandHome(const QString& path, const ThemeEnvironment& env) {
    if (path == QLatin1String("~")) return homeOf(env);
    // mid(1) keeps the slash: with home /home/pi, ~/.gtkrc-2.0 becomes /home/pi/.gtkrc-2.0. A form
    // like ~name/x is left unchanged.
    if (path.startsWith(QLatin1String("~/"))) return homeOf(env) + path.mid(1);
    return path;
}

// The file as UTF-8 text with undecodable bytes left out; none when it cannot be read.
std::optional<QString> readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    QString text = QString::fromUtf8(bytes);
    text.remove(QChar::ReplacementCharacter);
    return text;
}

bool isHexPair(QStringView pair) {
    for (QChar c : pair)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

bool containsDarkWord(const QString& text) {
    for (const QString& word : kDarkThemeWords)
        if (text.contains(word)) return true;
    return false;
}

}  // namespace

bool isRaspberryPi(const ThemeEnvironment& env) {
    QFile file(env.modelFile);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray model = file.readAll().toLower();
    return model.contains("raspberry pi");
}

QColor qt6ctColour(const QString& text) {
    QString value = text.trimmed();
    while (value.startsWith(u'#')) value.remove(0, 1);
    // Eight digits are read as alpha, red, green, blue, while QColor takes alpha last: #80ff0000
    // becomes red 255, green 0, blue 0, alpha 128. Other lengths go to QColor's own parser.
    if (value.size() == 8) {
        std::array<int, 4> parts{};
        for (int i = 0; i < 4; ++i) {
            const QStringView pair = QStringView(value).mid(i * 2, 2);
            // Checked first because toInt would accept a sign, as in +f, and its failure result is
            // not looked at.
            if (!isHexPair(pair))
                throw std::invalid_argument("not a hexadecimal colour: " + text.toStdString());
            parts[i] = pair.toString().toInt(nullptr, 16);
        }
        return QColor(parts[1], parts[2], parts[3], parts[0]);
    }
    return QColor(QStringLiteral("#") + value);
}

std::optional<QPalette> qt6ctPalette(const ThemeEnvironment& env) {
    const auto conf = readText(expandHome(kQt6ctConf, env));
    if (!conf) return std::nullopt;

    std::optional<QString> schemePath;
    // No break here, so the last color_scheme_path line wins; one without an equals sign gives up
    // the whole lookup.
    for (const QString& line : conf->split(u'\n')) {
        if (!line.startsWith(QLatin1String("color_scheme_path"))) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) return std::nullopt;
        schemePath = line.mid(eq + 1).trimmed();
    }
    if (!schemePath || schemePath->isEmpty()) return std::nullopt;

    const auto scheme = readText(expandHome(*schemePath, env));
    if (!scheme) return std::nullopt;

    QPalette palette;
    bool found = false;
    try {
        for (const QString& line : scheme->split(u'\n')) {
            const qsizetype eq = line.indexOf(u'=');
            const QString key = (eq < 0 ? line : line.left(eq)).trimmed();
            const GroupName* group = nullptr;
            for (const auto& g : kQt6ctGroups)
                if (key == QLatin1String(g.name)) group = &g;
            if (!group || eq < 0) continue;
            const QStringList values = line.mid(eq + 1).split(u',');
            for (int pos = 0; pos < values.size() && pos < kRolePositions; ++pos) {
                // Skipped before conversion, so whatever text stands at position 17 cannot reject
                // the scheme. Position 21 is converted even where Qt has no role for it, and a
                // malformed value there still can.
                if (pos == kNoRolePosition) continue;
                const QColor colour = qt6ctColour(values[pos]);  // a bad value spoils the scheme
                if (const auto role = roleAt(pos)) palette.setColor(group->group, *role, colour);
                found = true;
            }
        }
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    // Without one colour read the palette would be just the default; returning none lets the
    // caller go on to the dark-theme search.
    if (!found) return std::nullopt;
    return palette;
}

// For a packaged program, gives a child process the library paths from before packaging:
// LD_LIBRARY_PATH_ORIG=/opt/lib becomes LD_LIBRARY_PATH=/opt/lib and the _ORIG entry goes. Without
// an _ORIG entry the variable is removed, so that the child does not load the package's own
// libraries.
QProcessEnvironment launcherEnv(const QProcessEnvironment& base, bool packaged) {
    QProcessEnvironment env = base;
    if (!packaged) return env;
    for (const QString& name : {QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("DYLD_LIBRARY_PATH")}) {
        const QString orig = name + QStringLiteral("_ORIG");
        if (env.contains(orig)) {
            const QString value = env.value(orig);
            env.remove(orig);
            env.insert(name, value);
        } else {
            env.remove(name);
        }
    }
    return env;
}

bool runsFromPackagedDistribution() {
    return false;
}

// Blocks the calling thread: up to 2 seconds for the start, 2 for the answer and 2 more after a
// kill. Gives an empty text when the program does not start or finish in time; otherwise
// 'Adwaita-Dark' in quotes comes back as adwaita-dark.
QString gsetting(const QString& key, const ThemeEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(launcherEnv());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(env.gsettingsProgram,
                  {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), key});
    constexpr int kLimitMs = 2000;
    if (!process.waitForStarted(kLimitMs)) return {};
    if (!process.waitForFinished(kLimitMs)) {
        process.kill();
        process.waitForFinished(kLimitMs);
        return {};
    }
    QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    while (!out.isEmpty() && (out.front() == u'\'' || out.front() == u'"')) out.remove(0, 1);
    while (!out.isEmpty() && (out.back() == u'\'' || out.back() == u'"')) out.chop(1);
    return out.toLower();
}

bool desktopPrefersDark(const ThemeEnvironment& env) {
    // Only a dark answer ends the search; prefer-light or an empty text still leads on to the
    // theme name and the files.
    if (gsetting(QStringLiteral("color-scheme"), env).contains(QLatin1String("prefer-dark"))) return true;
    if (containsDarkWord(gsetting(QStringLiteral("gtk-theme"), env))) return true;

    for (const QString& name : kDesktopThemeFiles) {
        const auto content = readText(expandHome(name, env));
        if (!content) continue;
        const QString text = content->toLower();
        QString compact = text;
        compact.remove(u' ').remove(u'\t');
        if (compact.contains(QLatin1String("prefer-dark-theme=1"))) return true;
        for (const QString& line : text.split(u'\n')) {
            // "prefer-dark-theme=0" names no theme and says "not dark"; the switch itself is read
            // above, so the theme-name words must not turn it into its opposite.
            QString compactLine = line;
            compactLine.remove(u' ').remove(u'\t');
            if (compactLine.contains(QLatin1String("prefer-dark-theme="))) continue;
            // Both words must share a line: gtk-theme-name=arc-dark counts, a bare colour setting
            // such as text=black does not.
            if (line.contains(QLatin1String("theme")) && containsDarkWord(line)) return true;
        }
    }
    return false;
}

QPalette darkPalette(const QPalette& base) {
    QPalette p = base;
    const std::array<std::pair<QPalette::ColorRole, const char*>, 14> colours = {{
        {QPalette::Window, "#323232"},
        {QPalette::WindowText, "#ffffff"},
        {QPalette::Base, "#1e1e1e"},
        {QPalette::AlternateBase, "#323232"},
        {QPalette::ToolTipBase, "#323232"},
        {QPalette::ToolTipText, "#ffffff"},
        {QPalette::Text, "#ffffff"},
        {QPalette::Button, "#323232"},
        {QPalette::ButtonText, "#ffffff"},
        {QPalette::BrightText, "#ff5555"},
        {QPalette::Link, "#5a8cf0"},
        {QPalette::Highlight, "#2a82da"},
        {QPalette::HighlightedText, "#000000"},
        {QPalette::PlaceholderText, "#a0a0a0"},
    }};
    for (const auto& [role, name] : colours) p.setColor(role, QColor(QLatin1String(name)));
    // Has to follow the loop, since setColor without a group writes all groups, Disabled included,
    // and would overwrite this grey.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(QStringLiteral("#7f7f7f")));
    return p;
}

void applySystemTheme(QApplication& app, const ThemeEnvironment& env) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    app.styleHints()->unsetColorScheme();
#endif
    if (!isRaspberryPi(env)) return;
    std::optional<QPalette> palette = qt6ctPalette(env);
    // The scheme takes precedence, and the desktop is asked only without one, which spares the
    // gsettings waits.
    if (!palette && desktopPrefersDark(env)) palette = darkPalette(QApplication::palette());
    if (palette) QApplication::setPalette(*palette);
    (void)app;
}

}  // namespace tarvelo
