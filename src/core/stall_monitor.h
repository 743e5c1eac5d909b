#pragma once

// How long the event loop of a thread leaves a timer waiting, for the benchmarks: a timer on the
// thread ticks every 4 ms, and each tick's lateness (the time since the previous tick less 4 ms, on
// the steady clock) is kept. The worst lateness is the longest the thread was away from its events,
// for the window's thread the longest the window was frozen. Off unless SKYLOUPE_STALL_REPORT names
// a file; the figures are written there when the monitor ends. (Four bytes a tick: about 3.5 MB an
// hour.) Each stall also tells how long the thread ran on a processor and how long it waited for one
// meanwhile (the kernel's schedstat): a thread that was ready but not running was kept away by the
// machine's load, not by its own work.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

namespace skyloupe {

class StallMonitor final : public QObject {
public:
    static constexpr std::chrono::milliseconds TickInterval{4};
    // Lateness from this on is a stall (one frame at 60 Hz); stalls are listed with their times.
    static constexpr std::chrono::milliseconds ListedStall{16};
    static constexpr std::size_t MostListedStalls = 200;

    // Records the ticks of the calling thread's event loop from now on (none while `reportPath` is
    // empty) and writes the report to `reportPath` when it ends.
    explicit StallMonitor(QString reportPath);
    ~StallMonitor() override;
    StallMonitor(const StallMonitor&) = delete;
    StallMonitor& operator=(const StallMonitor&) = delete;

    // The monitor SKYLOUPE_STALL_REPORT asks for, or null.
    static std::unique_ptr<StallMonitor> fromEnvironment();

    // Where a thread's time went between two ticks (none: {}).
    struct ThreadTimes {
        std::chrono::microseconds running;       // on a processor
        std::chrono::microseconds waitingForCpu; // ready, but waiting for a processor
    };

    // One tick that came `lateness` late and ended at `endMsecsSinceEpoch` (wall clock), the thread's
    // time since the tick before being `times`.
    void record(std::chrono::microseconds lateness, qint64 endMsecsSinceEpoch, ThreadTimes times = {});
    // The figures as "name=value" lines: samples, median_ms, p99_ms, worst_ms, stalls (ticks at least
    // ListedStall late), then one line "stall=START END LATENESS RUNNING WAITING" for each of the
    // worst MostListedStalls of them, in the order they came (START, when the thread left its events,
    // and END in milliseconds since the epoch; the rest in milliseconds: RUNNING and WAITING are the
    // thread's times since the tick before).
    QString report() const;

private:
    struct Stall {
        qint64 endMsecsSinceEpoch;
        std::chrono::microseconds lateness;
        ThreadTimes times;
    };

    void tick();

    QString m_reportPath;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_lastTick;
    ThreadTimes m_threadTimesAtLastTick{}; // since the thread began
    std::vector<float> m_latenessMs;
    std::vector<Stall> m_stalls; // a heap with the least late on top, at most MostListedStalls
    std::size_t m_stallCount = 0;
};

} // namespace skyloupe
