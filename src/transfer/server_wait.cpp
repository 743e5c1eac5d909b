#include "transfer/server_wait.h"

namespace skyloupe {

ServerWaitWatch::ServerWaitWatch(Notice notice) : m_notice(std::move(notice)) {}

ServerWaitWatch::~ServerWaitWatch() {
    std::thread thread;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        thread = std::move(m_thread);
        m_changed.notify_all();
    }
    if (thread.joinable()) {
        thread.join();
    }
}

void ServerWaitWatch::setServer(const QString& server) {
    std::lock_guard lock(m_lock);
    m_server = server;
}

void ServerWaitWatch::setStep(ServerStep step) {
    std::lock_guard lock(m_lock);
    m_step = step;
}

// Progress costs no word to the thread: while it sleeps until a notice is due, it looks again at the
// latest beginning when it wakes. Only a thread with nothing due is woken.
void ServerWaitWatch::waiting() {
    bool told = false;
    {
        std::lock_guard lock(m_lock);
        told = std::exchange(m_told, false);
        m_since = Clock::now();
        m_sinceMs = QDateTime::currentMSecsSinceEpoch();
        m_waiting = true;
        if (!m_thread.joinable() && !m_stopping) {
            m_thread = std::thread([this] { run(); });
        } else if (m_idle) {
            m_changed.notify_all();
        }
    }
    if (told) {
        tellEnd();
    }
}

void ServerWaitWatch::answered() {
    bool told = false;
    {
        std::lock_guard lock(m_lock);
        m_waiting = false;
        told = std::exchange(m_told, false);
    }
    if (told) {
        tellEnd();
    }
}

// (A wait is told with m_noticeLock held from before it is marked told until the notice has run, so
// its end, which takes the lock too, always comes after it.)
void ServerWaitWatch::tellEnd() {
    std::lock_guard notice(m_noticeLock);
    m_notice(std::nullopt);
}

ServerWait ServerWaitWatch::current() const {
    return ServerWait{m_server, m_step, QDateTime::fromMSecsSinceEpoch(m_sinceMs)};
}

void ServerWaitWatch::setNoticeAfter(std::chrono::milliseconds noticeAfter) {
    std::lock_guard lock(m_lock);
    m_noticeAfter = noticeAfter;
    m_changed.notify_all();
}

std::optional<ServerWait> ServerWaitWatch::longWait() const {
    std::lock_guard lock(m_lock);
    if (!m_waiting || Clock::now() - m_since < m_noticeAfter) {
        return std::nullopt;
    }
    return current();
}

void ServerWaitWatch::run() {
    while (true) {
        {
            std::unique_lock lock(m_lock);
            if (m_stopping) {
                return;
            }
            if (!m_waiting || m_told) {
                m_idle = true;
                m_changed.waitAtMost(lock, std::chrono::hours(24),
                                     [this] { return m_stopping || (m_waiting && !m_told); });
                m_idle = false;
                continue;
            }
            if (const Clock::time_point due = m_since + m_noticeAfter; Clock::now() < due) {
                // Until the notice is due, or the wait, its beginning or the delay changes.
                const Clock::time_point since = m_since;
                const std::chrono::milliseconds noticeAfter = m_noticeAfter;
                m_changed.waitAtMost(lock, due - Clock::now(), [&] {
                    return m_stopping || !m_waiting || m_since != since || m_noticeAfter != noticeAfter;
                });
                continue;
            }
        }
        std::lock_guard notice(m_noticeLock);
        std::optional<ServerWait> wait;
        {
            std::lock_guard lock(m_lock);
            if (m_waiting && !m_told && Clock::now() - m_since >= m_noticeAfter) {
                m_told = true;
                wait = current();
            }
        }
        if (wait) {
            m_notice(wait);
        }
    }
}

} // namespace skyloupe
