// The desktop theme rules against a fake home directory, a fake device-tree model file and
// stand-in `gsettings` scripts that run as real processes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fstream>

#include "launcher_gui/desktop_theme.h"

namespace tarvelo::test {
namespace {

// Checks how a desktop palette is chosen and how the environment for child processes is prepared,
// with the theme code's view of the machine redirected through one environment struct. The fixture
// points that struct at a temporary home and at a model file and settings tool that do not exist,
// so a test starts with no hints and adds only those it needs. Helpers write the hint files or an
// executable script first; the theme functions then read them through the same struct. The
// application palette is shared by the whole process, so it is saved before each fixture test and
// put back afterwards. The dark palette and launcher environment tests work on plain values and
// need no fixture.
class ThemeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        env.homeDir = home.path();
        env.modelFile = home.filePath("no-device-tree-model");
        env.gsettingsProgram = home.filePath("no-gsettings-here");
        original = QApplication::palette();
    }
    void TearDown() override { QApplication::setPalette(original); }

    // Parent directories are created as needed, and an existing file is truncated, so a test can
    // call this again to replace a file's content. The file is closed when the function returns,
    // so its content is on disk before the code under test reads it. A failed ASSERT here leaves
    // only this helper, not the calling test.
    void write(const QString& relative, const QByteArray& content) {
        const QString path = home.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    void onRaspberryPi() {
        // The explicit length of 31 counts the 30 visible characters plus the terminating NUL,
        // which a plain C string conversion would drop. Device-tree strings end in that NUL, so
        // the fake file has the same shape as a real one.
        write("model", QByteArray("Raspberry Pi 5 Model B Rev 1.0\0", 31));
        env.modelFile = home.filePath("model");
    }
    // A `gsettings` that answers from a table and notes every call in a file.
    void fakeGsettings(const QString& colorScheme, const QString& gtkTheme) {
        // The script picks its answer by its third argument, the key in a call of the form "get
        // schema key". The call log is appended to before the answer is chosen, so even a question
        // about an unknown key leaves a trace. Filling the three placeholders in one arg call
        // keeps a percent sign in one value from being taken for another placeholder.
        const QString script = home.filePath("gsettings");
        write("gsettings",
              QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\ncase \"$3\" in\n"
                             "  color-scheme) echo \"%2\" ;;\n  gtk-theme) echo \"%3\" ;;\nesac\n")
                  .arg(home.filePath("gsettings-calls"), colorScheme, gtkTheme)
                  .toUtf8());
        // A newly written file has no execute permission, and without it the script could not be
        // started as a process.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.gsettingsProgram = script;
    }
    // The log file appears with the first call and stays until the temporary home goes, so this
    // covers the whole test so far, not just the latest step.
    bool gsettingsWasAsked() const { return QFileInfo::exists(home.filePath("gsettings-calls")); }
    // A qt6ct configuration pointing at a scheme file with these lines.
    void qt6ctScheme(const QByteArray& schemeLines) {
        write(".config/qt6ct/colors/mine.conf", "[ColorScheme]\n" + schemeLines);
        // The path key stands here twice, and only the second entry, with blanks around the equals
        // sign and a tilde, names the scheme written above. A palette therefore comes out only if
        // the reader gets past the first entry, trims the blanks and resolves the tilde against
        // the fake home.
        write(".config/qt6ct/qt6ct.conf",
              "[Appearance]\ncolor_scheme_path=/nowhere.conf\ncolor_scheme_path = "
              "~/.config/qt6ct/colors/mine.conf\n"
              "custom_palette=true\n");
    }
    // Needs a QApplication created before the tests run; with a plain QCoreApplication the cast
    // would give null.
    QApplication& app() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

    QTemporaryDir home;
    ThemeEnvironment env;
    QPalette original;
};

// A group line whose first value is given; value i (1 to 21) is #ff and the grey (i % 15) * 0x10
// with 0x10 more blue, so every position has a colour of its own.
QByteArray groupLine(const char* group, const char* firstColour) {
    QByteArray line = QByteArray(group) + "=" + firstColour;
    // The remainder keeps the factor at 14 or less, so adding 0x10 never carries out of the blue
    // byte: 14 gives e0e0f0, while 15 would give f0f100.
    for (int i = 1; i < 22; ++i)
        line +=
            QByteArray(", #ff") + QByteArray::number(0x101010 * (i % 15) + 0x10, 16).rightJustified(6, '0');
    return line + "\n";
}

