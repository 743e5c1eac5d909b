#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace skyloupe::test {

// A small web site on the FTP server's folder, as a web server on the upload's host is.
class PublicSite {
public:
    explicit PublicSite(const QString& root) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/cycle/public_site_server.py"), root,
                         m_record.filePath(QStringLiteral("requests"))});
        if (m_process.waitForReadyRead(20000)) {
            m_port = m_process.readLine().trimmed().toInt();
        }
    }
    ~PublicSite() {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString address(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    // The requests so far: path and query, a tab, the Cache-Control header.
    QStringList requests() const {
        QFile file(m_record.filePath(QStringLiteral("requests")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }

private:
    QTemporaryDir m_record;
    QProcess m_process;
    int m_port = 0;
};

} // namespace skyloupe::test
