/*
 * Runs uploads through FtpConnection and UploadRunner against a real pyftpdlib server, once for
 * each of four modes: passive and active, over IPv4 and over IPv6. Each test gets a fresh fixture
 * whose RealFtpServer starts on the mode's address. SetUp then points the upload settings at that
 * server with the mode's passive flag. Every upload goes through test::uploadAndWait, so each call
 * returns only after the worker has finished. One test checks that empty, small and large files
 * arrive unchanged; the other checks the exact log lines when the program logs out after every
 * upload.
 */
#include "core/languages.h"
#include "core/program_state.h"
#include "imaging/jpeg_encoder.h"
#include "test_support.h"
#include "transfer/ftp_connection.h"
#include "transfer/real_ftp_server.h"
#include "transfer/upload_worker.h"
#include "upload_support.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// Passive or active mode, and the server's address: over IPv6 the data connections take EPSV and EPRT.
struct Mode {
    bool passive;
    // Handed to RealFtpServer as it stands; host() puts an address that holds a colon, such as
    // "::1", in brackets before the port.
    const char* address;
    // Also the suffix of each instantiated test's name, through PrintTo and the name generator
    // below, so it may hold only letters, digits and underscores.
    const char* name;
};

// Lets gtest print a parameter by its name in failure messages instead of as raw bytes.
void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

// Members are built in declaration order, so the server is already running, or has given up, by
// the time SetUp checks it, and connection exists before runner is built on it.
class RealServerTest : public testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        // isRunning is false when the server printed no port within 20 s, for example because
        // python3 lacks pyftpdlib; an ASSERT in SetUp ends the test before its body runs.
        ASSERT_TRUE(server.isRunning()) << "python3-pyftpdlib is needed (./test.sh installs it)";
        // The host text carries the port, and brackets for IPv6. The login and password match
        // those the server was started with, and "/" is the root of its temporary folder.
        state.settings.server = {server.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"),
                                 QStringLiteral("/"), GetParam().passive};
    }

    bool upload(const QString& file, const QString& baseName) {
        return test::uploadAndWait(runner, state.settings, file, baseName);
    }

    test::FreshUploadState state;
    // GetParam is usable in a member initializer because gtest sets the parameter before it
    // constructs the fixture.
    test::RealFtpServer server{QString::fromLatin1(GetParam().address)};
    QTemporaryDir dir;
    test::RecordedFeedback feedback;
    QObject uiContext;
    FtpConnection connection{&uiContext, feedback};
    UploadRunner runner{connection, feedback};
};

TEST_P(RealServerTest, FilesArriveByteForByte) {
    // 20 MiB of random bytes from a fixed seed, so every run sends the same data. fillRange counts
    // 32-bit words, hence size / 4 = 5,242,880 words.
    QByteArray large(20 << 20, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
    const QByteArray picture = encodeJpeg(Bitmap(64, 48), {80, false});
    // Covers a zero-byte transfer, one small JPEG, and a file that takes many data packets.
    const std::pair<const char*, QByteArray> files[] = {{"empty", QByteArray()}, {"small", picture}, {"large", large}};
    for (const auto& [name, contents] : files) {
        const QString local = dir.filePath(QString::fromUtf8(name));
        test::writeFile(local, contents);
        ASSERT_TRUE(upload(local, QString::fromUtf8(name)))
            << name << ": " << feedback.log.join(QLatin1Char('\n')).toStdString();
        // The server stores each base name with ".jpg" added, so "large" is read back from
        // large.jpg; == on QByteArray compares every byte.
        EXPECT_TRUE(test::readFile(server.stored(QString::fromUtf8(name) + QStringLiteral(".jpg"))) == contents)
            << name;
    }
}

TEST_P(RealServerTest, LoggingOutAfterEachUploadWritesThreeLinesEachTime) {
    // With this setting, each of the two uploads opens and closes its own session.
    state.settings.upload.logOutAfterUpload = true;
    const QString local = dir.filePath(QStringLiteral("frame"));
    test::writeFile(local, "frame");
    ASSERT_TRUE(upload(local, QStringLiteral("kamera")));
    ASSERT_TRUE(upload(local, QStringLiteral("kamera")));
    const QStringList once = {QStringLiteral("Connected to the server"),
                              QStringLiteral("Picture uploaded (226 Transfer complete.)"),
                              QStringLiteral("Disconnected from the server")};
    // Exactly three lines per upload and nothing else; the reply text quoted is the one this
    // server sends, period included.
    EXPECT_EQ(feedback.logTexts(), once + once);
}

// Four instantiations. The lambda takes each name from Mode::name, giving for example
// Modes/RealServerTest.FilesArriveByteForByte/PassiveOverIPv6.
INSTANTIATE_TEST_SUITE_P(Modes, RealServerTest,
                         testing::Values(Mode{true, "127.0.0.1", "Passive"}, Mode{false, "127.0.0.1", "Active"},
                                         Mode{true, "::1", "PassiveOverIPv6"}, Mode{false, "::1", "ActiveOverIPv6"}),
                         [](const testing::TestParamInfo<Mode>& mode) { return mode.param.name; });

} // namespace
} // namespace skyloupe