TEST_F(ThemeFixture, WithoutADeviceTreeModelOnlyTheSchemeResetHappens) {
    // Both the settings tool and a GTK file ask for dark here, so an unchanged palette shows that
    // the board check comes before either of them is consulted.
    fakeGsettings("'prefer-dark'", "'Adwaita-dark'");
    write(".config/gtk-3.0/settings.ini", "gtk-application-prefer-dark-theme=1\n");
    EXPECT_FALSE(isRaspberryPi(env));
    applySystemTheme(app(), env);
    EXPECT_EQ(QApplication::palette(), original);
    EXPECT_FALSE(gsettingsWasAsked());
}

TEST_F(ThemeFixture, RaspberryPiIsRecognisedFromTheModelFile) {
    write("model", "Generic x86 board");
    env.modelFile = home.filePath("model");
    EXPECT_FALSE(isRaspberryPi(env));
    // This rewrites the same model path that was just rejected, so the answer has to come from
    // reading the file again, not from a remembered result.
    onRaspberryPi();
    EXPECT_TRUE(isRaspberryPi(env));
}

TEST_F(ThemeFixture, Qt6ctSchemeGivesExactlyItsColoursAndTheDarkPreferenceIsNotAsked) {
    onRaspberryPi();
    fakeGsettings("'prefer-dark'", "'Adwaita-dark'");
    qt6ctScheme(groupLine("active_colors", "#ff112233") + groupLine("inactive_colors", "#ff445566") +
                groupLine("disabled_colors", "#80102030"));
    applySystemTheme(app(), env);

    const QPalette p = QApplication::palette();
    EXPECT_EQ(p.color(QPalette::Active, QPalette::WindowText), QColor(0x11, 0x22, 0x33, 0xff));
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::WindowText), QColor(0x44, 0x55, 0x66, 0xff));
    // The scheme writes alpha first and QColor takes it last, so #80102030 becomes red 10, green
    // 20, blue 30 with alpha 80.
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::WindowText), QColor(0x10, 0x20, 0x30, 0x80));
    // Position 10 is Window, 20 PlaceholderText; position 17 (NoRole) is skipped.
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), QColor(0xa0, 0xa0, 0xb0));
    // Position 16 wraps round: 16 % 15 is 1, which gives 101010 plus 10, or 101020.
    EXPECT_EQ(p.color(QPalette::Active, QPalette::AlternateBase), QColor(0x10, 0x10, 0x20));
    // The skipped position still uses up its value in the list. ToolTipBase is position 18, so 18
    // % 15 = 3 gives 303040; if the list closed up over the gap, it would show a neighbour's
    // colour instead.
    EXPECT_EQ(p.color(QPalette::Active, QPalette::ToolTipBase), QColor(0x30, 0x30, 0x40));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::PlaceholderText), QColor(0x50, 0x50, 0x60));
    EXPECT_FALSE(gsettingsWasAsked());
}

TEST_F(ThemeFixture, ColourValuesAreAlphaFirst) {
    const QColor c = qt6ctColour("  #80102030 ");
    EXPECT_EQ(c.alpha(), 0x80);
    EXPECT_EQ(c.red(), 0x10);
    EXPECT_EQ(c.green(), 0x20);
    EXPECT_EQ(c.blue(), 0x30);
    // Six digits carry no alpha, and the comparison includes it, so such a colour must come out
    // fully opaque. The doubled hash is accepted as well.
    EXPECT_EQ(qt6ctColour("##a0b0c0"), QColor(0xa0, 0xb0, 0xc0));
    // Bad input fails in two ways: text without a hash yields an invalid colour, while a hash
    // followed by non-hex digits throws.
    EXPECT_FALSE(qt6ctColour("not-a-colour").isValid());
    EXPECT_THROW(qt6ctColour("#80zz2030"), std::invalid_argument);
}

TEST_F(ThemeFixture, SchemeWithOneBadValueIsIgnoredAndTheDarkPreferenceDecides) {
    onRaspberryPi();
    // The active group is well formed and only the first inactive value is bad, so an empty result
    // shows that a scheme is taken whole or not at all, never group by group.
    qt6ctScheme(groupLine("active_colors", "#ff112233") + groupLine("inactive_colors", "#80zz2030"));
    EXPECT_FALSE(qt6ctPalette(env).has_value());

    applySystemTheme(app(), env);  // light desktop: nothing changes
    EXPECT_EQ(QApplication::palette(), original);

    // The theme name is a light one, so the colour-scheme answer alone turns the palette dark.
    fakeGsettings("'prefer-dark'", "'Adwaita'");
    applySystemTheme(app(), env);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#323232"));
}

