#pragma once

// Which physical camera a device of GStreamer's device monitor is. Beside the V4L2 provider, Debian's
// gstreamer1.0-libcamera and gstreamer1.0-pipewire each add a provider of their own, and each lists
// the same USB camera again: the camera list shows every camera once, through the provider it
// prefers, and under the same id whichever provider that is.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace skyloupe {

// The provider that lists a camera.
enum class CameraApi { V4l2, Libcamera, PipeWire, Other };

struct CameraIdentity {
    CameraApi api = CameraApi::Other;
    // What the camera is read through underneath: for a PipeWire node the API of the node's own
    // device (V4l2 or Libcamera; Other for a stream that a program offers), for the other
    // providers `api` itself.
    CameraApi backend = CameraApi::Other;
    // The camera itself, the same through every provider:
    //   "usb:2:046d:0825"   a USB camera: the ports from the root hub, then its vendor and product;
    //   "libcamera:<id>"    a camera that libcamera alone names (a sensor on a board's connector);
    //   "v4l2:/dev/video4"  any other V4L2 device, by its node.
    // Empty when nothing names it: such a camera is never taken for another.
    QString physicalKey;
};

// The provider of a device by the name of its type: GstV4l2Device, GstLibcameraDevice or
// GstPipeWireDevice; Other for any other (a DeckLink card, say).
CameraApi cameraApiOfType(const QString& typeName);

// Names the camera of one device: `typeName` is the device's type (G_OBJECT_TYPE_NAME),
// `displayName` its display name (libcamera's provider puts the camera's id there and nowhere else)
// and `property` answers a string property of the device (gst_device_get_properties), empty when the
// device has none of that name.
CameraIdentity identifyCamera(const QString& typeName, const QString& displayName,
                              const std::function<QString(const char*)>& property);

// How much a provider is preferred, the higher the better: PipeWire while a PipeWire session runs,
// then libcamera, then V4L2, then the others. Negative for PipeWire when no session runs: its devices
// are then left from before the daemon went away, and cannot be opened.
int preferenceOf(CameraApi api, bool pipewireSessionRuns);
// The same for one device; between two PipeWire nodes of one camera (WirePlumber makes one through
// V4L2 and one through libcamera when both are installed), the libcamera one.
int preferenceOf(const CameraIdentity& identity, bool pipewireSessionRuns);

// A device as the list knows it: what it is and where the list keeps it.
struct ListedCamera {
    CameraIdentity identity;
    int index = 0;
};

// The indexes of the devices to show, in the order of `cameras`: of the devices of one physical
// camera those of the most preferred kind (all of them: a camera with a second sensor, an infrared
// one, has two devices under one key), and every device with no key. No PipeWire device while no
// session runs.
std::vector<int> camerasToShow(const std::vector<ListedCamera>& cameras, bool pipewireSessionRuns);

// Where a PipeWire client looks for the daemon, in its order: $PIPEWIRE_REMOTE when it is a path,
// else that name (by default "pipewire-0") in $PIPEWIRE_RUNTIME_DIR, $XDG_RUNTIME_DIR or
// $USERPROFILE (the first one set), then in /run/pipewire. `environment` answers a variable, empty
// when it is not set.
QStringList pipewireSocketPaths(const std::function<QString(const char*)>& environment);
// Whether a PipeWire daemon takes connections there. A socket left by a daemon that was killed is
// refused, and one that systemd holds for the daemon starts it.
bool pipewireSessionIsRunning(const std::function<QString(const char*)>& environment);
// The same for this process's environment.
bool pipewireSessionIsRunning();

} // namespace skyloupe
