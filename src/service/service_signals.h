#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace skyloupe {

// SIGTERM, SIGINT and SIGHUP for the service without windows, turned into Qt signals on the thread
// that made this object. A stop must end the process within StopLimit whatever it is doing: when the
// event loop has not ended the process StopGrace after the request (it may wait on a camera that does
// not start), the files being written are removed and the process ends at once with `stoppedStatus`.
// One object per process; a signal that the program was started to ignore stays ignored.
class ServiceSignals final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds StopLimit{2000};
    static constexpr std::chrono::milliseconds StopGrace{1500};

    explicit ServiceSignals(int stoppedStatus);
    // Puts the former handlers back. Ends the grace of a stop under way: the process is ending.
    ~ServiceSignals() override;
    ServiceSignals(const ServiceSignals&) = delete;
    ServiceSignals& operator=(const ServiceSignals&) = delete;

signals:
    // SIGTERM or SIGINT: end the program (once, however often the signal comes).
    void stopRequested();
    // SIGHUP: read the settings again.
    void reloadRequested();

private:
    void listen();

    int m_stoppedStatus;
    int m_pipe[2] = {-1, -1};
    std::thread m_listener;
    std::mutex m_mutex;
    std::condition_variable m_ending;
    bool m_isEnding = false;
};

} // namespace skyloupe
