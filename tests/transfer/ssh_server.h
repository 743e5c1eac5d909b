#pragma once

#include "transfer/tls_servers.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <map>
#include <vector>

#include "core/unique_fd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe::test {

// Runs a command; its standard output, or a null array when it failed.
inline QByteArray commandOutput(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return {};
    }
    QByteArray output = process.readAllStandardOutput();
    return output.isNull() ? QByteArray("") : output;
}

// Host and user keys made by ssh-keygen, once for the test program: host keys "host" and
// "otherhost", user keys "ed25519", "ecdsa", "rsa" and "passphrase" (ed25519 with the passphrase
// TestKeys::Passphrase). Each is FILE and FILE.pub.
class TestKeys final {
public:
    static constexpr const char* Passphrase = "test-only-passphrase";

    static const TestKeys& get() {
        static const TestKeys keys;
        return keys;
    }
    bool isMade() const { return m_made; }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray publicKey(const QString& name) const {
        QFile file(path(name) + QStringLiteral(".pub"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }
    // The key's fingerprint as ssh-keygen -l prints it ("SHA256:..."), read when the keys were made:
    // tests ask for it with their threads running, when nothing should be started.
    QString fingerprint(const QString& name) const { return m_fingerprints.value(name); }

private:
    TestKeys() {
        const std::map<QString, QStringList> made = {
            {QStringLiteral("host"), {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), {}}},
            {QStringLiteral("otherhost"), {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), {}}},
            {QStringLiteral("ed25519"), {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), {}}},
            {QStringLiteral("ecdsa"), {QStringLiteral("-t"), QStringLiteral("ecdsa"), QStringLiteral("-N"), {}}},
            {QStringLiteral("rsa"),
             {QStringLiteral("-t"),
              QStringLiteral("rsa"),
              QStringLiteral("-b"),
              QStringLiteral("2048"),
              QStringLiteral("-N"),
              {}}},
            {QStringLiteral("passphrase"),
             {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString::fromLatin1(Passphrase)}},
        };
        m_made = true;
        for (const auto& [name, arguments] : made) {
            m_made = m_made && !commandOutput(QStringLiteral("ssh-keygen"),
                                              arguments + QStringList{QStringLiteral("-q"), QStringLiteral("-C"), name,
                                                                      QStringLiteral("-f"), path(name)})
                                    .isNull();
            const QList<QByteArray> words =
                commandOutput(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"), path(name)})
                    .split(' ');
            m_fingerprints.insert(name, words.size() > 1 ? QString::fromLatin1(words.at(1)) : QString());
        }
    }

    QTemporaryDir m_dir;
    QMap<QString, QString> m_fingerprints;
    bool m_made = false;
};

// OpenSSH's sshd on a free loopback port with a configuration of its own, serving the test user
// (see user()). Run as root, the user is "skyloupe-sftp-test", made when missing, whose password is
// set afresh for each server and locked again after it; run as anyone else, the user is the
// caller, who can log in with keys only. The folder "upload" is the user's to write in.
class SshServer final {
public:
    enum class PasswordCheck { Password, KeyboardInteractive };

    struct Options {
        QString hostKey = QStringLiteral("host");
        PasswordCheck passwordCheck = PasswordCheck::Password;
        // Connections not logged in yet that sshd keeps before it refuses new ones.
        int maxStartups = 100;
    };

    SshServer() : SshServer(Options{}) {}
    explicit SshServer(Options options) : m_options(std::move(options)) {
        if (!QFile::exists(QStringLiteral("/usr/sbin/sshd"))) {
            m_whyNot = QStringLiteral("sshd is not installed (./test.sh installs openssh-server)");
            return;
        }
        if (!TestKeys::get().isMade()) {
            m_whyNot = QStringLiteral("ssh-keygen could not make the test keys");
            return;
        }
        if (!prepareUser()) {
            return;
        }
        ::chmod(m_root.path().toUtf8().constData(), 0755);
        QDir(m_root.path()).mkdir(QStringLiteral("upload"));
        ::chmod(uploadFolder().toUtf8().constData(), 0777);
        QFile keys(m_root.filePath(QStringLiteral("authorized_keys")));
        keys.open(QIODevice::WriteOnly);
        for (const char* name : {"ed25519", "ecdsa", "rsa", "passphrase"}) {
            keys.write(TestKeys::get().publicKey(QString::fromLatin1(name)) + '\n');
        }
        keys.close();
        ::chmod(keys.fileName().toUtf8().constData(), 0644);
        m_port = freeLoopbackPort();
        start();
    }
    ~SshServer() {
        end(SIGTERM);
        if (m_lockPasswordAfter) {
            commandOutput(QStringLiteral("usermod"), {QStringLiteral("-L"), user()});
        }
        // (The user's lock goes with m_userLock.)
    }

