#include "capture/network_cameras.h"

#include "capture/device_settings.h"
#include "core/certificate_fingerprint.h"
#include "core/settings_store.h"
#include "core/settings_table.h"

#include <algorithm>

namespace skyloupe {

namespace {

// The cameras are the values of one key: each value's name is a camera's, its text the address.
// New values go after the others, so the file keeps the order they were added in.
QString networkCamerasKey() {
    return SettingsStore::ProgramKey + QStringLiteral("\\Network cameras");
}
const QString NetworkIdPrefix = QStringLiteral("network:");
// In the camera's own settings sub-key.
const QString PasswordValue = QStringLiteral("password");
const QString CertificateValue = QStringLiteral("certificate");
constexpr int MaxNameLength = 60;

QString keyringEntryFor(const QString& name) {
    return QStringLiteral("camera-password ") + name;
}

QString cameraName(const CaptureDriver& driver) {
    return driver.stableId.mid(NetworkIdPrefix.size());
}

// The stored camera named `name` in any letter case, as the settings file compares names.
std::optional<NetworkCamera> storedCamera(const QString& name) {
    for (NetworkCamera& camera : storedNetworkCameras()) {
        if (camera.name.compare(name, Qt::CaseInsensitive) == 0) {
            return std::move(camera);
        }
    }
    return std::nullopt;
}

Result<> nameIsFree(const QString& name) {
    // (Names stored before these rules still load, so that they can be removed.)
    if (name.compare(testPatternDriver().name, Qt::CaseInsensitive) == 0) {
        return Failure{QStringLiteral("\"%1\" is the built-in test pattern's name").arg(name)};
    }
    if (name.startsWith(QLatin1String("--"))) {
        return Failure{QStringLiteral("a camera's name may not start with -- (it would read as an option)")};
    }
    const std::vector<NetworkCamera> cameras = storedNetworkCameras();
    for (const NetworkCamera& camera : cameras) {
        if (camera.name.compare(name, Qt::CaseInsensitive) == 0) {
            return Failure{QStringLiteral("there is a network camera named \"%1\" already").arg(camera.name)};
        }
    }
    if (int(cameras.size()) >= MaxNetworkCameras) {
        return Failure{
            QStringLiteral("there are %1 network cameras already, the most there can be").arg(MaxNetworkCameras)};
    }
    return {};
}

} // namespace

Result<QUrl> networkCameraAddress(const QString& text) {
    const QUrl address(text.trimmed(), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("rtsp"))) {
        return Failure{QStringLiteral("the address must start with http://, https:// or rtsp://")};
    }
    if (address.host().isEmpty()) {
        return Failure{QStringLiteral("the address names no host")};
    }
    if (address.port() == 0) {
        return Failure{QStringLiteral("the address names port 0")};
    }
    return address;
}

Result<> checkNetworkCameraName(const QString& name) {
    if (name.trimmed().isEmpty()) {
        return Failure{QStringLiteral("a network camera needs a name")};
    }
    if (name != name.trimmed() || name.size() > MaxNameLength) {
        return Failure{
            QStringLiteral("a camera's name has at most %1 characters and no blanks at its ends").arg(MaxNameLength)};
    }
    if (std::any_of(name.begin(), name.end(),
                    [](QChar ch) { return ch == QLatin1Char('\\') || ch == QLatin1Char('"') || !ch.isPrint(); })) {
        return Failure{QStringLiteral("a camera's name may not hold \\, \" or control characters")};
    }
    return {};
}

std::vector<NetworkCamera> storedNetworkCameras() {
    std::vector<NetworkCamera> cameras;
    SettingsStore store;
    if (!store.openKey(networkCamerasKey(), false)) {
        return cameras;
    }
    for (const QString& name : store.valueNames()) {
        try {
            const Result<QUrl> address = networkCameraAddress(store.readString(name));
            if (address && checkNetworkCameraName(name) && int(cameras.size()) < MaxNetworkCameras) {
                cameras.push_back({name, *address});
            }
        } catch (const StoreError&) {
            // not text: not a camera this program stored
        }
    }
    return cameras;
}

CaptureDriver networkCameraDriver(const NetworkCamera& camera) {
    CaptureDriver driver;
    driver.name = camera.name;
    driver.version = QLatin1Char('(') + camera.address.toDisplayString(QUrl::RemovePassword) + QLatin1Char(')');
    driver.stableId = NetworkIdPrefix + camera.name;
    driver.address = camera.address;
    return driver;
}

Result<NewNetworkCamera> newNetworkCamera(const QString& name, const QString& addressText, const QString& user,
                                          const QString& password) {
    if (Result<> named = checkNetworkCameraName(name); !named) {
        return Failure{named.reason()};
    }
    Result<QUrl> checked = networkCameraAddress(addressText);
    if (!checked) {
        return Failure{checked.reason()};
    }
    QUrl address = *checked;
    const QString secret = password.isEmpty() ? address.password() : password;
    if (!user.isEmpty()) {
        address.setUserName(user);
    }
    address.setPassword({});
    if (!secret.isEmpty() && address.userName().isEmpty()) {
        return Failure{QStringLiteral("a password needs a user")};
    }
    if (Result<> free = nameIsFree(name); !free) {
        return Failure{free.reason()};
    }
    return NewNetworkCamera{{name, address}, secret, {}};
}

