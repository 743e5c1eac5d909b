#pragma once

#include "capture/capture_backend.h"
#include "core/result.h"

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <future>
#include <memory>

namespace skyloupe {

// Opens cameras away from the thread that wants them: opening waits for the camera's first frame
// (seconds for a slow camera; a network camera asks the keyring first and waits for its first
// answer), and the window's thread must never wait. Each opening (openCamera) runs on a thread of
// the opener's own; its outcome comes back to the opener's thread, with the session living there.
// The opener's end waits for openings under way and drops their outcomes.
class CameraOpener final : public QObject {
    Q_OBJECT
public:
    using Opened = Result<std::shared_ptr<CaptureSession>>;

    explicit CameraOpener(QObject* parent = nullptr);
    ~CameraOpener() override;
    CameraOpener(const CameraOpener&) = delete;
    CameraOpener& operator=(const CameraOpener&) = delete;

    // Starts opening `driver`; `then` gets the session or why it did not open, on this object's
    // thread, after this returns. The outcome is also given to any thread that waits for it (a
    // cycle's grab on its own thread) through the future returned.
    std::shared_future<Opened> open(const CaptureDriver& driver, std::function<void(Opened)> then);
    // Whether an opening is under way.
    bool isOpening() const { return m_underWay > 0; }

private:
    QThreadPool m_threads;
    int m_underWay = 0;
};

} // namespace skyloupe
