#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace skyloupe {

// What the service tells systemd (a unit of Type=notify) through $NOTIFY_SOCKET: that it is ready,
// its status line after each cycle, that it stops; and, while the unit has a watchdog
// ($WATCHDOG_USEC), a ping at half its period for as long as `isAlive` says the service works. A
// cycle stuck past its time-outs, or an event loop that no longer turns, stops the pings, and systemd
// starts the service again. Without $NOTIFY_SOCKET every call does nothing.
class ServiceNotifier final : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotifier(std::function<bool()> isAlive, QObject* parent = nullptr);

    void ready(const QString& status);
    void status(const QString& status);
    void stopping();

private:
    void ping();

    std::function<bool()> m_isAlive;
    QTimer m_watchdog;
};

} // namespace skyloupe