Result<NetworkCameraAdded> addNetworkCamera(const NewNetworkCamera& camera) {
    const QString& name = camera.camera.name;
    if (Result<> free = nameIsFree(name); !free) {
        return Failure{free.reason()};
    }
    NetworkCameraAdded added{camera.camera, std::nullopt};
    try {
        SettingsStore cameraStore;
        cameraStore.openKey(deviceSettingsKey(NetworkIdPrefix + name), true);
        // Whatever an earlier camera of that name left behind goes with it; a password that the
        // keyring keeps from it would log in to the new camera's address.
        if (Result<> forgotten = forgetEntrySecret(cameraStore, keyringEntryFor(name), PasswordValue); !forgotten) {
            return Failure{QStringLiteral("an earlier camera's password under this name could not be removed (%1)")
                               .arg(forgotten.reason())};
        }
        if (camera.trustedFingerprint.isEmpty()) {
            cameraStore.deleteValue(CertificateValue);
        } else {
            cameraStore.writeString(CertificateValue, normalisedFingerprint(camera.trustedFingerprint));
        }
        if (!camera.password.isEmpty()) {
            added.password = saveEntrySecret(cameraStore, keyringEntryFor(name), PasswordValue, camera.password);
        } else if (!camera.camera.address.userName().isEmpty()) {
            // A user without a password (many cameras ship so): an empty password is no secret and
            // is kept as one, so that reading it needs no keyring.
            cameraStore.writeString(PasswordValue, QString());
        }
        SettingsStore store;
        store.openKey(networkCamerasKey(), true);
        store.writeString(name, camera.camera.address.toString(QUrl::FullyEncoded));
    } catch (const StoreError& error) {
        return Failure{QString::fromUtf8(error.what())};
    }
    return added;
}

namespace {

// Keeps the stored choice of driver true after the camera `removed` went: `before` is the list of
// cameras it was in.
void followRemovedCamera(const NetworkCamera& removed, const std::vector<NetworkCamera>& before) {
    SettingsStore store;
    if (!store.openKey(SettingsStore::ProgramKey, false) || !store.valueExists(DriverIdValueName) ||
        !store.valueExists(DriverValueName)) {
        return;
    }
    const QString chosen = store.readString(DriverIdValueName);
    if (chosen == networkCameraDriver(removed).stableId) {
        // The chosen camera is gone: the test pattern takes its place, never another camera, whose
        // picture the user did not choose to publish.
        storeDriverChoice(store, 0, testPatternDriver().stableId);
        return;
    }
    // A camera added after the removed one is listed one index higher than before.
    const auto position = [&](const QString& stableId) {
        return std::find_if(before.begin(), before.end(), [&](const NetworkCamera& camera) {
            return networkCameraDriver(camera).stableId == stableId;
        });
    };
    const auto kept = position(chosen);
    const qint32 index = store.readInteger(DriverValueName);
    if (kept != before.end() && kept > position(networkCameraDriver(removed).stableId) && index > 1) {
        storeDriverChoice(store, index - 1, chosen);
    }
}

} // namespace

Result<> removeNetworkCamera(const QString& name) {
    const std::vector<NetworkCamera> before = storedNetworkCameras();
    const std::optional<NetworkCamera> camera = storedCamera(name);
    if (!camera) {
        return Failure{QStringLiteral("there is no network camera named \"%1\"").arg(name)};
    }
    try {
        SettingsStore store;
        store.openKey(networkCamerasKey(), false);
        store.deleteValue(camera->name);
        followRemovedCamera(*camera, before);
        SettingsStore cameraStore;
        if (cameraStore.openKey(deviceSettingsKey(NetworkIdPrefix + camera->name), false)) {
            cameraStore.deleteValue(CertificateValue);
            if (Result<> forgotten = forgetEntrySecret(cameraStore, keyringEntryFor(camera->name), PasswordValue);
                !forgotten) {
                return Failure{QStringLiteral("the camera is removed, but the keyring kept its password (%1)")
                                   .arg(forgotten.reason())};
            }
        }
    } catch (const StoreError& error) {
        return Failure{QString::fromUtf8(error.what())};
    }
    return {};
}

Result<NetworkAccess> networkCameraAccess(const CaptureDriver& driver) {
    NetworkAccess access;
    SettingsStore store;
    if (!store.openKey(deviceSettingsKey(driver.stableId), false)) {
        return access;
    }
    try {
        access.trustedFingerprint = normalisedFingerprint(store.readString(CertificateValue));
        if (driver.address.userName().isEmpty()) {
            return access;
        }
        Result<QString> password = readEntrySecret(store, keyringEntryFor(cameraName(driver)), PasswordValue);
        if (!password) {
            return Failure{QStringLiteral("the camera's password could not be read (%1)").arg(password.reason())};
        }
        access.password = *password;
    } catch (const StoreError& error) {
        return Failure{QString::fromUtf8(error.what())};
    }
    return access;
}

} // namespace skyloupe
