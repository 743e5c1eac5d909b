#include "core/autostart.h"
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

TEST(AutostartTest, ProgramPathsAreQuotedAndEscapedAsTheExecKeyNeeds) {
    const struct {
        const char* path;
        const char* written;
    } cases[] = {
        {"/usr/bin/skyloupe-uploader", "/usr/bin/skyloupe-uploader"},
        {"/home/ann/My Programs/skyloupe-uploader", "\"/home/ann/My Programs/skyloupe-uploader\""},
        {"/opt/a\"b/x", "\"/opt/a\\\"b/x\""},
        {"/opt/$HOME/x", "\"/opt/\\$HOME/x\""},
        {"/opt/`id`/x", "\"/opt/\\`id\\`/x\""},
        {"/opt/back\\slash/x", "\"/opt/back\\\\\\\\slash/x\""},
        {"/opt/100%/x", "/opt/100%%/x"},
        {"/opt/a;b&c/x", "\"/opt/a;b&c/x\""},
        {"/opt/zażółć/x", "/opt/zażółć/x"},
        {"/opt/a\rb/x", "\"/opt/a\\rb/x\""},
    };
    for (const auto& [path, written] : cases) {
        EXPECT_EQ(desktopExecArgument(QString::fromUtf8(path)), QString::fromUtf8(written)) << path;
    }
}

TEST(AutostartTest, OnWritesAnEntryThatStartsTheProgramInTheTrayOffRemovesIt) {
    test::IsolatedHome home;
    const QString entry = home.path() + QStringLiteral("/config/autostart/skyloupe-uploader.desktop");
    ASSERT_EQ(autostartEntryPath(), entry);

    setAutostart(false, QString()); // never there: no error
    setAutostart(true, QStringLiteral("/home/ann/My Programs/skyloupe-uploader"));
    const QByteArray text = test::readFile(entry);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/home/ann/My Programs/skyloupe-uploader\" /tray\n")) << text.toStdString();

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate is missing";
    QProcess validate;
    validate.start(validator, {entry});
    ASSERT_TRUE(validate.waitForFinished());
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    setAutostart(true, QStringLiteral("/usr/bin/skyloupe-uploader")); // replaces the earlier entry
    EXPECT_TRUE(test::readFile(entry).contains("\nExec=/usr/bin/skyloupe-uploader /tray\n"));
    setAutostart(false, QString());
    EXPECT_FALSE(QFile::exists(entry));
}

// Every path the format can hold gives an entry that desktop-file-validate accepts; a path it cannot
// hold, or that could not be read as text, is refused and no entry is written.
TEST(AutostartTest, AnEntryIsWrittenOnlyWhereItCanStartTheProgram) {
    test::IsolatedHome home;
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate is missing";
    for (const QString& path : {QStringLiteral("/opt/a\rb/skyloupe-uploader"), QStringLiteral("/opt/a\tb\nc/x"),
                                QStringLiteral("/opt/\"$`\\%;/x")}) {
        setAutostart(true, path);
        QProcess validate;
        validate.start(validator, {autostartEntryPath()});
        ASSERT_TRUE(validate.waitForFinished());
        EXPECT_EQ(validate.exitCode(), 0) << path.toStdString() << validate.readAllStandardOutput().toStdString();
    }
    setAutostart(false, QString());
    const QString refused[] = {QString(), QStringLiteral("/opt/a") + QChar(1) + QStringLiteral("b/x"),
                               QStringLiteral("/opt/a") + QChar(0x7F) + QStringLiteral("b/x"),
                               QStringLiteral("/opt/") + QChar::ReplacementCharacter + QStringLiteral("/x")};
    for (const QString& path : refused) {
        EXPECT_FALSE(autostartEntryPossible(path).ok()) << path.toStdString();
        EXPECT_THROW(setAutostart(true, path), std::runtime_error) << path.toStdString();
        EXPECT_FALSE(QFile::exists(autostartEntryPath()));
    }
}

} // namespace
} // namespace skyloupe
