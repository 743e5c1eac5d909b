/*
 * Runs a helper Python script as a child process that serves a fresh temporary folder to one fixed
 * login, and takes the server's port from the first line the script prints. Tests check isRunning,
 * upload to host(), and read what arrived through stored(); destruction kills the process and
 * waits for it.
 */
#pragma once

#include <QProcess>
#include <QTemporaryDir>

namespace skyloupe::test {

// pyftpdlib on a free loopback port, serving a temporary folder.
class RealFtpServer {
public:
    RealFtpServer() {
        m_process.setProgram(QStringLiteral("/usr/bin/python3")); // Debian's, which has pyftpdlib
        m_process.setArguments({QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/ftp/real_ftp_server.py"), m_root.path(),
                                QStringLiteral("camera"), QStringLiteral("test-only-password")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // With no output within 20 seconds, or a first line that is not a number, the port stays 0
        // and isRunning is false.
        if (m_process.waitForReadyRead(20000)) {
            m_port = m_process.readLine().trimmed().toInt();
        }
    }
    ~RealFtpServer() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool isRunning() const { return m_port > 0; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString stored(const QString& name) const { return m_root.filePath(name); }

private:
    QTemporaryDir m_root;
    QProcess m_process;
    int m_port = 0;
};

} // namespace skyloupe::test
