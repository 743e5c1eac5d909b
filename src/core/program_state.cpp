/*
 * Defines the program's folder paths and keeps the current language file behind a mutex.
 * setLanguageFile replaces the shared pointer under the lock, and readers copy it under the same
 * lock, so a replaced file stays alive while any copy is held.
 */
#include "core/program_state.h"

#include "core/languages.h"

#include <QMutex>

namespace skyloupe {

QString AppDir;
QString DataDir;
QString StateDir;
QString TempFramePath;
QString TransferLogPath;

namespace {

// A value that the upload worker and the user-interface thread both use.
template <typename T> class Guarded final {
public:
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

Guarded<std::shared_ptr<const LanguageFile>> currentLanguage;

} // namespace

std::shared_ptr<const LanguageFile> languageFile() {
    return currentLanguage.get();
}

void setLanguageFile(std::shared_ptr<const LanguageFile> language) {
    currentLanguage.set(std::move(language));
}

QString uiText(const QString& key) {
    const std::shared_ptr<const LanguageFile> language = languageFile();
    // When no language file has been set, every key gives empty text.
    return language ? language->uiText(key) : QString();
}

} // namespace skyloupe
