#include "core/program_state.h"

#include "core/languages.h"
#include "core/ssh_key_file.h"

namespace skyloupe {

ServerSettings CurrentServer;
OverlayTextStyle TextStyle;
OverlayTextStyle DateStyle;
ServerWindowSettings UploadOptions;
ImageWindowSettings ImageOptions;
ProgramWindowSettings ProgramOptions;
WebAddresses WebLinks;

QString AppDir;
QString DataDir;
QString StateDir;
QString TempFramePath;
QString TransferLogPath;

qint32 UploadInterval = 0;
qint32 SecondsElapsed = 0;
qint32 ServerWindowHeight = 0;

Guarded<QString> LastUploadTime;
std::atomic<bool> UploadSessionOpen{false};
std::atomic<qint32> SendFailures{0};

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

bool passwordIsNeeded(const ServerSettings& server) {
    return !server.host.isEmpty() && (server.protocol != qint32(TransferProtocol::Sftp) || server.sshKeyFile.isEmpty());
}

bool keyPassphraseIsNeeded(const ServerSettings& server) {
    return !server.host.isEmpty() && server.protocol == qint32(TransferProtocol::Sftp) &&
           !server.sshKeyFile.isEmpty() && privateKeyHasPassphrase(server.sshKeyFile);
}

} // namespace skyloupe