    bool isRunning() const { return m_running; }
    const QString& whyNotRunning() const { return m_whyNot; }
    // Whether the user logs in with a password (only when run as root).
    bool takesPasswords() const { return m_lockPasswordAfter; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }
    const QString& user() const { return m_user; }
    const QString& password() const { return m_password; }
    QString uploadFolder() const { return m_root.filePath(QStringLiteral("upload")); }
    QString stored(const QString& name) const { return uploadFolder() + QLatin1Char('/') + name; }
    // What sshd logged so far.
    QString log() {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }
    // sshd's processes other than the listening one: one or more for each connection it keeps.
    int sessionProcesses() const { return std::max(0, int(descendants().size()) - 1); }
    // Ends sshd and every session it started at once, as a crash or a power cut would.
    void kill() { end(SIGKILL); }
    // Ends sshd and its sessions, as a restart of the server's machine does, and starts it again on
    // the same port with the same keys. The shell that runs sshd starts the new one: a test program
    // whose threads run forks nothing here (ThreadSanitizer does not follow such a fork).
    bool restart() {
        const std::vector<pid_t> before = descendants();
        for (const pid_t pid : before) {
            ::kill(pid, SIGTERM);
        }
        m_running = QTest::qWaitFor(
            [&] {
                const std::vector<pid_t> now = descendants();
                return !now.empty() && now.front() != before.front() && acceptsConnections(m_port);
            },
            10000);
        return m_running;
    }

private:
    // sshd's processes, the listening one first: each session runs in a process group of its own.
    std::vector<pid_t> descendants() const {
        std::vector<pid_t> family{pid_t(m_process.processId())};
        for (std::size_t i = 0; i < family.size(); ++i) {
            for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                const QList<QByteArray> stat = readIfPresent(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"))
                                                   .split(')')
                                                   .value(1)
                                                   .split(' ');
                if (stat.size() > 2 && stat.at(2).toInt() == family[i]) {
                    family.push_back(entry.toInt());
                }
            }
        }
        family.erase(family.begin()); // the shell
        return family;
    }

    // A process may end between listing /proc and reading its entry.
    static QByteArray readIfPresent(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Ends the shell first, so that it starts no other sshd, then sshd and its sessions.
    void end(int signal) {
        if (m_process.state() == QProcess::Running) {
            const std::vector<pid_t> family = descendants();
            ::kill(pid_t(m_process.processId()), SIGKILL);
            for (const pid_t pid : family) {
                ::kill(pid, signal);
            }
            m_process.waitForFinished();
        }
        m_running = false;
    }

    void start() {
        writeConfig();
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("while :; do /usr/sbin/sshd -D -e -f \"$0\"; sleep 0.1; done"), configPath()});
        m_running =
            m_process.waitForStarted(5000) &&
            QTest::qWaitFor([this] { return m_process.state() != QProcess::Running || acceptsConnections(m_port); },
                            10000) &&
            m_process.state() == QProcess::Running;
        if (!m_running) {
            m_whyNot = QStringLiteral("sshd could not start: ") + log().trimmed();
        }
    }

    bool prepareUser() {
        if (::geteuid() != 0) {
            const passwd* self = ::getpwuid(::geteuid());
            m_user = self ? QString::fromLocal8Bit(self->pw_name) : QString();
            return true;
        }
        m_user = QStringLiteral("skyloupe-sftp-test");
        // Test programs that run side by side take the user in turn: each sets a password of its own.
        m_userLock.reset(::open("/run/lock/skyloupe-sftp-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!m_userLock.isOpen() || ::flock(m_userLock.get(), LOCK_EX) != 0) {
            m_whyNot = QStringLiteral("the test user's lock could not be taken");
            return false;
        }
        if (!::getpwnam("skyloupe-sftp-test") &&
            commandOutput(QStringLiteral("useradd"),
                          {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                           QStringLiteral("/nonexistent"), QStringLiteral("--shell"),
                           QStringLiteral("/usr/sbin/nologin"), m_user})
                .isNull()) {
            m_whyNot = QStringLiteral("the test user could not be made");
            return false;
        }
        m_password = QStringLiteral("pw-%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
        if (commandOutput(QStringLiteral("chpasswd"), {}, (m_user + QLatin1Char(':') + m_password).toUtf8()).isNull()) {
            m_whyNot = QStringLiteral("the test user's password could not be set");
            return false;
        }
        commandOutput(QStringLiteral("usermod"), {QStringLiteral("-U"), m_user});
        m_lockPasswordAfter = true;
        QDir().mkpath(QStringLiteral("/run/sshd")); // sshd's privilege separation folder
        return true;
    }

    QString configPath() const { return m_root.filePath(QStringLiteral("sshd_config")); }

    void writeConfig() {
        const bool interactive = m_options.passwordCheck == PasswordCheck::KeyboardInteractive;
        QFile config(configPath());
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile none\n"
                                    "AuthorizedKeysFile %3\nStrictModes no\nAllowUsers %4\n"
                                    "PubkeyAuthentication yes\nPasswordAuthentication %5\n"
                                    "KbdInteractiveAuthentication %6\nUsePAM %6\n"
                                    "Subsystem sftp internal-sftp\nForceCommand internal-sftp\n"
                                    "LogLevel VERBOSE\nMaxStartups %7\n")
                         .arg(m_port)
                         .arg(TestKeys::get().path(m_options.hostKey),
                              m_root.filePath(QStringLiteral("authorized_keys")), m_user,
                              interactive ? QStringLiteral("no") : QStringLiteral("yes"),
                              interactive ? QStringLiteral("yes") : QStringLiteral("no"))
                         .arg(m_options.maxStartups)
                         .toUtf8());
    }

    Options m_options;
    UniqueFd m_userLock; // held while the server lives, where it set the test user's password
    QTemporaryDir m_root;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_user;
    QString m_password;
    QString m_log;
    bool m_lockPasswordAfter = false;
    bool m_running = false;
    QString m_whyNot;
};

// $HOME in a temporary folder while the object lives, with ~/.ssh/known_hosts of the given lines.
class TemporaryHome final {
public:
    TemporaryHome() : m_old(qgetenv("HOME")) {
        qputenv("HOME", m_dir.path().toUtf8());
        QDir(m_dir.path()).mkdir(QStringLiteral(".ssh"));
    }
    ~TemporaryHome() { qputenv("HOME", m_old); }
    QString knownHosts() const { return m_dir.filePath(QStringLiteral(".ssh/known_hosts")); }
    void writeKnownHosts(const QByteArray& lines) const {
        QFile file(knownHosts());
        file.open(QIODevice::WriteOnly);
        file.write(lines);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

} // namespace skyloupe::test
