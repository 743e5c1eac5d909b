#include "core/settings_store.h"
#include "test_support.h"
#include "transfer/fake_ftp_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace skyloupe {
namespace {

test::ProgramRun upload(const QStringList& arguments) {
    return test::runProgram(QStringList{QStringLiteral("--upload")} + arguments);
}

class UploadCommandTest : public testing::Test {
protected:
    void SetUp() override {
        file = dir.filePath(QStringLiteral("garden.jpg"));
        test::writeFile(file, "a picture");
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        store.writeString(QStringLiteral("host"), server.hostText());
        store.writeString(QStringLiteral("login"), QStringLiteral("anna"));
        store.writeString(QStringLiteral("password"), QStringLiteral("s3cret"));
        store.writeString(QStringLiteral("directory"), QStringLiteral("/cam/"));
        store.writeString(QStringLiteral("filename"), QStringLiteral("webcam"));
        store.writeString(QStringLiteral("language"), QStringLiteral("English"));
    }

    // The transfer log the program writes, in the isolated folder.
    QString transferLog() const {
        const QString path = home.writtenFilesFolder() + QStringLiteral("/logs.txt");
        return QFileInfo::exists(path) ? QString::fromUtf8(test::readFile(path)) : QString();
    }

    test::IsolatedHome home;
    test::FakeFtpServer server;
    QTemporaryDir dir;
    QString file;
};

TEST_F(UploadCommandTest, SendsTheFileUnderTheStoredNameAndLogsEachStep) {
    const QFileInfo besideProgram(QFileInfo(QStringLiteral(SKYLOUPE_PROGRAM)).absolutePath() +
                                  QStringLiteral("/logs.txt"));
    const QDateTime besideProgramChanged = besideProgram.lastModified();
    const test::ProgramRun run = upload({file});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(server.received(), "a picture");
    // Settings that do not say otherwise publish safely: stored aside, then renamed.
    EXPECT_TRUE(server.commands().contains(QStringLiteral("RNTO webcam.jpg")));
    EXPECT_EQ(server.commands().last(), QStringLiteral("QUIT"));
    const QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << run.output.toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] Connected to the server")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] Picture uploaded (226 Transfer complete)")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("] Disconnected from the server")));
    EXPECT_EQ(transferLog(), run.output);
    EXPECT_EQ(QFileInfo(besideProgram.filePath()).lastModified(), besideProgramChanged)
        << "nothing written beside the program";
    EXPECT_FALSE(run.output.contains(QStringLiteral("s3cret")) || run.errors.contains(QStringLiteral("s3cret")));
}

TEST_F(UploadCommandTest, FailsWithAnExitCodeAndTheLogSaysWhy) {
    server.setReplies("STOR", {"553 Could not create file"});
    const test::ProgramRun refused = upload({file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("Upload failed (553 Could not create file)")));

    EXPECT_EQ(upload({dir.filePath(QStringLiteral("missing.jpg"))}).exitCode, 2);
    EXPECT_EQ(upload({}).exitCode, 2);
}

// Something that is not a file in the transfer log's place, such as a FIFO that nobody reads, is
// reported and left alone: the upload neither waits for it nor fails for it.
TEST_F(UploadCommandTest, AFifoInPlaceOfTheTransferLogIsRefusedWithoutWaiting) {
    const QString path = home.writtenFilesFolder() + QStringLiteral("/logs.txt");
    ASSERT_TRUE(QDir().mkpath(home.writtenFilesFolder()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const test::ProgramRun run = upload({file});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(server.received(), "a picture");
    EXPECT_TRUE(run.errors.contains(QStringLiteral("cannot write the transfer log")) &&
                run.errors.contains(QStringLiteral("it is not a regular file")))
        << run.errors.toStdString();
    EXPECT_TRUE(QFileInfo(path).isFile() == false && QFileInfo::exists(path));
}

TEST_F(UploadCommandTest, AServersReplyIsPrintedPrintableAndShort) {
    // Terminal escapes that would retitle the window and clear the screen, and a very long line.
    server.setFinalReply("226 \x1b]0;pwned\x07\x1b[2J" + QByteArray(5000, 'x'));
    const test::ProgramRun run = upload({file});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QChar shown = QChar::ReplacementCharacter;
    const QString reply =
        QStringLiteral("226 ") + shown + QStringLiteral("]0;pwned") + shown + shown + QStringLiteral("[2J");
    // The reply is cut after its first 200 characters.
    const QString expected = QStringLiteral("] Picture uploaded (") + reply +
                             QString(200 - reply.size(), QLatin1Char('x')) + QChar(0x2026) + QStringLiteral(")");
    const QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << run.output.toStdString();
    EXPECT_TRUE(lines[1].endsWith(expected)) << lines[1].toStdString();
    EXPECT_EQ(transferLog(), run.output);
}

TEST_F(UploadCommandTest, TheTransferLogKeepsItsNewerHalfOnceItGrowsPastOneMebibyte) {
    QByteArray older;
    for (int line = 0; older.size() < (1 << 20) - 100; ++line) {
        older += "[13 Dec 2026 10:00:00] Picture uploaded (226 Transfer complete) " + QByteArray::number(line) + '\n';
    }
    const QString path = home.writtenFilesFolder() + QStringLiteral("/logs.txt");
    test::writeFile(path, older);
    const test::ProgramRun run = upload({file});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QByteArray log = test::readFile(path);
    const QByteArray added = run.output.toUtf8();
    // Cut to half a mebibyte by the first line past the limit; the lines after it follow.
    EXPECT_LE(log.size(), (1 << 19) + added.size());
    ASSERT_TRUE(log.endsWith(added));
    // The older lines kept are the newest of them, whole from the first.
    const QByteArray kept = log.chopped(added.size());
    EXPECT_TRUE(kept.startsWith("[13 Dec 2026")) << kept.left(40).toStdString();
    EXPECT_TRUE(older.endsWith(kept));
}

} // namespace
} // namespace skyloupe
