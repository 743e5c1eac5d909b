/*
 * Runs real FTPS uploads through FtpConnection and UploadRunner against pyftpdlib and vsftpd
 * servers started by the test helpers, with certificates made by the openssl command. Each test
 * fills state.settings.server, calls upload or connectToServer, then checks the bytes the server
 * stored, the lines the program logged or, through relays, what crossed the wire. The cases cover
 * explicit and implicit TLS with passive and active data connections, a network slowed by a
 * delaying relay, refused and pinned certificates, that only AUTH TLS is sent in clear, and how
 * fingerprints are spelled.
 */
#include "core/program_state.h"
#include "fake_ftp_server.h"
#include "test_support.h"
#include "tls_servers.h"
#include "transfer/ftp_connection.h"
#include "transfer/ftp_tls.h"
#include "transfer/upload_worker.h"
#include "upload_support.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace skyloupe {
namespace {

// Values stored in ServerSettings::tlsMode to choose explicit or implicit TLS.
constexpr qint32 Explicit = 1;
constexpr qint32 Implicit = 2;

// An upload through the program's connection and worker, with the log kept.
class FtpsTest : public testing::Test {
protected:
    // Every test here needs the certificates; without the openssl command they cannot be made and
    // the test stops.
    void SetUp() override { ASSERT_TRUE(certificates.isMade()) << "the openssl command is needed"; }

    // Uploads file under baseName through the runner and waits for the outcome, using whatever
    // server settings the test has put in state.
    bool upload(const QString& file, const QString& baseName) {
        return test::uploadAndWait(runner, state.settings, file, baseName);
    }
    // The whole log in one string, appended to failure messages.
    QString log() const { return feedback.logTexts().join(QLatin1Char('\n')); }

