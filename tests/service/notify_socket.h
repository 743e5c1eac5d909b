#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace skyloupe::test {

// The notification socket systemd gives a service of Type=notify, played by the test: a datagram
// socket whose messages a thread of its own collects at once, as systemd does (a socket left unread
// would make the sender wait once a few messages are queued).
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(),
                    std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
        m_isBound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        timeval wake{0, 50000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
        m_reader = std::thread([this] {
            char buffer[4096];
            while (!m_stopping) {
                const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (size > 0) {
                    const std::lock_guard lock(m_lock);
                    m_messages << QString::fromUtf8(buffer, size);
                }
            }
        });
    }
    ~NotifySocket() {
        m_stopping = true;
        m_reader.join();
        ::close(m_fd);
    }
    bool isBound() const { return m_isBound; }
    // Every message received so far, in order.
    QStringList messages() const {
        const std::lock_guard lock(m_lock);
        return m_messages;
    }
    // Waits until a message holds `text`.
    bool waitFor(const QString& text, int limitMs = 30000) const {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMs) {
            if (!messages().filter(text).isEmpty()) {
                return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

private:
    int m_fd = -1;
    bool m_isBound = false;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_lock;
    QStringList m_messages;
    std::thread m_reader;
};

} // namespace skyloupe::test
