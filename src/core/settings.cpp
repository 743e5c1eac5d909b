/*
 * Tells from a server record whether uploads have a destination and which log-in secrets they
 * need.
 */
#include "core/settings.h"

#include "core/ssh_key_file.h"

namespace skyloupe {

bool isServerSetUp(const ServerSettings& server) {
    return server.protocol == qint32(TransferProtocol::Folder) ? !server.directory.trimmed().isEmpty()
                                                               : !server.host.trimmed().isEmpty();
}

bool passwordIsNeeded(const ServerSettings& server) {
    if (server.protocol == qint32(TransferProtocol::Folder)) {
        return false;
    }
    // Any protocol other than a folder needs the password once a host is set, except SFTP with a
    // key file.
    return !server.host.isEmpty() && (server.protocol != qint32(TransferProtocol::Sftp) || server.sshKeyFile.isEmpty());
}

bool keyPassphraseIsNeeded(const ServerSettings& server) {
    // The key file is examined only after the cheaper checks pass.
    return !server.host.isEmpty() && server.protocol == qint32(TransferProtocol::Sftp) &&
           !server.sshKeyFile.isEmpty() && privateKeyHasPassphrase(server.sshKeyFile);
}

} // namespace skyloupe
