#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace skyloupe::test {

// Runs the event loop until `done` holds or `limitMs` pass; answers whether it holds.
template <typename Condition> bool processEventsUntil(Condition done, int limitMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

} // namespace skyloupe::test
