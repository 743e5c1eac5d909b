#include "ftp/server_wait.h"

namespace skyloupe {

ServerWaitWatch::ServerWaitWatch(Notice notice) : m_notice(std::move(notice)) {}

ServerWaitWatch::~ServerWaitWatch() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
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
// latest beginning when it wakes. Only a thread with nothing due, or a wait it has told of, is woken.
void ServerWaitWatch::waiting() {
    std::lock_guard lock(m_lock);
    m_since = Clock::now();
    m_sinceMs = QDateTime::currentMSecsSinceEpoch();
    m_waiting = true;
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { run(); });
    } else if (m_idle || m_told) {
        m_changed.notify_one();
    }
}

void ServerWaitWatch::answered() {
    std::lock_guard lock(m_lock);
    m_waiting = false;
    if (m_told) {
        m_changed.notify_one();
    }
}

ServerWait ServerWaitWatch::current() const {
    return ServerWait{m_server, m_step, QDateTime::fromMSecsSinceEpoch(m_sinceMs)};
}

std::optional<ServerWait> ServerWaitWatch::longWait() const {
    std::lock_guard lock(m_lock);
    if (!m_waiting || Clock::now() - m_since < NoticeAfter) {
        return std::nullopt;
    }
    return current();
}

void ServerWaitWatch::run() {
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        std::optional<std::optional<ServerWait>> notice;
        if (m_told && (!m_waiting || m_since != m_toldSince)) {
            m_told = false;
            notice.emplace(std::nullopt); // the wait told of has ended
        } else if (!m_told && m_waiting && Clock::now() - m_since >= NoticeAfter) {
            m_told = true;
            m_toldSince = m_since;
            notice.emplace(current());
        }
        if (notice) {
            lock.unlock();
            m_notice(*notice);
            lock.lock();
            continue;
        }
        m_idle = !m_waiting || m_told;
        if (m_idle) {
            m_changed.wait(lock);
        } else {
            m_changed.wait_until(lock, m_since + NoticeAfter);
        }
        m_idle = false;
    }
}

} // namespace skyloupe
