/*
 * Sends the service's notices to systemd with sd_notify: readiness with a first status line, later
 * status lines, the stop, and watchdog pings. The watchdog timer starts only in ready and stops in
 * stopping; between the two, each tick pings only while the isAlive callback answers true.
 */
#include "service/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <chrono>

namespace skyloupe {

namespace {

void notify(const QString& message) {
    sd_notify(0, message.toUtf8().constData());
}

// A status is one line of the notification.
QString statusField(const QString& status) {
    QString line = status;
    // sd_notify reads one assignment per line, so a newline inside the status would start a field
    // of its own.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("STATUS=") + line;
}

} // namespace

ServiceNotifier::ServiceNotifier(std::function<bool()> isAlive, QObject* parent)
    : QObject(parent), m_isAlive(std::move(isAlive)) {
    connect(&m_watchdog, &QTimer::timeout, this, &ServiceNotifier::ping);
}

void ServiceNotifier::ready(const QString& status) {
    notify(QStringLiteral("READY=1\n") + statusField(status));
    // The watchdog runs from readiness on, as systemd's does.
    uint64_t periodUs = 0;
    if (sd_watchdog_enabled(0, &periodUs) > 0 && periodUs > 0) {
        using namespace std::chrono;
        // Half the period, at least 1 ms: 30000000 µs gives a 15000 ms interval, while 1500 µs
        // gives 1 ms / 2 = 0 ms, raised to 1 ms so the timer never fires with no pause.
        m_watchdog.setInterval(std::max(milliseconds(1), duration_cast<milliseconds>(microseconds(periodUs)) / 2));
        m_watchdog.start();
    }
}

void ServiceNotifier::status(const QString& status) {
    notify(statusField(status));
}

void ServiceNotifier::stopping() {
    m_watchdog.stop();
    notify(QStringLiteral("STOPPING=1"));
}

void ServiceNotifier::ping() {
    // A false answer skips the ping, and systemd restarts the service once its period passes
    // without one.
    if (m_isAlive()) {
        notify(QStringLiteral("WATCHDOG=1"));
    }
}

} // namespace skyloupe
