#pragma once

#include "core/result.h"
#include "cycle/active_schedule.h"
#include "cycle/cycle_status.h"
#include "cycle/dated_copy.h"
#include "cycle/web_checks.h"
#include "imaging/bitmap.h"
#include "transfer/upload_transport.h"
#include "transfer/upload_worker.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimeZone>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace skyloupe {

// Where the cycle puts a frame grabbed into `framePath`, finished, in the format `upload` chooses: a
// JPEG beside the frame file under the same name with ".jpg", or the frame file itself as a BMP.
struct PublishedFrame {
    QString path;
    QString format; // "jpg" or "bmp": the finished file's format, and the extension it is sent with
};
PublishedFrame publishedFrame(const QString& framePath, const UploadSettings& upload);

// Grabs a fresh frame from an open camera; runs on a thread of the cycle's own, away from the user
// interface. Gives the frame, or why none came.
using FrameGrab = std::function<Result<Bitmap>()>;

// How a cycle's own thread ended: the frame not saved, the finishing failed (`problem` says why), or
// the picture finished, with the dated copy's outcome, what keeping the copies' limits removed, and
// the SHA-256 of the finished file when the public picture is checked.
struct CycleEnd {
    enum class Step { FrameNotSaved, FinishingFailed, Finished };
    Step step = Step::Finished;
    QString problem;
    Result<> datedCopy;
    CopiesRemoved removedCopies;
    QByteArray pictureDigest;
    qint64 pictureBytes = 0;
};

// A line of the status label: what happened, and a part at its end (the countdown, "Trying again…")
// that stays in sight when a narrow label shortens the line: the text is shortened at its end.
struct StatusLine {
    QString text;
    QString tail;
    QString whole() const { return text + tail; }
    bool operator==(const StatusLine&) const = default;
};

// What the upload cycle needs from the program around it: the main window, or a service without
// windows. Every call comes on the user-interface thread. The upload worker's steps arrive through
// the UploadFeedback part: log lines, the status text (the countdown label) and the timer switched on.
class CycleHost : public UploadFeedback {
public:
    // Switches the one-second timer off.
    virtual void uploadTimerOff() = 0;
    // Shows or hides the countdown label.
    virtual void setStatusVisible(bool visible) = 0;
    // The caption of the upload switch: the "Run" text while uploading is off, the "Stop" text while on.
    virtual void setSwitchCaption(const QString& caption) = 0;
    // Readies the camera for a cycle's frame (opening it where that is the host's rule) and gives
    // the grab, which holds what it needs and may outlive the camera's closing; a Failure when no
    // frame can come now.
    virtual Result<FrameGrab> cycleFrameGrab() = 0;
    // A cycle's frame could not be saved, for `reason`; nothing was finished, copied or sent.
    virtual void frameNotSaved(const QString& reason) = 0;
    // The cycle's own lines for the status label: the countdown, and what failed until it succeeds.
    virtual void showStatusLine(const StatusLine& line) { showStatus(line.whole()); }
    // Whether the camera gave no picture to the last cycle: from a cycle without a frame until a
    // cycle gets one. `lastFrame` is when the last picture came (invalid when none came yet).
    virtual void showCameraFailed(bool failed, const QDateTime& lastFrame) {
        (void)failed;
        (void)lastFrame;
    }
    // An error while finishing the frame ended the cycle; uploading stays on.
    virtual void showError(const QString& message) = 0;
    // Whether the last upload failed: from a failure until the next success.
    virtual void showLastUploadFailed(bool failed) { (void)failed; }
    // A cycle starts: the log lines from here to cycleReported are its own.
    virtual void cycleStarted() {}
    // A cycle has ended, failed or not; `status` is the record as now written. The cycle's log lines
    // have all been appended.
    virtual void cycleReported(const CycleStatus& status, bool failed) {
        (void)status;
        (void)failed;
    }
};

// How long each part of a cycle may take before the cycle counts as stuck: beyond every time-out of
// the grab and the finishing, and of the transfer's steps (log-in, store, rename, each up to the
// transport's time-out), with time for a slow line to carry the picture (`uploadBytesPerSecond`).
struct StuckLimits {
    std::chrono::milliseconds grab{std::chrono::minutes(2)};
    std::chrono::milliseconds upload{std::chrono::minutes(16)};
    qint64 uploadBytesPerSecond = 4096;
};

// The upload cycle: the switch, the countdown, and each cycle's grab, finishing, dated copy and
// upload worker. Lives on the user-interface thread and needs no window. The wait for a fresh frame,
// the finishing and the files it writes run on a thread of their own, in the designed order, with
// values fixed when the cycle starts; the user-interface thread only starts a cycle and, once its
// picture is finished, starts the upload worker. The countdown holds while a cycle is under way.
class UploadCycle final : public QObject {
    Q_OBJECT
public:
    // `settings` are the settings in force, which the cycle reads on its own thread as each cycle starts
    // and which outlive it.
    UploadCycle(CycleHost& host, UploadTransport& transport, const Settings& settings);
    // Waits for a cycle under way (at most a grab's wait and one finishing).
    ~UploadCycle() override;
    UploadCycle(const UploadCycle&) = delete;
    UploadCycle& operator=(const UploadCycle&) = delete;

