#pragma once

#include "capture/capture_backend.h"
#include "core/password_vault.h"
#include "core/result.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace skyloupe {

// The most network cameras kept: with the test pattern they fill the driver list's indexes.
inline constexpr int MaxNetworkCameras = MaxCaptureDrivers - 1;

// A camera reached over the network, as stored: its unique name and its address, with the user but
// never the password (which is kept as the FTP password is: keyring first).
struct NetworkCamera {
    QString name;
    QUrl address;
};

// An address a network camera can be opened at: http://, https:// or rtsp://, with a host; the
// reason when it is not one.
Result<QUrl> networkCameraAddress(const QString& text);
// A name a network camera can be stored under; the reason when it is not one.
Result<> checkNetworkCameraName(const QString& name);

// The stored network cameras, in the order they were added. Unreadable entries are left out.
std::vector<NetworkCamera> storedNetworkCameras();
// A stored network camera as a capture driver: its stable id follows its name.
CaptureDriver networkCameraDriver(const NetworkCamera& camera);

// A network camera about to be added, its password apart from its address.
struct NewNetworkCamera {
    NetworkCamera camera;
    QString password;
    QString trustedFingerprint; // of an HTTPS camera's own certificate; empty: the authorities
};
// Checks a new network camera: its name (free, too, in any letter case: the settings file does not
// tell case apart; not the test pattern's; not starting with --), its address, its log-in. The user and password given
// here win over those in the address. Writes nothing.
Result<NewNetworkCamera> newNetworkCamera(const QString& name, const QString& address, const QString& user = {},
                                          const QString& password = {});
// Stores a checked network camera (checking its name again: another may have been added since); its
// password goes to the keyring (or, without one, to the settings file, saying why); an empty password
// of a camera with a user is kept as such in the settings file, needing no keyring.
struct NetworkCameraAdded {
    NetworkCamera camera;
    std::optional<PasswordSaved> password; // none when it has no password
};
Result<NetworkCameraAdded> addNetworkCamera(const NewNetworkCamera& camera);
// Forgets a stored network camera (named in any letter case) and its password. The camera is gone
// even when the Failure says that the keyring kept the password. The stored choice of driver stays
// true: the test pattern when the camera was the chosen one, else the chosen camera's new index.
Result<> removeNetworkCamera(const QString& name);

// What opening `driver` needs besides its stored address; a Failure when the keyring does not answer.
Result<NetworkAccess> networkCameraAccess(const CaptureDriver& driver);

} // namespace skyloupe
