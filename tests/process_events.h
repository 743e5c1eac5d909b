#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace skyloupe::test {

// Runs the event loop until `done` holds or ten seconds pass.
template <typename Condition>
bool processEventsUntil(Condition done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

} // namespace skyloupe::test