    // Whether uploading is switched on. (The designed program read this from the switch's caption,
    // which a change of language or a language file without "Run" and "Stop" made say the opposite.)
    bool isUploadingOn() const { return m_isUploadingOn; }
    // The upload switch (F9): starts when off, stops when on.
    void toggle();
    // The one-second tick: counts down and starts a cycle, or, outside the active hours of the
    // schedule, waits and says until when.
    void tick();
    // One cycle now, whatever the count and the switch: grab, finish, dated copy, and the upload
    // worker started; nothing while one is under way. The count starts again. The host hears of a frame not saved or an
    // error when the cycle ends, which may be after this returns.
    void runCycle();
    // Whether a cycle has been started and has not yet started its worker or failed.
    bool isCycleUnderWay() const { return m_isCycleUnderWay; }
    // Shows the switch's caption for the state in force in the current language: the "Stop" text
    // while uploading is on, the "Run" text while it is off. Called again after a language change.
    void showSwitch();

    // The clock of the dated copies, the date overlay and the status record; tests set their own.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // The time zone of the schedule's hours; tests set their own.
    void setTimeZone(const QTimeZone& zone) {
        m_zone = zone;
        m_schedule.reset();
    }
    UploadRunner& runner() { return m_runner; }

    // The status record as last written. It goes on from the record a former run left.
    const CycleStatus& status() const { return m_status; }
    // Whether a request of the web checks is still under way.
    const WebChecks& webChecks() const { return m_webChecks; }
    // Whether a cycle's grab and finishing, or its upload, has gone on past its limit: a fault no
    // time-out ended, for which a service manager should start the program again.
    bool isStuck() const;
    void setStuckLimits(const StuckLimits& limits) { m_stuckLimits = limits; }

    // The status line for a text the upload worker shows while it works ("Uploading."): while a step
    // has waited long for the server (UploadTransport::serverWait), whom it waits for and since when;
    // while the last upload or grab failed, that failure with "Trying again…" (a new attempt does not
    // hide it); else the worker's text.
    StatusLine progressLine(const QString& workerText) const;

private:
    StatusLine countdownLine() const;
    // "Last upload failed at T: reason." or the camera's "No picture from the camera since T: reason.";
    // empty while nothing failed.
    QString failureText() const;
    // A cycle got no frame, for `reason`.
    void cameraFailed(const QString& reason);
    // Shows the countdown line at once while uploading is on (after a cycle ended).
    void showCountdown();
    // The schedule's state at `now`, worked out again when it may have changed or its settings did.
    const ActiveState& scheduleState(const QDateTime& now);
    void holdForSchedule(const ActiveState& state);
    // A cycle started by the countdown sends nothing when uploading was switched off meanwhile.
    void startCycle(bool byCountdown);
    void cycleEnded(const CycleEnd& end, const PublishedFrame& output);
    void uploadEnded(bool succeeded, const QString& outcome);
    // A cycle ended: the status record is written and the web checks are told, then the host hears
    // of a failure (`tellHost`, which may wait for a person), and last that the cycle is over.
    void endCycle(const Result<>& outcome, const QByteArray& sentDigest, qint64 sentBytes,
                  const std::function<void()>& tellHost = {});
    void writeStatus();
    // Logs a problem of the dated copies, at most once an hour (a full disk would otherwise say so
    // every cycle).
    void logCopyProblem(const QString& problem);

    CycleHost& m_host;
    const UploadTransport& m_transport;
    const Settings& m_settings;
    UploadRunner m_runner;
    bool m_isUploadingOn = false;
    qint32 m_secondsElapsed = 0; // counted since the last cycle
    // The time and reason of the last upload while it failed; empty after a success.
    QString m_lastFailureTime;
    QString m_lastFailureReason;
    // Since when the cycles get no frame from the camera, and why the last one got none; empty
    // after a cycle got one.
    QString m_cameraFailureTime;
    QString m_cameraFailureReason;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    bool m_isCycleUnderWay = false;
    bool m_isCycleByCountdown = false;
    CycleStatus m_status;
    // The uploads under way, oldest first (a worker that logs out may still run when the next one
    // starts): what was sent, when it started and how long it may take.
    struct Upload {
        QByteArray digest; // while the public picture is checked
        qint64 bytes = 0;
        std::chrono::steady_clock::time_point started;
        std::chrono::milliseconds limit;
    };
    std::deque<Upload> m_uploads;
    std::optional<std::chrono::steady_clock::time_point> m_grabStarted; // while a cycle's thread works
    WebChecks m_webChecks;
    QString m_statusProblem;     // why the status record could not be written, once said
    QDateTime m_copyProblemTime; // when a problem of the dated copies was last logged
    StuckLimits m_stuckLimits;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    std::optional<ActiveSchedule> m_schedule;
    ActiveState m_scheduleState;
    QDateTime m_scheduleCheckedAt;
    bool m_isHeld = false; // waiting for the schedule's next active time
    QString m_heldText;    // what the countdown says meanwhile
    // The record of the copies written, the only files the copies' limits remove; used on the cycle's
    // thread only.
    std::shared_ptr<WrittenCopies> m_writtenCopies = std::make_shared<WrittenCopies>();
    // One thread for every cycle's grab, finishing and dated copy, started with the first cycle and
    // kept for the life of the object (a thread for each cycle would leave the memory of each behind
    // in an allocator arena of its own).
    QThreadPool m_cycleThread;
};

} // namespace skyloupe
