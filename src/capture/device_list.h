#pragma once

#include "capture/camera_identity.h"
#include "capture/capture_backend.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace skyloupe {

// Where the cameras come from. A provider tells of each camera present when it starts, before
// start returns, and afterwards of each one plugged in or out, from any thread, until it is destroyed.
class CaptureDeviceProvider {
public:
    enum class Change { Added, Removed };
    using Report = std::function<void(Change, const std::shared_ptr<GstDevice>&)>;

    virtual ~CaptureDeviceProvider() = default;
    virtual void start(Report report) = 0;
};

// The cameras of this machine, as GStreamer's device monitor finds them ("Video/Source").
std::unique_ptr<CaptureDeviceProvider> monitoredCameras();

// The capture drivers by index: 0 is the test pattern, then the cameras ordered by device node, then
// the network cameras in the order they were added, at most MaxCaptureDrivers in all. A camera that
// several providers list (V4L2, libcamera, PipeWire) is listed once, through the one preferred, and
// keeps the id it has through V4L2, so that the stored choice and its settings follow it whichever
// provider wins (a camera without a V4L2 device keeps an id made of what names it). The list lives on the
// user-interface thread; it follows the provider's changes there and announces each with `changed`.
class CaptureDeviceList final : public QObject {
    Q_OBJECT
public:
    using Change = CaptureDeviceProvider::Change;

    explicit CaptureDeviceList(std::unique_ptr<CaptureDeviceProvider> provider, QObject* parent = nullptr);
    ~CaptureDeviceList() override;

    // The program's one list, on GStreamer's device monitor: made at its first use, it ends with the
    // application object. The source window, the capture control and --list-drivers all read it.
    static CaptureDeviceList& program();

    // Follows another provider's cameras from now on (a test's cameras in the program's list).
    void setProvider(std::unique_ptr<CaptureDeviceProvider> provider);
    // Lists these network cameras after the local ones.
    void setNetworkCameras(std::vector<CaptureDriver> cameras);
    // Lists the stored network cameras (again, after one was added or removed).
    void loadNetworkCameras();

    const std::vector<CaptureDriver>& drivers() const { return m_drivers; }
    std::optional<CaptureDriver> driverAt(int index) const;
    // The index of the driver with `stableId`; -1 when it is not there.
    int indexOf(const QString& stableId) const;

signals:
    void changed();

private:
    struct Camera {
        CaptureDriver driver;
        CameraIdentity identity;
    };
    void apply(Change change, const std::shared_ptr<GstDevice>& device);
    // The cameras to list, one for each physical camera.
    std::vector<CaptureDriver> distinctCameras() const;
    // Lists the test pattern and the first cameras as drivers, and says so.
    void listCameras();

    std::unique_ptr<CaptureDeviceProvider> m_provider;
    // Reports of an earlier provider that are still on their way are left alone.
    quint64 m_generation = 0;
    std::vector<Camera> m_cameras; // every device present, in device-node order
    std::vector<CaptureDriver> m_networkCameras;
    std::vector<CaptureDriver> m_drivers;
};

} // namespace skyloupe
