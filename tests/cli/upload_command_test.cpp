/*
 * Runs the program with --upload against a fake FTP server and checks what reaches the server, the
 * lines the program prints, its transfer log and its exit code. Before each test the fixture
 * writes a small picture to a temporary folder and stores the server's host, the log-in, the
 * directory and the file name under the program's settings key, which the program run then uses.
 */
#include "core/settings_store.h"
#include "ftp/fake_ftp_server.h"
#include "test_support.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        // The stored name "webcam" keeps the local file's ".jpg", so garden.jpg is sent as "STOR
        // webcam.jpg".
        store.writeString(QStringLiteral("filename"), QStringLiteral("webcam"));
        store.writeString(QStringLiteral("language"), QStringLiteral("English"));
    }

    // The transfer log the program writes, in the isolated folder.
    QString transferLog() const {
        const QString path = home.writtenFilesFolder() + QStringLiteral("/logs.txt");
        // Gives an empty string when the program wrote no log, so comparing it with the output
        // fails instead of erroring.
        return QFileInfo::exists(path) ? QString::fromUtf8(test::readFile(path)) : QString();
    }

    test::IsolatedHome home;
    test::FakeFtpServer server;
    QTemporaryDir dir;
    QString file;
};

TEST_F(UploadCommandTest, SendsTheFileUnderTheStoredNameAndLogsEachStep) {
    // If no logs.txt exists beside the program, both modification times are invalid and still
    // compare equal, so the check also passes when nothing is created.
    const QFileInfo besideProgram(QFileInfo(QStringLiteral(SKYLOUPE_PROGRAM)).absolutePath() + QStringLiteral("/logs.txt"));
    const QDateTime besideProgramChanged = besideProgram.lastModified();
    const test::ProgramRun run = upload({file});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(server.received(), "a picture");
    EXPECT_TRUE(server.commands().contains(QStringLiteral("STOR webcam.jpg")));
    EXPECT_EQ(server.commands().last(), QStringLiteral("QUIT"));
    const QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line each for connecting, uploading and disconnecting; each ends its leading stamp with
    // "] ".
    ASSERT_EQ(lines.size(), 3) << run.output.toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] Connected to the server")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] Picture uploaded (226 Transfer complete)")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("] Disconnected from the server")));
    EXPECT_EQ(transferLog(), run.output);
    EXPECT_EQ(QFileInfo(besideProgram.filePath()).lastModified(), besideProgramChanged) << "nothing written beside the program";
    EXPECT_FALSE(run.output.contains(QStringLiteral("s3cret")) || run.errors.contains(QStringLiteral("s3cret")));
}

TEST_F(UploadCommandTest, FailsWithAnExitCodeAndTheLogSaysWhy) {
    server.setReplies("STOR", {"553 Could not create file"});
    const test::ProgramRun refused = upload({file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("Upload failed (553 Could not create file)")));

    // A missing file or no file at all gives 2, unlike the server's refusal, which gives 1.
    EXPECT_EQ(upload({dir.filePath(QStringLiteral("missing.jpg"))}).exitCode, 2);
    EXPECT_EQ(upload({}).exitCode, 2);
}

} // namespace
} // namespace skyloupe