TEST_F(ThemeFixture, Qt6ctConfigurationWithoutUsablePathGivesNoPalette) {
    // The three configurations fail at different stages: a key with no equals sign, a value of
    // blanks only, and a path whose file does not exist. No model file is set up, because
    // qt6ctPalette itself does not depend on the board.
    write(".config/qt6ct/qt6ct.conf", "[Appearance]\ncolor_scheme_path\n");
    EXPECT_FALSE(qt6ctPalette(env).has_value());
    write(".config/qt6ct/qt6ct.conf", "[Appearance]\ncolor_scheme_path=   \n");
    EXPECT_FALSE(qt6ctPalette(env).has_value());
    write(".config/qt6ct/qt6ct.conf", "color_scheme_path=~/missing.conf\n");
    EXPECT_FALSE(qt6ctPalette(env).has_value());
    // A scheme without any group line has no colour.
    write("empty.conf", "[ColorScheme]\n");
    write(".config/qt6ct/qt6ct.conf", "color_scheme_path=~/empty.conf\n");
    EXPECT_FALSE(qt6ctPalette(env).has_value());
    // A short list sets only the roles it reaches.
    write("short.conf", "active_colors=#ff010203, #ff040506\n");
    write(".config/qt6ct/qt6ct.conf", "color_scheme_path=~/short.conf\n");
    const auto p = qt6ctPalette(env);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->color(QPalette::Active, QPalette::Button), QColor(4, 5, 6));
    EXPECT_EQ(p->color(QPalette::Active, QPalette::Base), QPalette().color(QPalette::Active, QPalette::Base));
}

TEST_F(ThemeFixture, DarkPreferenceRules) {
    struct Case {
        const char* file;
        QByteArray content;
        bool dark;
    };
    // The settings tool is missing throughout, so the files alone decide. The labwc line contains
    // the word dark only as part of a colour value, which does not count as a preference. The last
    // entry puts bytes that are not valid UTF-8 inside the theme name, and the name must still be
    // recognised.
    const Case cases[] = {
        {".config/gtk-3.0/settings.ini", "[Settings]\ngtk-application-prefer-dark-theme = 1\n", true},
        {".config/gtk-3.0/settings.ini", "[Settings]\ngtk-application-prefer-dark-theme=0\n", false},
        {".config/xsettingsd/xsettingsd.conf", "Net/ThemeName \"PiXnoir\"\n", true},
        {".config/labwc/themerc-override", "window.active.title.bg.color: dark grey\n", false},
        {".gtkrc-2.0", "gtk-theme-name=\"Adwaita\"\n", false},
        {".config/lxsession/LXDE-pi/desktop.conf", "sNet/ThemeName=PiXonyx\n", true},
        {".gtkrc-2.0", "gtk-theme-name=\"Black\xff\xfeMetal\"\n", true},
    };
    for (const Case& c : cases) {
        // Each case gets a home of its own; in a shared one, a dark file from an earlier case
        // would decide the later ones.
        QTemporaryDir fresh;
        env.homeDir = fresh.path();
        const QString path = fresh.filePath(c.file);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        // The file object is still in scope when the preference is read below, so the buffered
        // content has to be flushed by closing it here.
        f.close();
        EXPECT_EQ(desktopPrefersDark(env), c.dark) << c.file << ": " << c.content.toStdString();
    }
}

TEST_F(ThemeFixture, DesktopSettingsComeFirst) {
    fakeGsettings("'prefer-dark'", "'Adwaita'");
    EXPECT_EQ(gsetting("color-scheme", env), "prefer-dark");
    EXPECT_TRUE(desktopPrefersDark(env));
    // With a neutral colour scheme the theme name decides. The answer comes back in lower case, so
    // dark names match whatever their capitals.
    fakeGsettings("'default'", "\"PiXnoir\"");
    EXPECT_EQ(gsetting("gtk-theme", env), "pixnoir");
    EXPECT_TRUE(desktopPrefersDark(env));
    fakeGsettings("'default'", "'Adwaita'");
    EXPECT_FALSE(desktopPrefersDark(env));
    // A tool that cannot be started gives an empty string, not an error, which lets the caller go
    // on to the desktop files.
    env.gsettingsProgram = home.filePath("missing-program");
    EXPECT_EQ(gsetting("color-scheme", env), "");
}

