#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <utility>

namespace skyloupe::test {

// pyftpdlib on a free port of a loopback address ("127.0.0.1" or "::1"), serving a temporary folder.
// `tls`, when given, is a certificate, its key and "explicit" or "implicit": see real_ftp_server.py.
class RealFtpServer {
public:
    // `passivePorts`, when given, are the first and last port of passive data connections.
    explicit RealFtpServer(const QString& address = QStringLiteral("127.0.0.1"), const QStringList& tls = {},
                           std::pair<quint16, quint16> passivePorts = {})
        : m_address(address) {
        if (passivePorts.first != 0) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("PASSIVE_PORTS"),
                               QStringLiteral("%1-%2").arg(passivePorts.first).arg(passivePorts.second));
            m_process.setProcessEnvironment(environment);
        }
        m_process.setProgram(QStringLiteral("/usr/bin/python3")); // Debian's, which has pyftpdlib
        m_process.setArguments(QStringList{QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/transfer/real_ftp_server.py"),
                                           m_root.path(), QStringLiteral("camera"),
                                           QStringLiteral("test-only-password"), address} +
                               tls);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (m_process.waitForReadyRead(20000)) {
            m_port = m_process.readLine().trimmed().toInt();
        }
    }
    ~RealFtpServer() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool isRunning() const { return m_port > 0; }
    quint16 port() const { return quint16(m_port); }
    QString host() const {
        return (m_address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
            .arg(m_address)
            .arg(m_port);
    }
    QString stored(const QString& name) const { return m_root.filePath(name); }
    // Ends the server at once, as a crash or a lost network would; safe from any thread.
    void kill() const { ::kill(pid_t(m_process.processId()), SIGKILL); }

private:
    QString m_address;
    QTemporaryDir m_root;
    QProcess m_process;
    int m_port = 0;
};

} // namespace skyloupe::test
