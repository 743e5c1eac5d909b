#pragma once

#include "core/timed_condition.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace skyloupe {

// The step of a connection that waits for the server.
enum class ServerStep {
    Connect,  // the TCP connection
    Greeting, // the FTP greeting, TLS or the SSH key exchange
    LogIn,
    Folder,   // changing to or checking the directory
    Transfer, // storing the picture
    Rename,
    Delete,
    LogOut,
};

// A wait for the server that has lasted longer than ServerWaitWatch::NoticeAfter, and still lasts.
struct ServerWait {
    QString server; // the host as the settings give it ("host", "host:port")
    ServerStep step;
    QDateTime since; // when the server last answered or was asked, local time
};

// The waits of one connection for its server. The thread that talks to the server brackets every
// blocking wait with waiting() and answered() (each answer, each bit of progress, starts a new wait).
// Once a wait has lasted NoticeAfter, the watch's own thread (started by the first wait) calls the
// notice with it; when that wait ends (an answer, a failure, the step's time-out), the thread that
// waited calls the notice with nothing before it goes on. Each wait is told at most once, its end
// always after it, one notice at a time, never with the watch's lock held; a notice may read
// longWait(), which tells the same from any thread at any time. The step's own time-out is not
// touched: the watch only tells.
class ServerWaitWatch final {
public:
    static constexpr std::chrono::milliseconds NoticeAfter{10000};
    using Notice = std::function<void(const std::optional<ServerWait>& wait)>;

    explicit ServerWaitWatch(Notice notice);
    ~ServerWaitWatch();
    ServerWaitWatch(const ServerWaitWatch&) = delete;
    ServerWaitWatch& operator=(const ServerWaitWatch&) = delete;

    // How long a wait lasts before it is told (NoticeAfter), for tests that cannot wait so long.
    void setNoticeAfter(std::chrono::milliseconds noticeAfter);

    // The server and step that the next waits belong to.
    void setServer(const QString& server);
    void setStep(ServerStep step);

    // From the thread that talks to the server: a wait begins now (one under way starts again).
    void waiting();
    // The wait has ended.
    void answered();
    // Brackets one wait; null watch: nothing.
    class Waiting {
    public:
        explicit Waiting(ServerWaitWatch* watch) : m_watch(watch) {
            if (m_watch) {
                m_watch->waiting();
            }
        }
        ~Waiting() {
            if (m_watch) {
                m_watch->answered();
            }
        }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        ServerWaitWatch* m_watch;
    };

    // The wait under way once it has lasted NoticeAfter; nothing otherwise. From any thread.
    std::optional<ServerWait> longWait() const;

private:
    using Clock = std::chrono::steady_clock;
    void run();
    ServerWait current() const; // with m_lock held
    void tellEnd();

    const Notice m_notice;
    mutable std::mutex m_lock; // guards the members from here to m_stopping
    TimedCondition m_changed;
    QString m_server;
    ServerStep m_step = ServerStep::Connect;
    std::chrono::milliseconds m_noticeAfter = NoticeAfter;
    bool m_waiting = false;
    Clock::time_point m_since;
    qint64 m_sinceMs = 0;                // m_since on the wall clock, milliseconds since the epoch
    bool m_told = false;                 // the notice has been given the wait under way, and not yet its end
    bool m_idle = false;                 // the thread waits for a word, with no notice due
    std::atomic<bool> m_stopping{false}; // set once, by the destructor
    std::mutex m_noticeLock;             // held while a notice runs, so that the notices keep their order
    std::thread m_thread;                // joined by the destructor
};

} // namespace skyloupe
