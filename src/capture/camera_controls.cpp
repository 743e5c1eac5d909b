/*
 * Reads and sets a V4L2 camera's own controls through ioctl calls on its device node, and keeps
 * the chosen values per device in the settings store, one integer per control under a name made of
 * a prefix and the control id. openCamera ties these together: a network camera gets its access
 * first and no format, while a local one opens in its remembered format and, once its stream runs,
 * has its stored control values written back through a second handle on the same node.
 */
#include "capture/camera_controls.h"

#include "capture/device_settings.h"
#include "capture/network_cameras.h"
#include "core/settings_store.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace skyloupe {

namespace {

// An ioctl interrupted by a signal before it finishes fails with EINTR; it is repeated then, so a
// signal never reads as a refused query.
int retryIoctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Names look like "control 42", the id following in decimal; any other value name in the device's
// key is ignored when reading.
const QString ControlPrefix = QStringLiteral("control ");

} // namespace

// A node that cannot be opened leaves m_fd closed: list then returns nothing and set returns
// false.
V4l2Controls::V4l2Controls(const QString& devicePath)
    : m_fd(::open(QFile::encodeName(devicePath).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}

std::vector<CameraControl> V4l2Controls::list() {
    std::vector<CameraControl> controls;
    if (!m_fd.isOpen()) {
        return controls;
    }
    v4l2_queryctrl query{};
    // With this flag, the driver answers the first control whose id is above the one given, so
    // starting from the bare flag enumerates every control in order of id.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (retryIoctl(m_fd.get(), VIDIOC_QUERYCTRL, &query) == 0) {
        const quint32 id = query.id;
        // The flag goes back into the id before any `continue`, so a skipped control still moves
        // the enumeration on instead of asking for it again forever.
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        // Disabled and read-only controls are left out: nothing could be set on them.
        if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) {
            continue;
        }
        CameraControl control;
        switch (query.type) {
        case V4L2_CTRL_TYPE_INTEGER:
            control.kind = CameraControl::Kind::Integer;
            break;
        case V4L2_CTRL_TYPE_BOOLEAN:
            control.kind = CameraControl::Kind::Boolean;
            break;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU:
            control.kind = CameraControl::Kind::Menu;
            break;
        default:
            continue; // buttons, strings, classes: nothing to set here
        }
        control.id = id;
        control.name = QString::fromUtf8(reinterpret_cast<const char*>(query.name));
        control.minimum = query.minimum;
        control.maximum = query.maximum;
        // Drivers may report a step of zero; it becomes 1, so a control with step 0 moves in steps
        // of 1.
        control.step = std::max(1, int(query.step));
        control.defaultValue = query.default_value;
        v4l2_control current{id, 0};
        // When the current value cannot be read, the control reports its default as its value.
        control.value = retryIoctl(m_fd.get(), VIDIOC_G_CTRL, &current) == 0 ? current.value : query.default_value;
        if (control.kind == CameraControl::Kind::Menu) {
            // Every index from minimum to maximum is asked for; an index the driver refuses is
            // skipped, so `menu` holds only the choices that exist. An integer menu's choice is
            // shown as its number.
            for (int index = query.minimum; index <= query.maximum; ++index) {
                v4l2_querymenu item{};
                item.id = id;
                item.index = quint32(index);
                if (retryIoctl(m_fd.get(), VIDIOC_QUERYMENU, &item) == 0) {
                    control.menu.emplace_back(index, query.type == V4L2_CTRL_TYPE_MENU
                                                         ? QString::fromUtf8(reinterpret_cast<const char*>(item.name))
                                                         : QString::number(item.value));
                }
            }
        }
        controls.push_back(std::move(control));
    }
    return controls;
}

bool V4l2Controls::set(quint32 id, int value) {
    v4l2_control control{id, value};
    return m_fd.isOpen() && retryIoctl(m_fd.get(), VIDIOC_S_CTRL, &control) == 0;
}

// Returns an empty map when the device has no key yet (openKey is asked not to create it). Names
// are parsed case by case: "control 42" gives id 42, "control x" fails toUInt and is skipped,
// "format" lacks the prefix and is skipped.
std::map<quint32, int> rememberedControls(const QString& stableId) {
    std::map<quint32, int> values;
    SettingsStore store;
    if (!store.openKey(deviceSettingsKey(stableId), false)) {
        return values;
    }
    for (const QString& name : store.valueNames()) {
        bool ok = false;
        const quint32 id = name.startsWith(ControlPrefix) ? name.mid(ControlPrefix.size()).toUInt(&ok) : 0;
        if (ok) {
            try {
                values[id] = store.readInteger(name);
            } catch (const StoreError&) {
                // a damaged value: the camera keeps its own
            }
        }
    }
    return values;
}

// Creates the device's key when it is missing; writing an id already stored replaces the earlier
// value.
void rememberControl(const QString& stableId, quint32 id, int value) {
    SettingsStore store;
    store.openKey(deviceSettingsKey(stableId), true);
    store.writeInteger(ControlPrefix + QString::number(id), value);
}

// Values are set in ascending order of id; a value the device refuses is ignored and the rest are
// still set.
void applyRememberedControls(const QString& stableId, CameraControls& controls) {
    for (const auto& [id, value] : rememberedControls(stableId)) {
        controls.set(id, value);
    }
}

// For a local camera the session is built before the controls are set, and CaptureSession's
// constructor returns only after the first frame, so the values are written while the stream runs.
// A driver with no device path, such as the test pattern, gets no controls.
std::unique_ptr<CaptureSession> openCamera(const CaptureDriver& driver) {
    if (driver.isNetworkCamera()) {
        const Result<NetworkAccess> access = networkCameraAccess(driver);
        if (!access) {
            // The reason why access could not be had becomes the exception's text, which callers
            // show as the opening failure.
            throw std::runtime_error(access.reason().toStdString());
        }
        return std::make_unique<CaptureSession>(driver, std::nullopt, *access);
    }
    auto session = std::make_unique<CaptureSession>(driver, rememberedFormat(driver.stableId));
    if (!driver.devicePath.isEmpty()) {
        V4l2Controls controls(driver.devicePath);
        applyRememberedControls(driver.stableId, controls);
    }
    return session;
}

} // namespace skyloupe
