#pragma once

#include "core/app_paths.h"
#include "core/languages.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "gui/main_window.h"
#include "gui/program_windows.h"
#include "gui/server_settings_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace skyloupe {

// The settings in force of the program's station.
inline const Settings& inForce() {
    return TheMainWindow->station().settings();
}

// Changes the settings in force as settings read from the file would come, without writing them.
inline void putInForce(const std::function<void(Settings&)>& edit) {
    Settings next = inForce();
    edit(next);
    TheMainWindow->station().adopt(next, Station::Reading::AtStart);
}

// The whole program on the offscreen platform: its folders in a temporary program folder, its
// settings in a temporary home, every error box recorded.
class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(programDir.filePath(QStringLiteral("languages")));
        for (const char* name : {"English", "Polski"}) {
            QFile::copy(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/%1.ini").arg(QString::fromUtf8(name)),
                        programDir.filePath(QStringLiteral("languages/%1.ini").arg(QString::fromUtf8(name))));
        }
        locateProgramFolders(programDir.path());
        setLanguageFile(nullptr);
    }

    void start(const QStringList& arguments = {QStringLiteral("skyloupe-uploader")}) {
        windows.emplace(arguments);
        TheMainWindow->showAtStart();
    }

    // Runs the event loop until the start-up sequence has run.
    void runStartup() {
        QElapsedTimer clock;
        clock.start();
        while (!TheMainWindow->isStartupDone() && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_TRUE(TheMainWindow->isStartupDone());
    }

    // Clicks the server settings window's Save and runs the event loop until the keyring has answered and
    // the Save has ended.
    static void saveFtpWindow() {
        TheServerSettingsWindow->saveButton->click();
        QElapsedTimer clock;
        clock.start();
        while (TheServerSettingsWindow->isSaving() && clock.elapsed() < 15000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_FALSE(TheServerSettingsWindow->isSaving());
    }

    // Runs the program's event loop until the program ends; returns its exit code (99: it did not end).
    int runUntilProgramEnds() {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        return QCoreApplication::exec();
    }

    // Starts the program with English chosen, through its start-up sequence.
    void startInEnglish() {
        storeLanguage(QStringLiteral("English"));
        start();
        runStartup();
    }

    void storeLanguage(const QString& name) {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        store.writeString(QStringLiteral("language"), name);
    }

    test::IsolatedHome home;
    QTemporaryDir programDir;
    test::RecordedErrors errors;
    QObject watches;
    std::optional<ProgramWindows> windows;
};

} // namespace skyloupe
