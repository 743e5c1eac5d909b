#include "core/program_state.h"

#include "core/languages.h"

namespace skyloupe {

QString AppDir;
QString DataDir;
QString StateDir;
QString TempFramePath;
QString TransferLogPath;

namespace {
Guarded<std::shared_ptr<const LanguageFile>> currentLanguage;
}

std::shared_ptr<const LanguageFile> languageFile() {
    return currentLanguage.get();
}

void setLanguageFile(std::shared_ptr<const LanguageFile> language) {
    currentLanguage.set(std::move(language));
}

QString uiText(const QString& key) {
    const std::shared_ptr<const LanguageFile> language = languageFile();
    return language ? language->uiText(key) : QString();
}

} // namespace skyloupe
