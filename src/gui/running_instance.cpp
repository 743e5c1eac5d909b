/*
 * Lets a second start of the windowed program ask the one already running on the same settings
 * file to show its window. Both sides derive the socket name from the settings file's absolute
 * path. RunningWindowServer answers each exact request with a fixed reply before calling its show
 * callback, and askRunningWindowToShow sends that request and waits for the reply.
 */
#include "gui/running_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace skyloupe {

namespace {

const QByteArray ShowRequest = QByteArrayLiteral("show\n");
const QByteArray ShownAnswer = QByteArrayLiteral("shown\n");
constexpr int AnswerWaitMs = 3000;

} // namespace

QString runningWindowSocketName(const QString& settingsFile) {
    // The absolute path makes different spellings of one file's path give one socket name.
    const QByteArray key = QFileInfo(settingsFile).absoluteFilePath().toUtf8();
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("skyloupe-uploader-%1.socket").arg(hash));
}

RunningWindowServer::RunningWindowServer(const QString& name, std::function<void()> show)
    : m_server(new QLocalServer(this)), m_show(std::move(show)) {
    // Only the same user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a program that ended without removing it; the caller holds the uploader lock,
    // so no running program listens on it.
    QLocalServer::removeServer(name);
    m_server->listen(name);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // A partial request stays buffered until a later readyRead brings the rest.
                if (peer->bytesAvailable() < ShowRequest.size()) {
                    return;
                }
                // Nothing but the one request is understood; anything else closes the line.
                if (peer->read(ShowRequest.size()) == ShowRequest) {
                    // The answer goes out before show runs, so the asking program stops waiting
                    // sooner.
                    peer->write(ShownAnswer);
                    peer->flush();
                    m_show();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

bool RunningWindowServer::isListening() const {
    return m_server->isListening();
}

bool askRunningWindowToShow(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(AnswerWaitMs)) {
        return false;
    }
    socket.write(ShowRequest);
    if (!socket.waitForBytesWritten(AnswerWaitMs)) {
        return false;
    }
    QByteArray answer;
    // The answer may arrive in pieces; each wait lasts up to 3000 ms, and a timeout leaves a short
    // answer, so false is returned.
    while (answer.size() < ShownAnswer.size() && socket.waitForReadyRead(AnswerWaitMs)) {
        answer += socket.read(ShownAnswer.size() - answer.size());
    }
    return answer == ShownAnswer;
}

} // namespace skyloupe
