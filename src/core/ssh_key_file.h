#pragma once

#include <QString>

namespace skyloupe {

// Whether the private key in `path` is encrypted with a passphrase: an OpenSSH key whose cipher is
// not "none", or a PEM key marked as encrypted. False for a file that cannot be read, or is no key.
bool privateKeyHasPassphrase(const QString& path);

} // namespace skyloupe
