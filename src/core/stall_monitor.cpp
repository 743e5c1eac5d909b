#include "core/stall_monitor.h"

#include "core/atomic_file.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace skyloupe {

namespace {

QString milliseconds(double value) {
    return QString::number(value, 'f', 3);
}

QString milliseconds(std::chrono::microseconds value) {
    return milliseconds(static_cast<double>(value.count()) / 1000.0);
}

// The calling thread's times since it began, from the kernel's schedstat (nanoseconds on a processor
// and waiting for one); none where the kernel does not keep them.
StallMonitor::ThreadTimes threadTimes() {
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QList<QByteArray> fields = file.readAll().split(' ');
    if (fields.size() < 2) {
        return {};
    }
    using std::chrono::nanoseconds;
    return {std::chrono::duration_cast<std::chrono::microseconds>(nanoseconds(fields[0].toLongLong())),
            std::chrono::duration_cast<std::chrono::microseconds>(nanoseconds(fields[1].toLongLong()))};
}

} // namespace

StallMonitor::StallMonitor(QString reportPath) : m_reportPath(std::move(reportPath)) {
    if (m_reportPath.isEmpty()) {
        return;
    }
    m_latenessMs.reserve(1 << 16);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(TickInterval);
    connect(&m_timer, &QTimer::timeout, this, &StallMonitor::tick);
    m_lastTick = std::chrono::steady_clock::now();
    m_threadTimesAtLastTick = threadTimes();
    m_timer.start();
}

StallMonitor::~StallMonitor() {
    m_timer.stop();
    if (!m_reportPath.isEmpty()) {
        try {
            writeFileAtomically(m_reportPath, report().toUtf8(), FilePermissions::Ordinary, FileDurability::Replace);
        } catch (const std::exception& error) {
            qWarning("The stall report was not written: %s", error.what());
        }
    }
}

std::unique_ptr<StallMonitor> StallMonitor::fromEnvironment() {
    const QString path = qEnvironmentVariable("SKYLOUPE_STALL_REPORT");
    return path.isEmpty() ? nullptr : std::make_unique<StallMonitor>(path);
}

void StallMonitor::tick() {
    const auto now = std::chrono::steady_clock::now();
    const auto lateness = std::chrono::duration_cast<std::chrono::microseconds>(now - m_lastTick - TickInterval);
    m_lastTick = now;
    const ThreadTimes times = threadTimes();
    const ThreadTimes since{times.running - m_threadTimesAtLastTick.running,
                            times.waitingForCpu - m_threadTimesAtLastTick.waitingForCpu};
    m_threadTimesAtLastTick = times;
    record(std::max(lateness, std::chrono::microseconds::zero()), QDateTime::currentMSecsSinceEpoch(), since);
}

void StallMonitor::record(std::chrono::microseconds lateness, qint64 endMsecsSinceEpoch, ThreadTimes times) {
    m_latenessMs.push_back(static_cast<float>(lateness.count()) / 1000.0F);
    if (lateness < ListedStall) {
        return;
    }
    ++m_stallCount;
    // (A heap whose top is the least late.)
    const auto laterThan = [](const Stall& a, const Stall& b) { return a.lateness > b.lateness; };
    if (m_stalls.size() == MostListedStalls) {
        if (lateness <= m_stalls.front().lateness) {
            return;
        }
        std::ranges::pop_heap(m_stalls, laterThan);
        m_stalls.pop_back();
    }
    m_stalls.push_back({endMsecsSinceEpoch, lateness, times});
    std::ranges::push_heap(m_stalls, laterThan);
}

QString StallMonitor::report() const {
    std::vector<float> sorted = m_latenessMs;
    std::ranges::sort(sorted);
    const auto percentile = [&sorted](double fraction) {
        if (sorted.empty()) {
            return 0.0;
        }
        const auto index = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(sorted.size() - 1)));
        return static_cast<double>(sorted[index]);
    };
    QString text = QStringLiteral("samples=%1\nmedian_ms=%2\np99_ms=%3\nworst_ms=%4\nstalls=%5\n")
                       .arg(sorted.size())
                       .arg(milliseconds(percentile(0.5)), milliseconds(percentile(0.99)),
                            milliseconds(sorted.empty() ? 0.0 : static_cast<double>(sorted.back())))
                       .arg(m_stallCount);
    std::vector<Stall> stalls = m_stalls;
    std::ranges::sort(stalls, {}, &Stall::endMsecsSinceEpoch);
    for (const Stall& stall : stalls) {
        // The thread was away from its events from the tick before (TickInterval + lateness earlier).
        const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(TickInterval + stall.lateness);
        text += QStringLiteral("stall=%1 %2 %3 %4 %5\n")
                    .arg(stall.endMsecsSinceEpoch - away.count())
                    .arg(stall.endMsecsSinceEpoch)
                    .arg(milliseconds(stall.lateness), milliseconds(stall.times.running),
                         milliseconds(stall.times.waitingForCpu));
    }
    return text;
}

} // namespace skyloupe
