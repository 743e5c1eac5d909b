/*
 * Starts the program with command-line arguments inside an isolated home and checks its text and
 * exit codes. Help names every mode and version prints one fixed line. Wrong use exits with 2,
 * names the fault and shows the usage on the error stream. The window modes without any display
 * exit with 1 and a single line that points to headless or virtual-display use, rather than
 * crashing.
 */
#include "test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

TEST(CommandLine, HelpNamesEveryModeAndVersionTheRelease) {
    test::IsolatedHome home;
    const test::ProgramRun help = test::runProgram({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    // Only checks that each mode's text appears somewhere in the help output, not its order or
    // wording around it.
    for (const char* mode :
         {"/tray", "--headless", "--once", "--get NAME", "--set NAME=VALUE", "--set-password", "--list-settings",
          "--list-drivers", "--snapshot", "--upload FILE", "--finish", "--help", "--version"}) {
        EXPECT_TRUE(help.output.contains(QString::fromUtf8(mode))) << mode;
    }
    const test::ProgramRun version = test::runProgram({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // An exact match, including the trailing newline, so nothing else may be printed.
    EXPECT_EQ(version.output, QStringLiteral("skyloupe-uploader 1.0\n"));
}

TEST(CommandLine, WrongUseShowsTheUsageAndGivesTwo) {
    test::IsolatedHome home;
    // Each case pairs arguments with a text that must appear in the error output. "--Headless"
    // shows options are matched case-sensitively. The last three give a known mode extra or
    // clashing arguments.
    const struct {
        QStringList arguments;
        const char* said;
    } cases[] = {
        {{QStringLiteral("--frobnicate")}, "unknown option '--frobnicate'"},
        {{QStringLiteral("--Headless")}, "unknown option '--Headless'"},
        {{QStringLiteral("--headless"), QStringLiteral("--once")}, "usage: skyloupe-uploader --headless"},
        {{QStringLiteral("--once"), QStringLiteral("now")}, "usage: skyloupe-uploader --once"},
        {{QStringLiteral("--list-settings"), QStringLiteral("all")}, "usage: skyloupe-uploader --list-settings"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.arguments.join(QLatin1Char(' ')).toStdString());
        const test::ProgramRun run = test::runProgram(item.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(item.said))) << run.errors.toStdString();
    }
    // The usage text itself is checked for one case only.
    EXPECT_TRUE(
        test::runProgram({QStringLiteral("--frobnicate")}).errors.contains(QStringLiteral("Usage: skyloupe-uploader")));
}

// Uses QProcess directly instead of the run helper, so that the display variables can be removed
// from the child's environment.
TEST(CommandLine, TheWindowsWithoutADisplaySayWhatToDoInOneLine) {
    test::IsolatedHome home;
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("/tray")}}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removes every variable that could give the program a display or choose a platform plugin
        // for it.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromUtf8(name));
        }
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(SKYLOUPE_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        // A normal exit rules out a crash or abort while the program looks for a display.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "no abort, no core dump";
        EXPECT_EQ(process.exitCode(), 1);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        // Exactly one newline means the hint is the only line written to the error stream.
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("xvfb-run -a"))) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("--headless")));
        EXPECT_FALSE(errors.contains(QStringLiteral("Reinstalling")));
    }
}

} // namespace
} // namespace skyloupe
