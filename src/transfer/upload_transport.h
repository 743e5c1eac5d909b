#pragma once

#include "core/program_state.h"
#include "core/settings.h"
#include "transfer/server_wait.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace skyloupe {

// The user-interface steps of uploads and connects, always called on the user-interface thread in
// the order the steps happen. The main window and the server settings window implement them.
class UploadFeedback {
public:
    virtual ~UploadFeedback() = default;
    // Appends a line to the transfer log.
    virtual void appendLogLine(const QString& line) = 0;
    // Shows the upload's progress in the main window's status label.
    virtual void showStatus(const QString& text) = 0;
    // Switches the upload timer on.
    virtual void uploadTimerOn() = 0;
    // A step of the connection has waited for the server longer than ServerWaitWatch::NoticeAfter
    // (`wait`: which server, which step, since when; serverWaitText words it), or, with nothing, that
    // wait has ended. Each wait is told once and its end once, in order; the transfer log has had a
    // line about it already. UploadTransport::serverWait() tells the same at any time.
    virtual void serverWaiting(const std::optional<ServerWait>& wait) { Q_UNUSED(wait); }
};

// "Waiting for SERVER to answer (since 12:35:58)", in the current language.
QString serverWaitText(const ServerWait& wait);
// The step's name in the current language ("greeting", "transfer", ...).
QString serverStepText(ServerStep step);

// "[" + date and time + "] " + text: a line of the transfer log, stamped now.
QString logLine(const QString& text);
// " (" + text + ")": why, after a log line's words.
QString inBrackets(const QString& text);

// One picture to publish, fixed on the user-interface thread when the cycle starts its worker. The
// worker and the transport read only this, never the settings holders, which the windows may change
// while a transfer runs: a picture is sent whole with the settings it started with.
struct UploadJob {
    QString localFile;     // the finished picture's full path
    QString extension;     // "jpg" or "bmp", without the dot
    QString baseName;      // the remote name without its extension
    ServerSettings server; // the whole server record: address, log-in, folder, encryption, trusted certificate
    bool logOutAfterUpload = false;

    // baseName + "." + Extension: the name the picture is published under.
    QString RemoteFileName() const { return baseName + QLatin1Char('.') + extension; }
};

// The job for `localFile` with the server and upload settings of `settings`.
UploadJob uploadJob(const Settings& settings, const QString& localFile, const QString& extension);

// A server's certificate or host key that a log-in refused as not trusted: its fingerprint and why.
struct RefusedIdentity {
    QString fingerprint;
    QString problem;
};

// The server a connection last published to, for what it learnt there of how that server replaces
// the public picture: kept while the server's host, user and directory stay the same.
class PublishTarget {
public:
    // Becomes `server`'s; true when that is another server than before.
    bool becomes(const ServerSettings& server);

private:
    QString m_host;
    QString m_login;
    QString m_directory;
};

// A way of publishing pictures on a server, with the road by which its worker threads reach the user
// interface. FtpConnection (FTP and FTPS) is one; another protocol is another implementation.
// Connects, stores and disconnects may come from any thread and never overlap.
class UploadTransport {
public:
    // `uiContext` lives on the user-interface thread; steps posted to it run there, in order.
    UploadTransport(QObject* uiContext, UploadFeedback& feedback);
    virtual ~UploadTransport() = default;
    UploadTransport(const UploadTransport&) = delete;
    UploadTransport& operator=(const UploadTransport&) = delete;

    // Logs in to `server`, logs the outcome ("ConnectTest" instead of "ConnectOK" for a test) and goes
    // to its folder: the session is open. Returns whether it logged in; a failure leaves the session
    // as it was.
    virtual bool connectToServer(const ServerSettings& server, bool isTest) = 0;
    // Logs out and logs "Disconnect": the session is closed.
    virtual void disconnectFromServer() = 0;
    // Connects to `job.server` first unless a session is open, runs `connected`, then publishes
    // `job.localFile` as `job.RemoteFileName()`, all in one hold of the connection: no log-out can come
    // between deciding to use the connection and using it. Returns whether the picture arrived.
    // `outcome` is then the text for the brackets of the upload's log line: the server's reply to
    // the transfer, or what failed.
    virtual bool store(const UploadJob& job, QString& outcome, const std::function<void()>& connected) = 0;
    // Wakes and fails every blocked use of the connection; for the end of the program.
    virtual void abort() { m_aborted = true; }
    // The identity that the latest log-in refused, which the user may then trust by its fingerprint;
    // nothing when the latest log-in refused none. The next log-in forgets it.
    virtual std::optional<RefusedIdentity> takeRefusedIdentity();
    // How long a step may go without progress, for tests that cannot wait five minutes.
    virtual void setTimeoutMs(int timeoutMs) = 0;
    // How long a step waits before the wait is told (ServerWaitWatch::NoticeAfter), for tests.
    virtual void setWaitNoticeAfter(std::chrono::milliseconds noticeAfter) { m_waitWatch.setNoticeAfter(noticeAfter); }
    bool isAborted() const { return m_aborted; }
    // Whether a session is open: from a log-in to a log-out. From any thread.
    virtual bool isSessionOpen() const { return m_sessionOpen; }
    // The next store logs in afresh, whatever session is open: one opened with settings that have
    // changed since carries no other picture.
    virtual void forgetSession() { m_sessionOpen = false; }
    // Counts a failed upload: true at every second failure counted, after which the worker opens the
    // connection afresh. From any thread.
    bool isSecondSendFailure() { return ++m_sendFailures % 2 == 0; }
    // The wait of a step for the server once it has lasted ServerWaitWatch::NoticeAfter, while it
    // lasts; nothing otherwise. From any thread (the user-interface thread never waits on it).
    virtual std::optional<ServerWait> serverWait() const { return m_waitWatch.longWait(); }

    // Adds logLine(text) to the transfer log, on the user-interface thread.
    void appendLog(const QString& text);
    // Hands a user-interface step to the user-interface thread (run at once when called there).
    void post(std::function<void(UploadFeedback&)> step);

protected:
    void setSessionOpen(bool open) { m_sessionOpen = open; }
    // What the log-in under way refused for takeRefusedIdentity (nothing: none). Read without the
    // connection's lock, so it has one of its own.
    void recordRefusal(std::optional<RefusedIdentity> refused);
    // The waits of this transport's client for its server: a long one is logged once and told to
    // UploadFeedback::serverWaiting, as is its end.
    ServerWaitWatch& waitWatch() { return m_waitWatch; }

private:
    bool onUiThread() const;

    std::mutex m_refusedLock;
    std::optional<RefusedIdentity> m_refused;
    QPointer<QObject> m_uiContext;
    UploadFeedback& m_feedback;
    std::atomic<bool> m_aborted{false};
    std::atomic<bool> m_sessionOpen{false};
    std::atomic<unsigned> m_sendFailures{0};
    ServerWaitWatch m_waitWatch; // last: its thread, which uses the members above, ends first
};

} // namespace skyloupe
