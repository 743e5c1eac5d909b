#include "capture/camera_identity.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <map>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace skyloupe {

// What each provider tells of a USB camera (a Logitech C270 in the second port of the controller at
// PCI 0000:00:14.0):
//
// V4L2 (GstV4l2Device, gst-plugins-good): "device.path" /dev/video0, "v4l2.device.bus_info"
// usb-0000:00:14.0-2 (the kernel's: controller, then ports), and from udev "device.bus_path"
// pci-0000:00:14.0-usb-0:2:1.0 (ID_PATH, which adds the configuration and the interface),
// "device.vendor.id" 046d and "device.product.id" 0825. Without udev only the first two.
//
// libcamera (GstLibcameraDevice, Debian's libcamera 0.0.3): no properties at all; the display name is
// the camera's id, which for a USB camera is the controller's firmware node, the ports with the
// configuration and interface, then vendor and product: \_SB_.PCI0.XHC_.RHUB.HS02-2:1.0-046d:0825.
// Later versions add "api.libcamera.*" properties (model, location), but still no id.
//
// PipeWire (GstPipeWireDevice): the node's properties. A node that WirePlumber makes of a V4L2 device
// has "device.api" v4l2, "object.path" v4l2:/dev/video0, "api.v4l2.path" /dev/video0,
// "api.v4l2.cap.bus_info" usb-0000:00:14.0-2, "device.vendor.id" 0x046d and "device.product.id"
// 0x0825. One made through libcamera has "device.api" libcamera, "object.path" libcamera:<id> and
// "api.libcamera.path" <id>, the same id as above. A stream that a program offers has none of these.
//
// So a USB camera is named by what all of them give: its ports ("2", or "2.4" behind a hub), its
// vendor and its product. The controller is left out, since V4L2 names it by its PCI address and
// libcamera by its firmware node; the vendor and product keep two cameras in the same port of two
// controllers apart, unless they are of one model.

namespace {

const QString PortPath = QStringLiteral("[0-9]+(?:\\.[0-9]+)*");

// "046d" or "0x046d" as four lower-case digits; empty for anything else.
QString usbId(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(?:0[xX])?([0-9a-fA-F]{1,4})$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return {};
    }
    return match.captured(1).toLower().rightJustified(4, QLatin1Char('0'));
}

QString usbKey(const QString& ports, const QString& vendor, const QString& product) {
    return QStringLiteral("usb:%1:%2:%3").arg(ports, vendor, product);
}

// The ports in V4L2's bus info: usb-0000:00:14.0-2 gives 2. The controller's name may have dashes
// of its own (usb-xhci-hcd.0.auto-1), the ports never do.
QString portsOfBusInfo(const QString& busInfo) {
    static const QRegularExpression form(QStringLiteral("^usb-.+-(%1)$").arg(PortPath));
    return form.match(busInfo).captured(1);
}

// The ports in udev's ID_PATH: pci-0000:00:14.0-usb-0:2:1.0 gives 2.
QString portsOfBusPath(const QString& busPath) {
    static const QRegularExpression form(
        QStringLiteral("(?:^|-)usb(?:v[0-9])?-[0-9]+:(%1):[0-9]+\\.[0-9]+$").arg(PortPath));
    return form.match(busPath).captured(1);
}

// A USB camera's key from libcamera's id, which ends in -<ports>:<configuration>.<interface>-
// <vendor>:<product>; empty for the id of any other camera.
QString usbKeyOfLibcameraId(const QString& id) {
    static const QRegularExpression form(
        QStringLiteral("^.+-(%1):[0-9]+\\.[0-9]+-([0-9a-fA-F]{4}):([0-9a-fA-F]{4})$").arg(PortPath));
    const QRegularExpressionMatch match = form.match(id);
    if (!match.hasMatch()) {
        return {};
    }
    return usbKey(match.captured(1), match.captured(2).toLower(), match.captured(3).toLower());
}

// What a PipeWire node reads its camera through.
CameraApi pipewireBackend(const std::function<QString(const char*)>& property) {
    const QString api = property("device.api");
    const QString path = property("object.path");
    if (api == QLatin1String("libcamera") || path.startsWith(QLatin1String("libcamera:"))) {
        return CameraApi::Libcamera;
    }
    if (api == QLatin1String("v4l2") || path.startsWith(QLatin1String("v4l2:"))) {
        return CameraApi::V4l2;
    }
    return CameraApi::Other;
}

QString firstOf(const std::function<QString(const char*)>& property, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (QString value = property(name); !value.isEmpty()) {
            return value;
        }
    }
    return {};
}

// A device's V4L2 node, whichever provider names it.
QString v4l2Node(const std::function<QString(const char*)>& property) {
    if (QString node = property("api.v4l2.path"); !node.isEmpty()) {
        return node;
    }
    if (property("device.api") == QLatin1String("v4l2")) {
        if (QString node = property("device.path"); !node.isEmpty()) {
            return node;
        }
    }
    const QString path = property("object.path");
    return path.startsWith(QLatin1String("v4l2:")) ? path.mid(5) : QString();
}

} // namespace

