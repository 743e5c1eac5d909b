/*
 * Runs SFTP uploads through ServerConnection and UploadRunner against a test::SshServer. The tests
 * cover byte-exact transfers, host key checks and each log-in method. They also cover failures
 * from key files, directories, disks and silent servers, and what a concurrent reader of the
 * public picture sees. SftpTest::startServer builds the server and points the settings at it,
 * skipping the test when the server cannot run; tests that need other server options call it
 * again. The fixture keeps one connection across uploads, so the program's log and the server's
 * own log show how many sessions were opened. A last test uses a paramiko server whose rename will
 * not replace an existing file.
 */
#include "core/datetime_text.h"
#include "core/program_state.h"
#include "test_support.h"
#include "transfer/server_connection.h"
#include "transfer/ssh_server.h"
#include "transfer/upload_worker.h"
#include "upload_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>

namespace skyloupe {
namespace {

// Rounds the buffer up to whole 32-bit words for fillRange, then cuts it back to size: 5 becomes 8
// bytes and then 5, while 1000 stays 1000. A size of 0 fills no words and gives an empty array.
// The same seed always gives the same bytes.
QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes((size + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    bytes.truncate(size);
    return bytes;
}

class SftpTest : public testing::Test {
protected:
    // Default options; tests that need others rebuild the server through startServer.
    void SetUp() override { startServer({}); }

    // Replaces any earlier server. GTEST_SKIP returns only from this function, so callers that go
    // on afterwards must check IsSkipped.
    void startServer(test::SshServer::Options options) {
        server = std::make_unique<test::SshServer>(std::move(options));
        if (!server->isRunning()) {
            GTEST_SKIP() << server->whyNotRunning().toStdString();
        }
        // SFTP with safe publishing on. It logs in with the server's password where the server
        // takes passwords, and with the ed25519 test key otherwise; the host key is trusted in
        // advance by its fingerprint.
        state.settings.server.protocol = qint32(TransferProtocol::Sftp);
        state.settings.server.host = server->host();
        state.settings.server.login = server->user();
        state.settings.server.directory = server->uploadFolder();
        state.settings.server.safePublish = true;
        if (server->takesPasswords()) {
            state.settings.server.password = server->password();
        } else {
            state.settings.server.sshKeyFile = test::TestKeys::get().path(QStringLiteral("ed25519"));
        }
        state.settings.server.sshHostKey = test::TestKeys::get().fingerprint(QStringLiteral("host"));
    }

    // Every upload rewrites the same local file, so the file holds only the latest contents.
    bool upload(const QByteArray& contents, const QString& baseName = QStringLiteral("kamera")) {
        const QString local = dir.filePath(QStringLiteral("picture.jpg"));
        test::writeFile(local, contents);
        return test::uploadAndWait(runner, state.settings, local, baseName);
    }

    // The program's log as one text, for contains and count checks and for failure messages.
    QString log() const { return feedback.logTexts().join(QLatin1Char('\n')); }

    test::FreshUploadState state;
    test::TemporaryHome home;
    std::unique_ptr<test::SshServer> server;
    QTemporaryDir dir;
    test::RecordedFeedback feedback;
    QObject uiContext;
    ServerConnection connection{&uiContext, feedback};
    UploadRunner runner{connection, feedback};
};

TEST_F(SftpTest, PicturesArriveByteForByteWithAndWithoutSafePublishing) {
    // Sizes from 5 MB down to empty, with safe publishing on and off in turn. Each gets its own
    // seed, so no two contents match.
    const std::pair<qsizetype, bool> cases[] = {{1000, true}, {100'000, false}, {5'000'000, true}, {0, false}};
    quint32 seed = 1;
    for (const auto& [size, safe] : cases) {
        state.settings.server.safePublish = safe;
        const QByteArray contents = randomBytes(size, seed++);
        ASSERT_TRUE(upload(contents)) << size << "\n" << log().toStdString();
        EXPECT_TRUE(test::readFile(server->stored(QStringLiteral("kamera.jpg"))) == contents) << size;
        // No temporary file is left behind, with or without safe publishing.
        EXPECT_FALSE(QFile::exists(server->stored(QStringLiteral("kamera.part.jpg")))) << size;
    }
    // One session for all of them.
    EXPECT_EQ(log().count(QStringLiteral("Connected to the server")), 1) << log().toStdString();
    // One accepted log-in in the server's own log, matching the program's one connection line.
    EXPECT_EQ(server->log().count(QStringLiteral("Accepted ")), 1) << server->log().toStdString();
}

TEST_F(SftpTest, OverASlowLinePicturesArriveWholeInOneSession) {
    test::DelayingRelay slowLine(40, 0, {server->port()});
    ASSERT_TRUE(slowLine.isRunning());
    state.settings.server.host = QStringLiteral("127.0.0.2:%1").arg(server->port());
    for (quint32 seed = 10; seed < 13; ++seed) {
        const QByteArray contents = randomBytes(300'000, seed);
        ASSERT_TRUE(upload(contents)) << log().toStdString();
        EXPECT_TRUE(test::readFile(server->stored(QStringLiteral("kamera.jpg"))) == contents);
    }
    // Despite the delay, no upload timed out or reconnected.
    EXPECT_EQ(log().count(QStringLiteral("Connected to the server")), 1) << log().toStdString();
}

// One host key case: the fingerprint stored in the settings, the key written to known_hosts, and
// the expected outcome.
struct HostKeyCase {
    const char* name;
    const char* trusted;    // "host", "otherhost" or "" (none stored)
    const char* knownHosts; // "host", "otherhost", "hashed" (host, hashed) or ""
    bool accepted;
    // %1 is replaced with the host key's fingerprint, and %2 with otherhost's.
    const char* logged; // a line the log must have
};

void PrintTo(const HostKeyCase& c, std::ostream* out) {
    *out << c.name;
}

// Inherits SftpTest's SetUp, so the server runs with default options.
class SftpHostKeyTest : public SftpTest, public testing::WithParamInterface<HostKeyCase> {};

TEST_P(SftpHostKeyTest, OnlyATrustedOrKnownKeyIsAcceptedAndNothingIsSentAfterARefusal) {
    const HostKeyCase& c = GetParam();
    const test::TestKeys& keys = test::TestKeys::get();
    const QString trusted = QString::fromLatin1(c.trusted);
    // An empty name clears the fingerprint that startServer stored.
    state.settings.server.sshHostKey = trusted.isEmpty() ? QString() : keys.fingerprint(trusted);
    const QString known = QString::fromLatin1(c.knownHosts);
    if (!known.isEmpty()) {
        // The "hashed" case writes the host key and then hashes the file.
        const QString keyName = known == QStringLiteral("hashed") ? QStringLiteral("host") : known;
        const QList<QByteArray> words = keys.publicKey(keyName).split(' ');
        home.writeKnownHosts("[127.0.0.1]:" + QByteArray::number(server->port()) + ' ' + words.at(0) + ' ' +
                             words.at(1) + '\n');
        if (known == QStringLiteral("hashed")) {
            // ssh-keygen -H rewrites the file with hashed host names. The next check proves the
            // plain address is gone, so a match can only come from the hash.
            ASSERT_FALSE(test::commandOutput(QStringLiteral("ssh-keygen"),
                                             {QStringLiteral("-H"), QStringLiteral("-f"), home.knownHosts()})
                             .isNull());
            ASSERT_FALSE(test::readFile(home.knownHosts()).contains("127.0.0.1"));
        }
    }

    EXPECT_EQ(upload("picture"), c.accepted) << log().toStdString();
    EXPECT_EQ(QFile::exists(server->stored(QStringLiteral("kamera.jpg"))), c.accepted);
    const QString hostFingerprint = keys.fingerprint(QStringLiteral("host"));
    const QString logged = QString::fromLatin1(c.logged)
                               .replace(QStringLiteral("%1"), hostFingerprint)
                               .replace(QStringLiteral("%2"), keys.fingerprint(QStringLiteral("otherhost")));
    EXPECT_TRUE(log().contains(logged)) << log().toStdString();
    // Only a key that is neither trusted nor known is handed back for the user to accept; a
    // changed key is refused without one.
    const std::optional<RefusedIdentity> refused = connection.takeRefusedIdentity();
    const bool isUnknown = trusted.isEmpty() && known.isEmpty();
    EXPECT_EQ(refused.has_value(), isUnknown);
    if (refused) {
        EXPECT_EQ(refused->fingerprint, hostFingerprint);
    }
    if (!c.accepted) {
        // The log-in never started: sshd saw the connection close before any user asked to log in.
        EXPECT_FALSE(server->log().contains(QStringLiteral("user ")) ||
                     server->log().contains(QStringLiteral("Accepted")))
            << server->log().toStdString();
    }
}

// In the two Changed cases the stored or known key is otherhost's while the server offers host's,
// hence "expected %2, offered %1".
INSTANTIATE_TEST_SUITE_P(
    Keys, SftpHostKeyTest,
    testing::Values(HostKeyCase{"Unknown", "", "", false,
                                "Could not connect to the server (The server's host key is not known: %1)"},
                    HostKeyCase{"Trusted", "host", "", true, "Connected to the server"},
                    HostKeyCase{"TrustedOverAnotherKnownOne", "host", "otherhost", true, "Connected to the server"},
                    HostKeyCase{"Known", "", "host", true, "Connected to the server"},
                    HostKeyCase{"KnownHashed", "", "hashed", true, "Connected to the server"},
                    HostKeyCase{"ChangedFromTheTrustedOne", "otherhost", "", false,
                                "Could not connect to the server (The server's host key has changed, so this may not "
                                "be your server; nothing "
                                "was sent (expected %2, offered %1))"},
                    HostKeyCase{"ChangedFromTheKnownOne", "", "otherhost", false,
                                "Could not connect to the server (The server's host key has changed, so this may not "
                                "be your server; nothing "
                                "was sent (expected %2, offered %1))"}),
    [](const testing::TestParamInfo<HostKeyCase>& c) { return c.param.name; });

struct LogInCase {
    const char* name;
    const char* keyFile; // a TestKeys name, or ""
    bool passphrase;     // the key's right passphrase
    bool password;       // the user's right password (root only)
    bool interactive;    // the server checks passwords by keyboard-interactive
    bool accepted;
    const char* logged;
};

void PrintTo(const LogInCase& c, std::ostream* out) {
    *out << c.name;
}

class SftpLogInTest : public SftpTest, public testing::WithParamInterface<LogInCase> {
protected:
    // Restarts the server with the case's password check. Either skip leaves the test before its
    // body runs.
    void SetUp() override {
        const LogInCase& c = GetParam();
        startServer({QStringLiteral("host"), c.interactive ? test::SshServer::PasswordCheck::KeyboardInteractive
                                                           : test::SshServer::PasswordCheck::Password});
        // startServer's GTEST_SKIP returned only from startServer, so the skip is checked here.
        if (IsSkipped()) {
            return;
        }
        // A case without a key file logs in by password, which needs a server that takes
        // passwords.
        if (QString::fromLatin1(c.keyFile).isEmpty() && !server->takesPasswords()) {
            GTEST_SKIP() << "password log-ins need the test user, which only root can make";
        }
    }
};

TEST_P(SftpLogInTest, EachMethodLogsInAndARefusalNamesTheOfferedOnes) {
    const LogInCase& c = GetParam();
    const QString keyFile = QString::fromLatin1(c.keyFile);
    // A case with no key name clears the key file that startServer may have set.
    state.settings.server.sshKeyFile = keyFile.isEmpty() ? QString() : test::TestKeys::get().path(keyFile);
    // Every case gets a passphrase and a password, right or wrong according to its flags. A key
    // case then clears the password, so that only the key is tried.
    state.settings.server.keyPassphrase =
        c.passphrase ? QString::fromLatin1(test::TestKeys::Passphrase) : QStringLiteral("wrong passphrase");
    state.settings.server.password = c.password ? server->password() : QStringLiteral("wrong password");
    if (!keyFile.isEmpty()) {
        state.settings.server.password.clear();
    }
    EXPECT_EQ(upload("picture"), c.accepted) << log().toStdString();
    EXPECT_TRUE(log().contains(QString::fromLatin1(c.logged))) << log().toStdString();
}

// WrongPassword's expected text lists the methods the server offers. WrongPassphrase's text is
// only a prefix, since the log goes on with the key file's path.
INSTANTIATE_TEST_SUITE_P(
    Methods, SftpLogInTest,
    testing::Values(LogInCase{"Password", "", false, true, false, true, "Connected to the server"},
                    LogInCase{"KeyboardInteractive", "", false, true, true, true, "Connected to the server"},
                    LogInCase{"Ed25519Key", "ed25519", false, false, false, true, "Connected to the server"},
                    LogInCase{"EcdsaKey", "ecdsa", false, false, false, true, "Connected to the server"},
                    LogInCase{"RsaKey", "rsa", false, false, false, true, "Connected to the server"},
                    LogInCase{"KeyWithPassphrase", "passphrase", true, false, false, true, "Connected to the server"},
                    LogInCase{"WrongPassword", "", false, false, false, false,
                              "The server refused the log-in (the server accepts: publickey, password)"},
                    LogInCase{"WrongPassphrase", "passphrase", false, false, false, false,
                              "Could not connect to the server (the key file's passphrase is wrong"}),
    [](const testing::TestParamInfo<LogInCase>& c) { return c.param.name; });

// The TCP connections of this process to `port` on the loopback address: its sockets (in
// /proc/self/fd) whose peer in /proc/net/tcp is that port.
int connectionsTo(quint16 port) {
    // Inodes of the /proc/net/tcp entries whose remote port is the given one. The table lists the
    // sockets of every process, so they are matched below against this process's own descriptors.
    QSet<QByteArray> inodes;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        // -1 when the table cannot be read, which no expectation of 0 accepts.
        return -1;
    }
    // mid(1) drops the header line. simplified() squeezes the column padding, so split(' ') gives
    // field 2 as the remote address "ADDR:PORT" in hex and field 9 as the inode; for example,
    // "0100007F:0016" is port 0x16, which is 22.
    for (const QByteArray& line : table.readAll().split('\n').mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // More than nine fields are required, which skips the empty last line.
        if (fields.size() > 9 && fields.at(2).split(':').value(1).toUInt(nullptr, 16) == port) {
            inodes.insert(fields.at(9));
        }
    }
    int count = 0;
    // QDir::System is needed to list descriptor entries whose link target, such as socket:[inode],
    // is no file.
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System)) {
        // Falls back to QFile::symLinkTarget when the QFileInfo gives no target.
        const QString target = fd.symLinkTarget().isEmpty() ? QFile::symLinkTarget(fd.filePath()) : fd.symLinkTarget();
        const QString name = QFileInfo(target).fileName();
        // A socket's target reads like "socket:[12345]": mid(8) drops "socket:[" and chopped(1)
        // drops "]", which leaves the inode 12345.
        if (name.startsWith(QStringLiteral("socket:[")) && inodes.contains(name.mid(8).chopped(1).toLatin1())) {
            ++count;
        }
    }
    return count;
}

// A refused log-in closes its connection at once, on both sides: however many cycles fail, the server
// keeps none of them, so its limit of connections not yet logged in never fills and each failure keeps
// its true reason.
TEST_F(SftpTest, FailedLogInsLeaveNoConnectionOpen) {
    const struct {
        const char* name;
        std::function<void()> spoil;
        const char* reason;
    } cases[] = {
        {"changed host key",
         [this] { state.settings.server.sshHostKey = test::TestKeys::get().fingerprint(QStringLiteral("otherhost")); },
         "The server's host key has changed"},
        {"wrong password", [this] { state.settings.server.password = QStringLiteral("wrong password"); },
         "the server accepts: publickey, password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset(); // (it holds the test user while it lives)
        // Each case gets a fresh server, so connections left over from the previous case cannot
        // count against it.
        startServer({QStringLiteral("host"), test::SshServer::PasswordCheck::Password, 5});
        if (IsSkipped()) {
            return;
        }
        if (!server->takesPasswords() && QByteArray(c.name) == "wrong password") {
            continue; // password log-ins need the test user, which only root can make
        }
        // With no key file the log-in uses the password, which the wrong-password case spoils; the
        // changed-key case fails before any log-in.
        state.settings.server.sshKeyFile.clear();
        c.spoil();
        feedback.log.clear();
        // Twenty cycles, each checked to leave no socket of this process open to the server.
        for (int cycle = 0; cycle < 20; ++cycle) {
            EXPECT_FALSE(upload("picture"));
            EXPECT_EQ(connectionsTo(server->port()), 0) << "after cycle " << cycle + 1;
        }
        const QStringList failures = feedback.logTexts().filter(QStringLiteral("Upload failed"));
        EXPECT_EQ(failures.size(), 20);
        // Every log line must carry the case's reason, so no later cycle failed for some other
        // cause.
        EXPECT_EQ(feedback.logTexts().filter(QString::fromUtf8(c.reason)).size(), feedback.logTexts().size())
            << log().toStdString();
        // The server's per-connection processes may end a little after the client closes, so this
        // waits for them to reach none rather than checking once.
        EXPECT_TRUE(test::processEventsUntil([&] { return server->sessionProcesses() == 0; }))
            << server->sessionProcesses() << " sshd processes keep connections";
    }
}

// Only a regular file of a key's size is read as the key file, without ever blocking on it, and a key
// that cannot be used says why.
TEST_F(SftpTest, AKeyFileThatCannotBeUsedSaysWhy) {
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // Opening a FIFO to read would block until a writer came.
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const QString large = dir.filePath(QStringLiteral("large"));
    // 100 KiB, far more than any key.
    test::writeFile(large, QByteArray(qsizetype(100) * 1024, 'k'));
    const QString text = dir.filePath(QStringLiteral("text"));
    test::writeFile(text, "no key here\n");
    const QString unreadable = dir.filePath(QStringLiteral("unreadable"));
    // A valid ed25519 key with all permissions removed, so only the read fails.
    test::writeFile(unreadable, test::readFile(test::TestKeys::get().path(QStringLiteral("ed25519"))));
    ::chmod(unreadable.toUtf8().constData(), 0);
    const QString encrypted = test::TestKeys::get().path(QStringLiteral("passphrase"));
    const struct {
        QString keyFile;
        QString passphrase;
        QString reason;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing")), {}, QStringLiteral("the key file does not exist")},
        {fifo, {}, QStringLiteral("the key file is not a regular file")},
        {QStringLiteral("/dev/zero"), {}, QStringLiteral("the key file is not a regular file")},
        {dir.path(), {}, QStringLiteral("the key file is not a regular file")},
        {large, {}, QStringLiteral("the key file is far larger than a key")},
        {text, {}, QStringLiteral("the key file holds no private key that can be used")},
        {unreadable, {}, QStringLiteral("the key file cannot be read")},
        {encrypted, {}, QStringLiteral("the key file needs its passphrase, and none is set")},
        {encrypted, QStringLiteral("wrong"), QStringLiteral("the key file's passphrase is wrong")},
    };
    // Without a password only the key file is tried, so each case fails on the key file alone.
    state.settings.server.password.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyFile.toStdString());
        if (c.keyFile == unreadable && ::geteuid() == 0) {
            continue; // root reads it all the same
        }
        state.settings.server.sshKeyFile = c.keyFile;
        state.settings.server.keyPassphrase = c.passphrase;
        feedback.log.clear();
        EXPECT_FALSE(upload("picture"));
        // The reason is followed by ": " and the key file's path.
        EXPECT_TRUE(log().startsWith(QStringLiteral("Could not connect to the server (") + c.reason +
                                     QStringLiteral(": ") + c.keyFile))
            << log().toStdString();
    }
}

TEST_F(SftpTest, AReaderNeverSeesABrokenOrMissingPublicPicture) {
    // Each picture is 200 KB of one byte value: a reader can tell a whole one from a torn one.
    std::atomic<bool> publishing{true};
    std::atomic<int> seen{0};
    std::atomic<int> broken{0};
    const QString publicFile = server->stored(QStringLiteral("kamera.jpg"));
    // Publishes a first picture before the reader starts, so a failed open always counts as
    // broken.
    ASSERT_TRUE(upload(QByteArray(200'000, 'a')));
    std::thread reader([&] {
        while (publishing) {
            QFile file(publicFile);
            if (!file.open(QIODevice::ReadOnly)) {
                ++broken;
                continue;
            }
            const QByteArray contents = file.readAll();
            // A whole picture is exactly 200,000 bytes, all equal to the first. An empty read
            // fails the size check before at(0) is reached.
            if (contents.size() != 200'000 || contents.count(contents.at(0)) != contents.size()) {
                ++broken;
            }
            ++seen;
        }
    });
    for (int i = 0; i < 100; ++i) {
        // Byte values 'b' to 'u' in turn by i % 20, so consecutive pictures differ.
        ASSERT_TRUE(upload(QByteArray(200'000, char('b' + i % 20)))) << log().toStdString();
    }
    publishing = false;
    reader.join();
    EXPECT_EQ(broken, 0);
    // More reads than uploads, so the reader ran alongside the publishing.
    EXPECT_GT(seen, 100);
}

TEST_F(SftpTest, AServerKilledMidTransferLeavesThePreviousPicture) {
    const QByteArray previous = randomBytes(1000, 3);
    ASSERT_TRUE(upload(previous));
    const QString local = dir.filePath(QStringLiteral("large.jpg"));
    // 100 MB leaves time to kill the server while the transfer is still running.
    test::writeFile(local, randomBytes(100'000'000, 4));
    UploadJob job = uploadJob(state.settings, local, QStringLiteral("jpg"));
    bool finished = false;
    bool succeeded = true;
    // succeeded starts true, so only a reported failure passes the check below.
    QObject::connect(&runner, &UploadRunner::workerFinished, [&](bool ok) {
        finished = true;
        succeeded = ok;
    });
    // Started without waiting, so this thread can watch the temporary file and kill the server.
    runner.start(std::move(job));
    // Processes events while polling, so the runner's signals are delivered.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return QFileInfo(server->stored(QStringLiteral("kamera.part.jpg"))).size() > 0; }));
    server->kill();
    ASSERT_TRUE(test::processEventsUntil([&] { return finished; }));
    EXPECT_FALSE(succeeded);
    EXPECT_TRUE(test::readFile(server->stored(QStringLiteral("kamera.jpg"))) == previous);
}

TEST_F(SftpTest, TheSessionIsKeptAndOpenedAgainAtTheNextCycleAfterTheServerRestarts) {
    ASSERT_TRUE(upload("one"));
    ASSERT_TRUE(upload("two"));
    // The restart ends the kept session on the server's side. The third upload must still succeed,
    // which is why the log shows two connection lines.
    ASSERT_TRUE(server->restart());
    ASSERT_TRUE(upload("three")) << log().toStdString();
    EXPECT_TRUE(test::readFile(server->stored(QStringLiteral("kamera.jpg"))) == "three");
    EXPECT_EQ(log().count(QStringLiteral("Connected to the server")), 2) << log().toStdString();
}

TEST_F(SftpTest, LoggingOutAfterEachUploadClosesTheSession) {
    state.settings.upload.logOutAfterUpload = true;
    ASSERT_TRUE(upload("one"));
    ASSERT_TRUE(upload("two"));
    // "3 bytes" is the size of "one" and of "two".
    EXPECT_EQ(
        feedback.logTexts(),
        QStringList({QStringLiteral("Connected to the server"), QStringLiteral("Picture uploaded (SFTP, 3 bytes)"),
                     QStringLiteral("Disconnected from the server"), QStringLiteral("Connected to the server"),
                     QStringLiteral("Picture uploaded (SFTP, 3 bytes)"),
                     QStringLiteral("Disconnected from the server")}));
}

TEST_F(SftpTest, AMissingDirectoryFailsTheUploadWithTheReason) {
    state.settings.server.directory = server->uploadFolder() + QStringLiteral("/missing");
    EXPECT_FALSE(upload("picture"));
    // The reason quotes the SFTP server's status text after the path.
    EXPECT_TRUE(log().contains(QStringLiteral("The server refused the directory ") + state.settings.server.directory +
                               QStringLiteral(" (SFTP server: No such file")))
        << log().toStdString();
}

// OpenSSH's server says only "Failure" for a folder in the way and for a full disk; the log says which,
// with the path.
TEST_F(SftpTest, AFolderInTheWayOrAFullDiskIsToldWithThePath) {
    const QString inTheWay = QStringLiteral("a folder on the server has the file's name: ");
    const QString notRenamed = QStringLiteral("the picture could not be given its public name: ");
    // A folder at the temporary name stops the store. A folder at the public name stops the
    // rename, or, with safe publishing off, the store under that name.
    const struct {
        const char* folder; // made in the way
        bool safePublish;
        QString outcome;
    } cases[] = {
        {"kamera.part.jpg", true, inTheWay + server->stored(QStringLiteral("kamera.part.jpg"))},
        {"kamera.jpg", true, notRenamed + inTheWay + server->stored(QStringLiteral("kamera.jpg"))},
        {"kamera.jpg", false, inTheWay + server->stored(QStringLiteral("kamera.jpg"))},
    };
    // Each case makes its folder and removes it afterwards. In no case may a file be left under
    // the temporary name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = server->stored(QString::fromLatin1(c.folder));
        ASSERT_TRUE(QDir().mkdir(folder));
        state.settings.server.safePublish = c.safePublish;
        feedback.log.clear();
        EXPECT_FALSE(upload("picture"));
        EXPECT_EQ(feedback.logTexts().filter(QStringLiteral("Upload failed")),
                  QStringList{QStringLiteral("Upload failed (") + c.outcome + QStringLiteral(")")});
        EXPECT_FALSE(QFileInfo(server->stored(QStringLiteral("kamera.part.jpg"))).isFile());
        ASSERT_TRUE(QDir().rmdir(folder));
    }

    // A full disk: a small file system over the upload folder (root only).
    if (::geteuid() != 0 ||
        test::commandOutput(QStringLiteral("mount"),
                            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                             QStringLiteral("size=64k,mode=0777"), QStringLiteral("tmpfs"), server->uploadFolder()})
            .isNull()) {
        GTEST_SKIP() << "a full disk needs a file system of its own, which only root can mount";
    }
    // umount -l detaches the file system at once, even if a file on it is still open.
    const auto unmount = qScopeGuard([&] {
        test::commandOutput(QStringLiteral("umount"), {QStringLiteral("-l"), server->uploadFolder()});
    });
    state.settings.server.safePublish = true;
    feedback.log.clear();
    // 1 MB cannot fit in 64 KiB, so writing the temporary file fails.
    EXPECT_FALSE(upload(randomBytes(1'000'000, 5)));
    EXPECT_EQ(
        feedback.logTexts().filter(QStringLiteral("Upload failed")),
        QStringList{QStringLiteral("Upload failed (the server could not write the file (a full disk gives this): ") +
                    server->stored(QStringLiteral("kamera.part.jpg")) + QStringLiteral(")")});
}

// A listening socket on the loopback address that nobody accepts: a connection to it is made, and then
// nothing comes. Its port.
quint16 listenSilently(const UniqueFd& silent) {
    // The zeroed port lets the kernel pick a free one, which getsockname then reads back into the
    // same address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(silent.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(silent.get(), 4) != 0 ||
        ::getsockname(silent.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // 0 on any failure, which callers assert against.
        return 0;
    }
    // sin_port is in network byte order.
    return ntohs(address.sin_port);
}

TEST_F(SftpTest, AServerThatNeverSpeaksFailsWithinTheTimeOut) {
    // The UniqueFd holds the socket for the whole test. The kernel completes connections into the
    // backlog of 4 even though nobody accepts them.
    const UniqueFd silent(::socket(AF_INET, SOCK_STREAM, 0));
    const quint16 port = listenSilently(silent);
    ASSERT_NE(port, 0);
    state.settings.server.host = QStringLiteral("127.0.0.1:%1").arg(port);
    // A 1 s time-out replaces the default.
    connection.setTimeoutMs(1000);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(upload("picture"));
    EXPECT_TRUE(log().contains(QStringLiteral("Could not connect to the server (no reply from the server)")))
        << log().toStdString();
    EXPECT_LT(timer.elapsed(), 10000); // one time-out, not the five minutes of the default
}

// The key exchange's wait for a server that never speaks is logged once after 10 s and told, with its
// end, while the step's own time-out runs on.
// (The notice comes after 1 s here; the upload worker's test waits the whole ten seconds.)
TEST_F(SftpTest, AWaitOfMoreThanTenSecondsForTheServerIsLoggedOnceAndTold) {
    const UniqueFd silent(::socket(AF_INET, SOCK_STREAM, 0));
    const quint16 port = listenSilently(silent);
    ASSERT_NE(port, 0);
    state.settings.server.host = QStringLiteral("127.0.0.1:%1").arg(port);
    // The notice comes after 1 s and the time-out after 3 s, so exactly one notice comes before
    // the failure.
    connection.setWaitNoticeAfter(std::chrono::milliseconds(1000));
    connection.setTimeoutMs(3000);
    bool finished = false;
    QObject::connect(&runner, &UploadRunner::workerFinished, [&] { finished = true; });
    test::writeFile(dir.filePath(QStringLiteral("picture.jpg")), "picture");
    runner.start(uploadJob(state.settings, dir.filePath(QStringLiteral("picture.jpg")), QStringLiteral("jpg")));
    // Waits up to 30 s for the worker to finish.
    ASSERT_TRUE(test::processEventsUntil([&] { return finished; }, 30000));
    // Two wait reports: the first names the server and the step, and the second is empty when the
    // wait ends.
    ASSERT_EQ(feedback.waits.size(), 2);
    ASSERT_TRUE(feedback.waits.first());
    EXPECT_EQ(feedback.waits.first()->server, state.settings.server.host);
    EXPECT_EQ(feedback.waits.first()->step, ServerStep::Greeting);
    EXPECT_FALSE(feedback.waits.last());
    // No wait is left pending after the failure.
    EXPECT_FALSE(connection.serverWait());
    // The log gives the wait's start as timeText with ClockSeparator.
    EXPECT_EQ(feedback.logTexts(),
              (QStringList{
                  QStringLiteral("Waiting for %1 to answer (since %2): greeting")
                      .arg(state.settings.server.host, timeText(feedback.waits.first()->since.time(), ClockSeparator)),
                  QStringLiteral("Could not connect to the server (no reply from the server)"),
                  QStringLiteral("Upload failed (no reply from the server)")}));
}

// An SFTP upload, then the settings switch to FTP on a real FTP server. The SFTP server's log must
// then show the old session closed.
TEST_F(SftpTest, SwitchingTheProtocolClosesTheOtherSession) {
    test::RealFtpServer ftp;
    ASSERT_TRUE(ftp.isRunning());
    ASSERT_TRUE(upload("sftp"));
    state.settings.server = {ftp.host(), QStringLiteral("camera"), QStringLiteral("test-only-password"),
                             QStringLiteral("/"), true};
    connection.forgetSession(); // as a Save of the settings does
    ASSERT_TRUE(upload("ftp")) << log().toStdString();
    EXPECT_TRUE(test::readFile(ftp.stored(QStringLiteral("kamera.jpg"))) == "ftp");
    // The close may come after the FTP upload returns, so events are processed until the server
    // logs it.
    EXPECT_TRUE(test::processEventsUntil([&] { return server->log().contains(QStringLiteral("Close session: user")); }))
        << server->log().toStdString();
}

// An SFTP server without an atomic replace: paramiko's (tests/transfer/paramiko_sftp_server.py), whose
// rename refuses an existing target.
TEST(SftpWithoutAtomicReplace, ThePublicPictureIsDeletedJustBeforeEachRename) {
    test::FreshUploadState state;
    QTemporaryDir root;
    QDir(root.path()).mkdir(QStringLiteral("upload"));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The arguments are the served root, the user, the password and the RSA test key. That key is
    // also the host key whose fingerprint is trusted below.
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/transfer/paramiko_sftp_server.py"), root.path(),
                  QStringLiteral("anna"), QStringLiteral("test-only-password"),
                  test::TestKeys::get().path(QStringLiteral("rsa"))});
    // The script's first output line is its port.
    ASSERT_TRUE(server.waitForReadyRead(20000)) << "python3-paramiko is needed (./test.sh installs it)";
    const int port = server.readLine().trimmed().toInt();
    // Stops the server on any exit from the test, including a failed ASSERT.
    const auto stop = qScopeGuard([&] {
        server.kill();
        server.waitForFinished();
    });
    state.settings.server.protocol = qint32(TransferProtocol::Sftp);
    state.settings.server.host = QStringLiteral("127.0.0.1:%1").arg(port);
    state.settings.server.login = QStringLiteral("anna");
    state.settings.server.password = QStringLiteral("test-only-password");
    // A relative directory: the "upload" folder made under the served root.
    state.settings.server.directory = QStringLiteral("upload");
    state.settings.server.safePublish = true;
    state.settings.server.sshHostKey = test::TestKeys::get().fingerprint(QStringLiteral("rsa"));
    QTemporaryDir local;
    test::RecordedFeedback feedback;
    QObject uiContext;
    ServerConnection connection{&uiContext, feedback};
    UploadRunner runner{connection, feedback};
    for (quint32 seed = 20; seed < 23; ++seed) {
        const QByteArray contents = randomBytes(100'000, seed);
        test::writeFile(local.filePath(QStringLiteral("picture.jpg")), contents);
        ASSERT_TRUE(test::uploadAndWait(runner, state.settings, local.filePath(QStringLiteral("picture.jpg")),
                                        QStringLiteral("kamera")))
            << feedback.logTexts().join(QLatin1Char('\n')).toStdString();
        // Each picture replaced the last under the public name, though this server's rename will
        // not replace an existing file.
        EXPECT_TRUE(test::readFile(root.filePath(QStringLiteral("upload/kamera.jpg"))) == contents);
        // No temporary file is left, so each rename succeeded.
        EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("upload/kamera.part.jpg"))));
    }
    // All three uploads went through one session.
    EXPECT_EQ(feedback.logTexts().count(QStringLiteral("Connected to the server")), 1);
}

} // namespace
} // namespace skyloupe
