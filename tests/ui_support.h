#pragma once

#include "gui/camera_view.h"
#include "gui/error_box.h"
#include "process_events.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace skyloupe::test {

// Runs `action` on the next modal window as soon as it is shown (a modal exec() is running then).
// The watch ends with `owner`.
inline void whenModalShown(QObject* owner, std::function<void(QWidget*)> action) {
    auto* poll = new QTimer(owner);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, action = std::move(action)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            action(modal);
        }
    });
    poll->start();
}

// Waits until the view's driver has ended its opening (its camera opens away from this thread);
// whether it is open.
inline bool cameraOpened(const CameraView& view) {
    return processEventsUntil([&] { return !view.isOpening(); }, 20000) && view.isDriverOpen();
}

// Collects what the error box would show, for the life of the object.
class RecordedErrors {
public:
    RecordedErrors() {
        setErrorBoxPresenter([this](const QString& text) { messages << text; });
    }
    ~RecordedErrors() { setErrorBoxPresenter({}); }
    QStringList messages;
};

} // namespace skyloupe::test