CameraApi cameraApiOfType(const QString& typeName) {
    if (typeName == QLatin1String("GstV4l2Device")) {
        return CameraApi::V4l2;
    }
    if (typeName == QLatin1String("GstLibcameraDevice")) {
        return CameraApi::Libcamera;
    }
    if (typeName == QLatin1String("GstPipeWireDevice")) {
        return CameraApi::PipeWire;
    }
    return CameraApi::Other;
}

CameraIdentity identifyCamera(const QString& typeName, const QString& displayName,
                              const std::function<QString(const char*)>& property) {
    CameraIdentity identity;
    identity.api = cameraApiOfType(typeName);
    identity.backend = identity.api == CameraApi::PipeWire ? pipewireBackend(property) : identity.api;

    QString libcameraId = property("api.libcamera.path");
    if (libcameraId.isEmpty() && identity.api == CameraApi::Libcamera) {
        libcameraId = displayName;
    }
    if (!libcameraId.isEmpty()) {
        identity.physicalKey = usbKeyOfLibcameraId(libcameraId);
        if (identity.physicalKey.isEmpty()) {
            identity.physicalKey = QStringLiteral("libcamera:") + libcameraId;
        }
        return identity;
    }

    QString ports = portsOfBusInfo(firstOf(property, {"api.v4l2.cap.bus_info", "v4l2.device.bus_info"}));
    if (ports.isEmpty()) {
        ports = portsOfBusPath(firstOf(property, {"device.bus_path", "device.bus-path"}));
    }
    const QString vendor = usbId(property("device.vendor.id"));
    const QString product = usbId(property("device.product.id"));
    if (!ports.isEmpty() && !vendor.isEmpty() && !product.isEmpty()) {
        identity.physicalKey = usbKey(ports, vendor, product);
    } else if (const QString node = v4l2Node(property); !node.isEmpty()) {
        identity.physicalKey = QStringLiteral("v4l2:") + node;
    }
    return identity;
}

int preferenceOf(CameraApi api, bool pipewireSessionRuns) {
    switch (api) {
    case CameraApi::PipeWire:
        return pipewireSessionRuns ? 3 : -1;
    case CameraApi::Libcamera:
        return 2;
    case CameraApi::V4l2:
        return 1;
    case CameraApi::Other:
        break;
    }
    return 0;
}

int preferenceOf(const CameraIdentity& identity, bool pipewireSessionRuns) {
    const int provider = preferenceOf(identity.api, pipewireSessionRuns);
    if (provider < 0) {
        return provider;
    }
    // Between the nodes of PipeWire, the order of their own APIs; the backend of any other provider is
    // the provider itself, which adds the same to each of its devices.
    return 4 * provider + preferenceOf(identity.backend, true);
}

std::vector<int> camerasToShow(const std::vector<ListedCamera>& cameras, bool pipewireSessionRuns) {
    std::map<QString, int> best; // physical key -> the highest preference among its devices
    for (const ListedCamera& camera : cameras) {
        const QString& key = camera.identity.physicalKey;
        const int preference = preferenceOf(camera.identity, pipewireSessionRuns);
        if (key.isEmpty() || preference < 0) {
            continue;
        }
        const auto [place, added] = best.try_emplace(key, preference);
        if (!added) {
            place->second = std::max(place->second, preference);
        }
    }
    std::vector<int> shown;
    for (const ListedCamera& camera : cameras) {
        const int preference = preferenceOf(camera.identity, pipewireSessionRuns);
        if (preference < 0) {
            continue;
        }
        const QString& key = camera.identity.physicalKey;
        if (key.isEmpty() || best.at(key) == preference) {
            shown.push_back(camera.index);
        }
    }
    return shown;
}

QStringList pipewireSocketPaths(const std::function<QString(const char*)>& environment) {
    QString name = environment("PIPEWIRE_REMOTE");
    if (name.startsWith(QLatin1Char('/'))) {
        return {name};
    }
    if (name.isEmpty()) {
        name = QStringLiteral("pipewire-0");
    }
    QStringList paths;
    for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
        if (const QString folder = environment(variable); !folder.isEmpty()) {
            paths.append(folder + QLatin1Char('/') + name);
            break;
        }
    }
    paths.append(QStringLiteral("/run/pipewire/") + name);
    return paths;
}

bool pipewireSessionIsRunning(const std::function<QString(const char*)>& environment) {
    const QStringList paths = pipewireSocketPaths(environment);
    return std::any_of(paths.begin(), paths.end(), [](const QString& path) {
        const QByteArray file = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (file.size() >= qsizetype(sizeof(address.sun_path))) {
            return false;
        }
        std::copy(file.begin(), file.end(), address.sun_path);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            return false;
        }
        const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(socket);
        return connected;
    });
}

bool pipewireSessionIsRunning() {
    return pipewireSessionIsRunning([](const char* name) { return qEnvironmentVariable(name); });
}

} // namespace skyloupe
