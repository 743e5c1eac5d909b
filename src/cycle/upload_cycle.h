#pragma once

#include "ftp/sendimage.h"
#include "ftp/upload_transport.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

namespace skyloupe {

// Where FinishFrame puts a frame grabbed into `framePath`, in the format the FTP settings choose: a
// JPEG beside the frame file under the same name with ".jpg", or the frame file itself as a BMP.
struct PublishedFrame {
    QString path;
    QString format; // "jpg" or "bmp": FinishFrame's format, and the extension the file is sent with
};
PublishedFrame publishedFrame(const QString& framePath);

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
    // Grabs a frame and writes it to `path` as a BMP file; false when no frame could be saved.
    virtual bool grabFrameTo(const QString& path) = 0;
    // A cycle's frame could not be saved; nothing was finished, copied or sent.
    virtual void frameNotSaved() = 0;
    // An error while finishing the frame ended the cycle; uploading stays on.
    virtual void showError(const QString& message) = 0;
    // Whether the last upload failed: from a failure until the next success.
    virtual void showLastUploadFailed(bool failed) { (void)failed; }
};

// The upload cycle: the switch, the countdown, and each cycle's grab, finishing, dated copy and
// upload worker. Lives on the user-interface thread and needs no window.
class UploadCycle final : public QObject {
    Q_OBJECT
public:
    UploadCycle(CycleHost& host, UploadTransport& transport);

    // Whether uploading is switched on. (The designed program read this from the switch's caption,
    // which a change of language or a language file without "Run" and "Stop" made say the opposite.)
    bool isUploadingOn() const { return m_isUploadingOn; }
    // The upload switch (F9): starts when off, stops when on.
    void toggle();
    // The one-second tick.
    void tick();
    // One cycle at once, whatever the count: grab, finish, dated copy, and the upload worker started.
    void runCycle();
    // Shows the switch's caption for the state in force in the current language: the "Stop" text
    // while uploading is on, the "Run" text while it is off. Called again after a language change.
    void showSwitch();

    // The clock of the dated copies and the date overlay; tests set their own.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    UploadRunner& runner() { return m_runner; }

private:
    QString countdownText() const;
    void uploadEnded(bool succeeded, const QString& outcome);

    CycleHost& m_host;
    UploadRunner m_runner;
    bool m_isUploadingOn = false;
    // The time and reason of the last upload while it failed; empty after a success.
    QString m_lastFailureTime;
    QString m_lastFailureReason;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
};

} // namespace skyloupe