    test::FreshUploadState state;
    test::TestCertificates certificates;
    QTemporaryDir dir;
    test::RecordedFeedback feedback;
    QObject uiContext;
    // Declared after uiContext and before runner, which is built from it: members are built in
    // this order and torn down in reverse, so each outlives what uses it.
    FtpConnection connection{&uiContext, feedback};
    UploadRunner runner{connection, feedback};
};

// pyftpdlib or vsftpd, explicit or implicit TLS, passive or active data connections.
struct server {
    enum Kind { Pyftpdlib, Vsftpd } kind;
    // Explicit or Implicit.
    qint32 tls;
    bool passive;
    // Used both for printing and as the test's name, so it holds only letters.
    const char* name;
};

void PrintTo(const server& server, std::ostream* out) {
    *out << server.name;
}

class FtpsServerTest : public FtpsTest, public testing::WithParamInterface<server> {};

TEST_P(FtpsServerTest, FilesArriveByteForByteOnOneConnection) {
    const server& param = GetParam();
    // pyftpdlib is told the TLS mode as a word in its argument list.
    const QString mode = param.tls == Implicit ? QStringLiteral("implicit") : QStringLiteral("explicit");
    std::unique_ptr<test::RealFtpServer> pyftpdlib;
    std::unique_ptr<test::VsftpdServer> vsftpd;
    QString directory = QStringLiteral("/");
    // Maps a remote name to the file the chosen server stored, so the checks below work with
    // either server.
    std::function<QString(const QString&)> stored;
    if (param.kind == server::Pyftpdlib) {
        pyftpdlib = std::make_unique<test::RealFtpServer>(
            QStringLiteral("127.0.0.1"),
            QStringList{certificates.path(QStringLiteral("good")), certificates.key(), mode});
        // pyftpdlib is required, so a missing one fails the test rather than skipping it.
        ASSERT_TRUE(pyftpdlib->isRunning()) << "python3-pyftpdlib and python3-openssl are needed";
        state.settings.server = {pyftpdlib->host(), QStringLiteral("camera"), QStringLiteral("test-only-password"),
                                 directory, param.passive};
        stored = [&](const QString& name) { return pyftpdlib->stored(name); };
    } else {
        vsftpd = std::make_unique<test::VsftpdServer>(certificates, QStringLiteral("good"), param.tls == Implicit);
        // vsftpd may be absent; the test is then skipped with the reason the helper gives.
        if (!vsftpd->isRunning()) {
            GTEST_SKIP() << vsftpd->whyNotRunning().toStdString();
        }
        state.settings.server = {vsftpd->host(), QStringLiteral("anonymous"), QStringLiteral("camera@example.org"),
                                 QStringLiteral("/upload/"), param.passive};
        stored = [&](const QString& name) { return vsftpd->stored(name); };
    }
    // Set after the aggregate above, which leaves tlsMode and safePublish untouched.
    state.settings.server.tlsMode = param.tls;
    state.settings.server.safePublish = true;

    // 5 MiB (5 << 20 bytes); fillRange writes size/4 random 32-bit values, which covers every byte
    // because the size is a multiple of four.
    QByteArray large(5 << 20, Qt::Uninitialized);
    // A fixed seed makes the contents the same on every run.
    QRandomGenerator random(11);
    random.fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
    // The small file is given its length, 20, because it holds a NUL byte that would otherwise end
    // the literal; the empty file checks a zero-byte upload.
    const std::pair<const char*, QByteArray> files[] = {
        {"small", QByteArray("\xFF\xD8 a picture \r\n\x00 \xFF\xD9", 20)}, {"large", large}, {"empty", QByteArray()}};
    // Every data connection after the first takes up the control connection's session too.
    for (int round = 0; round < 2; ++round) {
        // All three files go to the same remote name, so each comparison sees the upload just
        // made.
        for (const auto& [name, contents] : files) {
            const QString local = dir.filePath(QString::fromUtf8(name));
            test::writeFile(local, contents);
            // On failure, the program's log and, for vsftpd, the server's log are printed.
            ASSERT_TRUE(upload(local, QStringLiteral("kamera")))
                << name << "\n"
                << log().toStdString() << (vsftpd ? vsftpd->log().toStdString() : std::string());
            EXPECT_TRUE(test::readFile(stored(QStringLiteral("kamera.jpg"))) == contents) << name;
            // With safePublish set, no kamera.part.jpg is expected to remain after the upload.
            EXPECT_FALSE(QFile::exists(stored(QStringLiteral("kamera.part.jpg"))));
        }
    }
    // One connection line for all uploads shows the session opened by the first upload is reused:
    // 1 plus 2 rounds of 3 files makes 7.
    EXPECT_EQ(feedback.logTexts().first(), QStringLiteral("Connected to the server"));
    EXPECT_EQ(feedback.logTexts().size(), 7) << log().toStdString(); // one connection, six uploads
}

// Both servers, both TLS modes and both kinds of data connection: eight cases in all.
INSTANTIATE_TEST_SUITE_P(Servers, FtpsServerTest,
                         testing::Values(server{server::Pyftpdlib, Explicit, true, "PyftpdlibExplicitPassive"},
                                         server{server::Pyftpdlib, Explicit, false, "PyftpdlibExplicitActive"},
                                         server{server::Pyftpdlib, Implicit, true, "PyftpdlibImplicitPassive"},
                                         server{server::Pyftpdlib, Implicit, false, "PyftpdlibImplicitActive"},
                                         server{server::Vsftpd, Explicit, true, "VsftpdExplicitPassive"},
                                         server{server::Vsftpd, Explicit, false, "VsftpdExplicitActive"},
                                         server{server::Vsftpd, Implicit, true, "VsftpdImplicitPassive"},
                                         server{server::Vsftpd, Implicit, false, "VsftpdImplicitActive"}),
                         [](const testing::TestParamInfo<server>& server) { return server.param.name; });

// Across 30 ms each way at 20 MiB/s, where the end of a picture is still on its way when the server's
// last words (a TLS 1.3 session ticket) reach the client: every picture arrives byte for byte.
class SlowNetworkTest : public FtpsTest, public testing::WithParamInterface<server> {};

TEST_P(SlowNetworkTest, EveryPictureArrivesWhole) {
    const server& param = GetParam();
    // A range of free ports for the servers' passive data connections, so the relay knows which
    // ports to forward.
    const std::pair<quint16, quint16> passivePorts = test::freePassivePorts();
    ASSERT_NE(passivePorts.first, 0);
    std::unique_ptr<test::RealFtpServer> pyftpdlib;
    std::unique_ptr<test::VsftpdServer> vsftpd;
    quint16 port = 0;
    std::function<QString(const QString&)> stored;
    if (param.kind == server::Pyftpdlib) {
        const QString mode = param.tls == Implicit ? QStringLiteral("implicit") : QStringLiteral("explicit");
        pyftpdlib = std::make_unique<test::RealFtpServer>(
            QStringLiteral("127.0.0.1"),
            QStringList{certificates.path(QStringLiteral("good")), certificates.key(), mode}, passivePorts);
        ASSERT_TRUE(pyftpdlib->isRunning());
        // The host stays empty here and is set below, once the server's port is known.
        state.settings.server = {QString(), QStringLiteral("camera"), QStringLiteral("test-only-password"),
                                 QStringLiteral("/"), true};
        port = pyftpdlib->port();
        stored = [&](const QString& name) { return pyftpdlib->stored(name); };
    } else {
        vsftpd = std::make_unique<test::VsftpdServer>(certificates, QStringLiteral("good"), param.tls == Implicit,
                                                      passivePorts);
        if (!vsftpd->isRunning()) {
            GTEST_SKIP() << vsftpd->whyNotRunning().toStdString();
        }
        state.settings.server = {QString(), QStringLiteral("anonymous"), QStringLiteral("camera@example.org"),
                                 QStringLiteral("/upload/"), true};
        port = vsftpd->port();
        stored = [&](const QString& name) { return vsftpd->stored(name); };
    }
    // The relay forwards the control port and every port of the passive range; every case here
    // uses passive mode, whose data ports lie in that range.
    QList<quint16> relayed{port};
    for (quint16 passive = passivePorts.first; passive <= passivePorts.second; ++passive) {
        relayed << passive;
    }
    // A 30 ms delay and 20 << 20 bytes, 20 MiB, per second.
    test::DelayingRelay relay(30, 20 << 20, relayed);
    ASSERT_TRUE(relay.isRunning());
    state.settings.server.host = QStringLiteral("127.0.0.2:%1").arg(port);
    state.settings.server.tlsMode = param.tls;
    state.settings.server.safePublish = true;

    QRandomGenerator random(7);
    for (int round = 0; round < 2; ++round) {
        // 1 KiB, 120 KiB, 1 MiB and 5 MiB, all multiples of four, so fillRange fills each fully;
        // the generator runs on, so the second round sends different bytes.
        for (const int size : {1 << 10, 120 << 10, 1 << 20, 5 << 20}) {
            QByteArray contents(size, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32*>(contents.data()), contents.size() / 4);
            const QString local = dir.filePath(QStringLiteral("picture"));
            test::writeFile(local, contents);
            ASSERT_TRUE(upload(local, QStringLiteral("kamera")))
                << size << "\n"
                << log().toStdString() << (vsftpd ? vsftpd->log().toStdString() : std::string());
            const QByteArray arrived = test::readFile(stored(QStringLiteral("kamera.jpg")));
            // Size first, so a short file is reported by its length before the byte comparison.
            EXPECT_EQ(arrived.size(), contents.size());
            EXPECT_TRUE(arrived == contents) << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SlowNetworkTest,
                         testing::Values(server{server::Pyftpdlib, Explicit, true, "PyftpdlibExplicit"},
                                         server{server::Pyftpdlib, Implicit, true, "PyftpdlibImplicit"},
                                         server{server::Vsftpd, Explicit, true, "VsftpdExplicit"},
                                         server{server::Vsftpd, Implicit, true, "VsftpdImplicit"}),
                         [](const testing::TestParamInfo<server>& server) { return server.param.name; });

TEST_F(FtpsTest, ACertificateThatFailsTheCheckIsRefusedUntilItsFingerprintIsTrusted) {
    const struct {
        const char* certificate;
        const char* problem; // OpenSSL's words
    } cases[] = {
        {"otherhost", "hostname mismatch"},
        {"expired", "certificate has expired"},
        {"selfsigned", "self-signed certificate"},
    };
    const QString local = dir.filePath(QStringLiteral("picture"));
    test::writeFile(local, "picture");
    // Each certificate gets its own server, stopped at the end of the round.
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.certificate);
        test::RealFtpServer server(QStringLiteral("127.0.0.1"),
                                   {certificates.path(name), certificates.key(), QStringLiteral("explicit")});
        ASSERT_TRUE(server.isRunning());
        // By name, so that the host name is what the certificate is checked against.
        state.settings.server = {server.host().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost")),
                                 QStringLiteral("camera"), QStringLiteral("test-only-password"), QStringLiteral("/"),
                                 true};
        state.settings.server.tlsMode = Explicit;
        feedback.log.clear();
        // Even as a test connection, the refusal must be reported.
        EXPECT_FALSE(connection.connectToServer(state.settings.server, true)) << c.certificate;
        const QString fingerprint = certificates.fingerprint(name);
        // A SHA-256 fingerprint spelled as 32 hex pairs joined by colons is 64 + 31 = 95
        // characters.
        ASSERT_EQ(fingerprint.size(), 95) << c.certificate;
        EXPECT_EQ(feedback.logTexts(),
                  (QStringList{QStringLiteral("Could not connect to the server"),
                               QStringLiteral("The server's certificate was refused: %1 (SHA-256 %2)")
                                   .arg(QString::fromUtf8(c.problem), fingerprint)}));
        // The refused certificate's identity is kept for the caller, with the same fingerprint as
        // logged.
        const std::optional<RefusedIdentity> refused = connection.takeRefusedIdentity();
        ASSERT_TRUE(refused) << c.certificate;
        EXPECT_EQ(refused->fingerprint, fingerprint);
        // Taking it empties it, so a second take gives nothing.
        EXPECT_FALSE(connection.takeRefusedIdentity());

        // Trusted by its fingerprint, in any spelling.
        state.settings.server.tlsFingerprint = fingerprint.toLower().remove(QLatin1Char(':'));
        // The upload opens a new connection, which now accepts this certificate although it still
        // fails the ordinary check.
        EXPECT_TRUE(upload(local, QStringLiteral("kamera"))) << c.certificate << "\n" << log().toStdString();
        EXPECT_EQ(test::readFile(server.stored(QStringLiteral("kamera.jpg"))), "picture");
        // Closed so the next case connects afresh to its own server.
        connection.disconnectFromServer();
    }
}

TEST_F(FtpsTest, ATrustedFingerprintReplacesTheCheckEvenForAGoodCertificate) {
    test::RealFtpServer server(QStringLiteral("127.0.0.1"), {certificates.path(QStringLiteral("good")),
                                                             certificates.key(), QStringLiteral("explicit")});
    ASSERT_TRUE(server.isRunning());
    state.settings.server = {server.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"),
                             QStringLiteral("/"), true};
    state.settings.server.tlsMode = Explicit;
    // Pinned to a different certificate's fingerprint, so the good certificate no longer matches.
    state.settings.server.tlsFingerprint = certificates.fingerprint(QStringLiteral("selfsigned"));
    EXPECT_FALSE(connection.connectToServer(state.settings.server, false));
    // The refusal names the fingerprint of the certificate actually presented, the good one.
    EXPECT_EQ(feedback.logTexts().last(),
              QStringLiteral("The server's certificate was refused: the certificate is not the one whose fingerprint "
                             "is trusted (SHA-256 %1)")
                  .arg(certificates.fingerprint(QStringLiteral("good"))));
    // With no fingerprint pinned, the ordinary check applies and the good certificate passes.
    state.settings.server.tlsFingerprint.clear();
    EXPECT_TRUE(connection.connectToServer(state.settings.server, false)) << log().toStdString();
}

TEST_F(FtpsTest, OnTheControlConnectionOnlyAuthTlsCrossesInClear) {
    test::RealFtpServer server(QStringLiteral("127.0.0.1"), {certificates.path(QStringLiteral("good")),
                                                             certificates.key(), QStringLiteral("explicit")});
    ASSERT_TRUE(server.isRunning());
    const QString serverHost = server.host();
    // The relay is given the server's port, the digits after the last colon of its host text; the
    // client is pointed at the relay instead.
    test::RecordingRelay relay(quint16(serverHost.mid(serverHost.lastIndexOf(QLatin1Char(':')) + 1).toUInt()));
    state.settings.server = {relay.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"),
                             QStringLiteral("/"), true};
    state.settings.server.tlsMode = Explicit;
    const QString local = dir.filePath(QStringLiteral("picture"));
    test::writeFile(local, "picture");
    ASSERT_TRUE(upload(local, QStringLiteral("kamera"))) << log().toStdString();
    // Disconnected first so the relay has recorded everything the client sent.
    connection.disconnectFromServer();
    const QByteArray sent = relay.sentByClient();
    EXPECT_TRUE(sent.startsWith("AUTH TLS\r\n\x16\x03")) << sent.left(16).toHex().constData(); // then a TLS record
    // The login, the password, the upload command and the file name must all be absent from the
    // recorded bytes, where they would show if sent in clear.
    for (const char* secret : {"USER", "PASS", "camera", "test-only-password", "STOR", "kamera"}) {
        EXPECT_FALSE(sent.contains(secret)) << secret;
    }
}

TEST_F(FtpsTest, WithTlsChosenAServerWithoutItGetsNothingInClear) {
    const struct {
        qint32 tls;
        QStringList commands;
        const char* reason;
    } cases[] = {
        {Explicit,
         {QStringLiteral("<connect>"), QStringLiteral("AUTH TLS")},
         "The server does not offer TLS; nothing was sent in clear (502 Command not implemented)"},
        {Implicit, {QStringLiteral("<connect>")}, "The TLS connection could not be set up"},
    };
    for (const auto& c : cases) {
        // A server that offers no TLS, so each mode must fail.
        test::FakeFtpServer server;
        state.settings.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"),
                                 QStringLiteral("/cam/"), true};
        state.settings.server.tlsMode = c.tls;
        feedback.log.clear();
        EXPECT_FALSE(connection.connectToServer(state.settings.server, false));
        EXPECT_FALSE(connection.isSessionOpen());
        // Explicit mode stops after the refused AUTH TLS; implicit mode sends no command at all,
        // since its TLS setup fails right after connecting.
        EXPECT_EQ(server.commands(), c.commands);
        // An empty password record means PASS never arrived.
        EXPECT_EQ(server.password(), QByteArray());
        ASSERT_EQ(feedback.logTexts().size(), 2);
        EXPECT_EQ(feedback.logTexts().first(), QStringLiteral("Could not connect to the server"));
        // Only the start of the reason is compared, so detail added after it does not matter.
        EXPECT_TRUE(feedback.logTexts().last().startsWith(QString::fromUtf8(c.reason)))
            << feedback.logTexts().last().toStdString();
    }
}

TEST(Fingerprint, AnySpellingOfTheSameDigestIsTheSame) {
    const QString spelled = QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                                           "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
    EXPECT_EQ(
        normalisedFingerprint(QStringLiteral("abcdef0123456789abcdef0123456789 abcdef0123456789abcdef0123456789")),
        spelled);
    EXPECT_EQ(normalisedFingerprint(spelled.toLower()), spelled);
    // Anything but exactly 32 bytes, whether too short or one byte too long, gives an empty
    // string.
    EXPECT_EQ(normalisedFingerprint(QStringLiteral("AB:CD")), QString());
    EXPECT_EQ(normalisedFingerprint(spelled + QStringLiteral(":00")), QString());
    // The digest of "abc", as published for SHA-256.
    EXPECT_EQ(certificateFingerprint("abc"), QStringLiteral("BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:"
                                                            "B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD"));
}

} // namespace
} // namespace skyloupe
