#include "core/settings.h"

#include "core/ssh_key_file.h"

namespace skyloupe {

bool passwordIsNeeded(const ServerSettings& server) {
    return !server.host.isEmpty() && (server.protocol != qint32(TransferProtocol::Sftp) || server.sshKeyFile.isEmpty());
}

bool keyPassphraseIsNeeded(const ServerSettings& server) {
    return !server.host.isEmpty() && server.protocol == qint32(TransferProtocol::Sftp) &&
           !server.sshKeyFile.isEmpty() && privateKeyHasPassphrase(server.sshKeyFile);
}

} // namespace skyloupe
