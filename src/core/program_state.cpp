#include "core/program_state.h"

#include "core/languages.h"
#include "core/ssh_key_file.h"

namespace skyloupe {

TFTP FtpSettings;
TStyleText TextStyle;
TStyleText DateStyle;
FtpWindowSettings FtpOptions;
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
qint32 FtpWindowHeight = 0;

Guarded<QString> LastUploadTime;
std::atomic<bool> FtpConnected{false};
std::atomic<qint32> SendFailures{0};

namespace {
Guarded<std::shared_ptr<const TLanguage>> currentLanguage;
}

std::shared_ptr<const TLanguage> LanguageTexts() {
    return currentLanguage.get();
}

void setLanguageTexts(std::shared_ptr<const TLanguage> language) {
    currentLanguage.set(std::move(language));
}

QString GetText(const QString& key) {
    const std::shared_ptr<const TLanguage> language = LanguageTexts();
    return language ? language->GetText(key) : QString();
}

bool passwordIsNeeded(const TFTP& server) {
    return !server.Host.isEmpty() && (server.Protocol != qint32(TransferProtocol::Sftp) || server.SshKeyFile.isEmpty());
}

bool keyPassphraseIsNeeded(const TFTP& server) {
    return !server.Host.isEmpty() && server.Protocol == qint32(TransferProtocol::Sftp) &&
           !server.SshKeyFile.isEmpty() && privateKeyHasPassphrase(server.SshKeyFile);
}

} // namespace skyloupe
