#include "capture/camera_opener.h"

#include "capture/camera_controls.h"

#include <QThread>

#include <exception>

namespace skyloupe {

CameraOpener::CameraOpener(QObject* parent) : QObject(parent) {
    m_threads.setExpiryTimeout(-1);
}

CameraOpener::~CameraOpener() {
    m_threads.waitForDone();
}

std::shared_future<CameraOpener::Opened> CameraOpener::open(const CaptureDriver& driver,
                                                            std::function<void(Opened)> then) {
    ++m_underWay;
    // (One more thread than openings under way: a second camera never waits behind a slow first.)
    m_threads.setMaxThreadCount(std::max(m_threads.maxThreadCount(), m_underWay));
    QThread* home = thread();
    auto outcome = std::make_shared<std::promise<Opened>>();
    std::shared_future<Opened> told = outcome->get_future().share();
    m_threads.start([this, driver, home, outcome, then = std::move(then)]() mutable {
        Opened opened = Failure{QString()};
        try {
            std::shared_ptr<CaptureSession> session = openCamera(driver);
            session->moveToThread(home);
            opened = std::move(session);
        } catch (const std::exception& error) {
            opened = Failure{QString::fromUtf8(error.what())};
        }
        outcome->set_value(opened);
        outcome.reset(); // (here, while `opened` still holds the session: it never ends on this thread)
        // Gone with the opener when it ends first: the session then ends on the opener's thread.
        QMetaObject::invokeMethod(
            this,
            [this, opened = std::move(opened), then = std::move(then)]() mutable {
                --m_underWay;
                then(std::move(opened));
            },
            Qt::QueuedConnection);
    });
    return told;
}

} // namespace skyloupe
