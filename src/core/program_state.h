#pragma once

// What the whole program shares, fixed at start or read-only once set: its folders and files, and the
// language in use. (The settings in force and the counters belong to the station and its parts.)

#include "core/settings.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

namespace skyloupe {

class LanguageFile;

// A value that the upload worker and the user-interface thread both use.
template <typename T> class Guarded final {
public:
    explicit Guarded(T value = T()) : m_value(std::move(value)) {}
    T get() const {
        QMutexLocker lock(&m_mutex);
        return m_value;
    }
    void set(T value) {
        QMutexLocker lock(&m_mutex);
        m_value = std::move(value);
    }

private:
    mutable QMutex m_mutex;
    T m_value;
};

// Folders and files, fixed at start (see app_paths.h).
extern QString AppDir;          // folder of the program file
extern QString DataDir;         // read-only data: languages/, help/
extern QString StateDir;        // files the program writes: frames, transfer log
extern QString TempFramePath;   // StateDir/temp.bmp: each upload frame is grabbed into it
extern QString TransferLogPath; // StateDir/logs.txt: the transfer log

// The current language file. A replaced instance stays alive while anyone (an upload worker) still
// holds it. Safe from any thread.
std::shared_ptr<const LanguageFile> languageFile();
void setLanguageFile(std::shared_ptr<const LanguageFile> language);
// The current language's text for `key`; empty without a language or key.
QString uiText(const QString& key);

} // namespace skyloupe
