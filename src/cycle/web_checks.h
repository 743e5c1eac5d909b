#pragma once

#include "core/settings.h"
#include "cycle/cycle_status.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

namespace skyloupe {

// How long each request may take, from its start to its end.
struct WebCheckDeadlines {
    int heartbeatMs = 10'000;
    int publicCheckMs = 30'000;
};

// The two requests the cycle makes on the web after a cycle, each at most one per cycle:
// - the public check: after an upload that arrived, the picture's public address ("public address")
//   is fetched past every cache and compared with what was sent; the log says once when visitors get
//   another picture or none, and once when they get the uploaded one again;
// - the heartbeat: a GET to "health address" after an upload that arrived, and to it with "/fail"
//   after a failed cycle, for a monitoring service; its own failures are only logged, once each.
// Both read their address when the cycle ends, so a change applies from the next cycle; a request
// still under way when the next one is due is given up for the newer one, and counts as failed.
// Each request runs on a thread of its own (libcurl) with a deadline for the whole exchange, whatever
// the server sends and however slowly, and reads no more than it needs: the heartbeat only the
// answer's status and headers, the public check at most one byte more than was sent.
class WebChecks final : public QObject {
    Q_OBJECT
public:
    using LogSink = std::function<void(const QString& text)>;
    explicit WebChecks(LogSink log, WebCheckDeadlines deadlines = {}, QObject* parent = nullptr);
    // Gives up the requests under way and waits for their threads (about a second at most).
    ~WebChecks() override;

    // A cycle ended: the upload arrived, with the SHA-256 and the size of the bytes sent, or the
    // cycle failed. `upload` names the public picture's address and the heartbeat's.
    void cycleEnded(const UploadSettings& upload, bool arrived, const QByteArray& sentDigest, qint64 sentBytes);
    PublicCheck publicCheck() const { return m_publicCheck; }
    // Whether a request is under way.
    bool isBusy() const { return m_publicRequest || m_heartbeatRequest; }

signals:
    void publicCheckChanged(PublicCheck check);
    // The last request under way has ended.
    void settled();

private:
    // What a request's thread shares with this object: whether it was given up.
    struct Request {
        std::atomic<bool> isGivenUp{false};
    };

    void checkPublicPicture(const QString& address, const QByteArray& sentDigest, qint64 sentBytes);
    void beat(const QString& address, bool arrived);
    // Lets go of a request under way; its thread ends soon after, and its answer is not heard.
    static void giveUp(std::shared_ptr<Request>& request);
    void requestEnded();
    // Logs the heartbeat's outcome when it changed: failing (`problem`) or answering again (none).
    void heartbeatEnded(const QUrl& address, const QString& problem);
    void setPublicCheck(PublicCheck check, const QString& reason);

    LogSink m_log;
    WebCheckDeadlines m_deadlines;
    QThreadPool m_threads;
    std::shared_ptr<Request> m_publicRequest;
    std::shared_ptr<Request> m_heartbeatRequest;
    PublicCheck m_publicCheck = PublicCheck::Off;
    bool m_heartbeatFailing = false;
};

// The address asked after a failed cycle: `address` with "/fail" added to its path.
QString heartbeatFailAddress(const QString& address);

} // namespace skyloupe