TEST_F(ThemeFixture, HangingDesktopSettingsToolIsGivenUp) {
    // The script would answer prefer-dark after 30 seconds, so the empty result shows that the
    // wait ended before that.
    write("gsettings", "#!/bin/sh\nsleep 30\necho prefer-dark\n");
    QFile::setPermissions(home.filePath("gsettings"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.gsettingsProgram = home.filePath("gsettings");
    EXPECT_EQ(gsetting("color-scheme", env), "");
}

TEST_F(ThemeFixture, RaspberryPiWithDarkDesktopFileGetsTheDarkPalette) {
    onRaspberryPi();
    // With no qt6ct scheme and no settings tool, this file is the last source left, so the test
    // follows the whole fallback path down to the installed palette.
    write(".config/gtk-3.0/settings.ini", "gtk-application-prefer-dark-theme = 1\n");
    applySystemTheme(app(), env);
    const QPalette p = QApplication::palette();
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), QColor("#323232"));
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Base), QColor("#1e1e1e"));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor("#7f7f7f"));
}

TEST(DarkPalette, SetsEveryRoleForAllGroupsAndGreysDisabledText) {
    const QPalette p = darkPalette(QPalette());
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        EXPECT_EQ(p.color(group, QPalette::Window), QColor("#323232"));
        EXPECT_EQ(p.color(group, QPalette::WindowText), QColor("#ffffff"));
        EXPECT_EQ(p.color(group, QPalette::Base), QColor("#1e1e1e"));
        EXPECT_EQ(p.color(group, QPalette::AlternateBase), QColor("#323232"));
        EXPECT_EQ(p.color(group, QPalette::ToolTipBase), QColor("#323232"));
        EXPECT_EQ(p.color(group, QPalette::ToolTipText), QColor("#ffffff"));
        EXPECT_EQ(p.color(group, QPalette::Text), QColor("#ffffff"));
        EXPECT_EQ(p.color(group, QPalette::Button), QColor("#323232"));
        EXPECT_EQ(p.color(group, QPalette::ButtonText), QColor("#ffffff"));
        EXPECT_EQ(p.color(group, QPalette::BrightText), QColor("#ff5555"));
        EXPECT_EQ(p.color(group, QPalette::Link), QColor("#5a8cf0"));
        EXPECT_EQ(p.color(group, QPalette::Highlight), QColor("#2a82da"));
        EXPECT_EQ(p.color(group, QPalette::HighlightedText), QColor("#000000"));
        EXPECT_EQ(p.color(group, QPalette::PlaceholderText), QColor("#a0a0a0"));
    }
    // Only these three text roles differ in the disabled group; its window background stays the
    // same as in the other groups.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        EXPECT_EQ(p.color(QPalette::Disabled, role), QColor("#7f7f7f"));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Window), QColor("#323232"));
}

TEST(LauncherEnv, PackagedDistributionGetsTheSystemLibraryPathBack) {
    QProcessEnvironment base;
    base.insert("LD_LIBRARY_PATH", "/opt/tarvelo/lib");
    base.insert("LD_LIBRARY_PATH_ORIG", "/usr/local/lib");
    // This variable has no saved original, so the packaged case removes it altogether, whereas
    // LD_LIBRARY_PATH takes back its saved value and the saved copy is dropped.
    base.insert("DYLD_LIBRARY_PATH", "/opt/tarvelo/lib");
    base.insert("HOME", "/home/pi");

    const QProcessEnvironment packaged = launcherEnv(base, true);
    EXPECT_EQ(packaged.value("LD_LIBRARY_PATH"), "/usr/local/lib");
    EXPECT_FALSE(packaged.contains("LD_LIBRARY_PATH_ORIG"));
    EXPECT_FALSE(packaged.contains("DYLD_LIBRARY_PATH"));
    EXPECT_EQ(packaged.value("HOME"), "/home/pi");

    // Outside a package the environment must pass through unchanged, including the saved copy of
    // the library path.
    EXPECT_EQ(launcherEnv(base, false), base);
}

}  // namespace
}  // namespace tarvelo::test
