#pragma once

#include "core/app_paths.h"
#include "core/languages.h"
#include "core/program_state.h"
#include "process_events.h"
#include "test_support.h"
#include "transfer/ftp_connection.h"
#include "transfer/upload_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

namespace skyloupe::test {

// English interface texts, the settings in force as at program start and the folders of the built
// program, with written files going to a temporary folder, for the life of the object.
class FreshUploadState final {
public:
    FreshUploadState() {
        locateProgramFolders(QFileInfo(QStringLiteral(SKYLOUPE_PROGRAM)).absolutePath());
        setLanguageFile(
            std::make_shared<const LanguageFile>(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/English.ini")));
    }
    ~FreshUploadState() { setLanguageFile(nullptr); }

    // The settings in force for the uploads and cycles of a test.
    Settings settings;

private:
    IsolatedHome m_home;
};

// Records the user-interface steps of uploads, with a marker for each switch of the timer.
class RecordedFeedback final : public UploadFeedback {
public:
    void appendLogLine(const QString& line) override { log << line; }
    void showStatus(const QString& text) override { steps << QStringLiteral("status: ") + text; }
    void uploadTimerOn() override {
        ++timerSwitchedOn;
        steps << QStringLiteral("timer on");
    }
    void serverWaiting(const std::optional<ServerWait>& wait) override { waits << wait; }

    // The log lines without their time stamps.
    QStringList logTexts() const {
        QStringList texts;
        for (const QString& line : log) {
            texts << line.mid(line.indexOf(QStringLiteral("] ")) + 2);
        }
        return texts;
    }

    QStringList log;
    QStringList steps;
    int timerSwitchedOn = 0;
    QList<std::optional<ServerWait>> waits;
};

// Runs one upload through `runner` from start to end, its user-interface steps included; returns
// whether the file arrived.
inline bool uploadAndWait(UploadRunner& runner, const Settings& settings, const QString& file,
                          const QString& baseName) {
    bool finished = false;
    bool succeeded = false;
    const auto watch = QObject::connect(&runner, &UploadRunner::workerFinished, [&](bool ok) {
        finished = true;
        succeeded = ok;
    });
    UploadJob job = uploadJob(settings, file, QStringLiteral("jpg"));
    job.baseName = baseName;
    runner.start(std::move(job));
    const bool ended = processEventsUntil([&] { return finished; });
    QObject::disconnect(watch);
    QCoreApplication::processEvents();
    return ended && succeeded;
}

} // namespace skyloupe::test
