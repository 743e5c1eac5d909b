#include "transfer/folder_connection.h"

#include "core/atomic_file.h"

#include <QFileInfo>

#include <exception>

#include <unistd.h>

namespace skyloupe {

namespace {

// Why `folder` cannot take pictures; empty when it can.
QString folderProblem(const QString& folder) {
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isAbsolute()) {
        return QStringLiteral("not a full path to a folder");
    }
    if (!info.isDir()) {
        return QStringLiteral("no such folder");
    }
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        return QStringLiteral("the folder takes no files from this user");
    }
    return {};
}

} // namespace

FolderConnection::FolderConnection(QObject* uiContext, UploadFeedback& feedback)
    : UploadTransport(uiContext, feedback) {}

bool FolderConnection::connectToServer(const ServerSettings& server, bool isTest) {
    std::lock_guard lock(m_lock);
    return connectWith(server, isTest);
}

bool FolderConnection::connectWith(const ServerSettings& server, bool isTest, QString* failure) {
    if (const QString problem = folderProblem(server.directory); !problem.isEmpty()) {
        appendLog(uiText(QStringLiteral("ERR_Directory")) + QLatin1Char(' ') + server.directory + inBrackets(problem));
        if (failure) {
            *failure = problem;
        }
        return false;
    }
    appendLog(uiText(isTest ? QStringLiteral("ConnectTest") : QStringLiteral("ConnectOK")));
    setSessionOpen(true);
    return true;
}

void FolderConnection::disconnectFromServer() {
    std::lock_guard lock(m_lock);
    setSessionOpen(false);
    appendLog(uiText(QStringLiteral("Disconnect")));
}

bool FolderConnection::store(const UploadJob& job, QString& outcome, const std::function<void()>& connected) {
    outcome.clear();
    std::lock_guard lock(m_lock);
    // A folder that went (a share unmounted) is found again at the next picture.
    const bool isConnected =
        (isSessionOpen() && folderProblem(job.server.directory).isEmpty()) || connectWith(job.server, false, &outcome);
    connected();
    if (!isConnected) {
        return false;
    }
    const QString publicFile = job.server.directory + QLatin1Char('/') + job.RemoteFileName();
    try {
        // Durable: a share or a machine that goes down never leaves an empty public picture.
        copyFileAtomically(job.localFile, publicFile, FilePermissions::Published, FileDurability::Durable);
    } catch (const std::exception& error) {
        outcome = QString::fromUtf8(error.what());
        return false;
    }
    outcome =
        QStringLiteral("%1, %2 ").arg(publicFile).arg(QFileInfo(publicFile).size()) + uiText(QStringLiteral("Bytes"));
    return true;
}

} // namespace skyloupe
