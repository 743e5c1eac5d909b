/*
 * Keeps the program's list of capture drivers: the test pattern first, then this machine's
 * cameras, then the stored network cameras, capped at MaxCaptureDrivers. A provider, for the
 * program's list GStreamer's device monitor, reports cameras added and removed; each report is
 * carried to the list's thread with invokeMethod and applied there, where the device is described
 * from its properties, given an identity and inserted in device-node order. After each change
 * listCameras rebuilds the driver vector from distinctCameras, which keeps one device per physical
 * camera and lends it the V4L2 device's id and node, and emits changed.
 */
#include "capture/device_list.h"

#include "capture/network_cameras.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

#include <gst/gst.h>

namespace skyloupe {

namespace {

// Takes over a string GLib allocated and frees it; a null pointer becomes an empty string.
QString takeString(gchar* text) {
    QString result = QString::fromUtf8(text ? text : "");
    g_free(text);
    return result;
}

// Reads one string property from a fresh copy of the device's properties and frees the copy; a
// missing structure or key gives an empty string.
QString property(GstDevice* device, const char* name) {
    GstStructure* properties = gst_device_get_properties(device);
    if (!properties) {
        return {};
    }
    QString value = QString::fromUtf8(gst_structure_get_string(properties, name));
    gst_structure_free(properties);
    return value;
}

QString devicePath(GstDevice* device) {
    // The keys are tried in this order and the first non-empty one wins, so a V4L2 path is
    // preferred over the generic ones.
    for (const char* key : {"api.v4l2.path", "device.path", "object.path"}) {
        if (QString path = property(device, key); !path.isEmpty()) {
            return path;
        }
    }
    return {};
}

// What the list knows of a camera: its names, its id and its node, from the device's properties.
CaptureDriver describeDevice(const std::shared_ptr<GstDevice>& device) {
    const QString path = devicePath(device.get());
    const QString busInfo = property(device.get(), "api.v4l2.cap.bus_info");
    const QString driverName = property(device.get(), "api.v4l2.cap.driver");
    CaptureDriver camera;
    camera.name = takeString(gst_device_get_display_name(device.get()));
    // A device without a driver property is named "camera", e.g. "(camera /dev/video0)"; with one
    // it reads "(uvcvideo /dev/video0)".
    camera.version = QStringLiteral("(%1 %2)")
                         .arg(driverName.isEmpty() ? QStringLiteral("camera") : driverName, path)
                         .replace(QStringLiteral("( "), QStringLiteral("("));
    // The id joins the display name with the bus info, or with the node when there is no bus info,
    // so a camera on the same port keeps its id even when its node number changes.
    camera.stableId = camera.name + QLatin1Char('@') + (busInfo.isEmpty() ? path : busInfo);
    camera.devicePath = path;
    camera.device = device;
    return camera;
}

// Device nodes in the order of their numbers: /dev/video2 before /dev/video10.
bool nodeBefore(const QString& a, const QString& b) {
    // Splits off the trailing digits: "/dev/video10" becomes ("/dev/video", 10), so paths compare
    // by prefix first and then by number; a path without digits gets number 0, and an empty path
    // sorts before any other.
    auto split = [](const QString& path) {
        qsizetype digits = path.size();
        while (digits > 0 && path[digits - 1].isDigit()) {
            --digits;
        }
        return std::pair(path.left(digits), path.mid(digits).toULongLong());
    };
    return split(a) < split(b);
}

// The property reader handed to identifyCamera reads one copy of the properties, which is freed
// only after the identity is made; the reader is used within this call only.
CameraIdentity identityOf(const std::shared_ptr<GstDevice>& device, const QString& displayName) {
    GstStructure* properties = gst_device_get_properties(device.get());
    CameraIdentity identity = identifyCamera(
        QString::fromUtf8(G_OBJECT_TYPE_NAME(device.get())), displayName, [properties](const char* name) {
            return properties ? QString::fromUtf8(gst_structure_get_string(properties, name)) : QString();
        });
    if (properties) {
        gst_structure_free(properties);
    }
    return identity;
}

// The shared pointer owns one reference to the device, handed to GstObjectUnref when its last
// owner goes.
std::shared_ptr<GstDevice> adopt(GstDevice* device) {
    return std::shared_ptr<GstDevice>(device, GstObjectUnref{});
}

class MonitoredCameras final : public CaptureDeviceProvider {
public:
    // Stops the monitor and removes the sync handler before the monitor is released, so no
    // provider thread calls busMessage on this object once it is destroyed.
    ~MonitoredCameras() override {
        if (!m_monitor) {
            return;
        }
        gst_device_monitor_stop(m_monitor.get());
        const GstPointer<GstBus> bus(gst_device_monitor_get_bus(m_monitor.get()));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }

    void start(Report report) override {
        initialiseGStreamer();
        m_report = std::move(report);
        m_monitor.reset(gst_device_monitor_new());
        gst_device_monitor_add_filter(m_monitor.get(), "Video/Source", nullptr);
        // GStreamer hides a provider whose cameras PipeWire also offers, for good, even after PipeWire
        // has gone: the list chooses among them itself.
        gst_device_monitor_set_show_all_devices(m_monitor.get(), TRUE);
        // Plugging is posted on the monitor's bus by the providers' own threads; it is passed on from
        // there, so that no main loop of GLib needs to run.
        const GstPointer<GstBus> bus(gst_device_monitor_get_bus(m_monitor.get()));
        gst_bus_set_sync_handler(bus.get(), &MonitoredCameras::busMessage, this, nullptr);
        if (!gst_device_monitor_start(m_monitor.get())) {
            return; // no provider of cameras: the test pattern alone
        }
        GList* devices = gst_device_monitor_get_devices(m_monitor.get());
        for (GList* item = devices; item; item = item->next) {
            // Each listed device is reported with a reference of its own, taken here, because the
            // list's references are dropped by g_list_free_full below.
            m_report(Change::Added, adopt(GST_DEVICE(gst_object_ref(item->data))));
        }
        g_list_free_full(devices, gst_object_unref);
    }

private:
    // Runs on a provider's thread. The device parsed from the message carries a reference that
    // adopt takes over; every message is dropped after it, so none is queued on the bus.
    static GstBusSyncReply busMessage(GstBus*, GstMessage* message, gpointer self) {
        GstDevice* device = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED) {
            gst_message_parse_device_added(message, &device);
            static_cast<MonitoredCameras*>(self)->m_report(Change::Added, adopt(device));
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_REMOVED) {
            gst_message_parse_device_removed(message, &device);
            static_cast<MonitoredCameras*>(self)->m_report(Change::Removed, adopt(device));
        }
        return GST_BUS_DROP;
    }

    GstPointer<GstDeviceMonitor> m_monitor;
    Report m_report;
};

} // namespace

std::unique_ptr<CaptureDeviceProvider> monitoredCameras() {
    return std::make_unique<MonitoredCameras>();
}

CaptureDeviceList::CaptureDeviceList(std::unique_ptr<CaptureDeviceProvider> provider, QObject* parent)
    : QObject(parent) {
    m_drivers.push_back(testPatternDriver());
    setProvider(std::move(provider));
}

CaptureDeviceList::~CaptureDeviceList() {
    m_provider.reset(); // no report comes after this
}

CaptureDeviceList& CaptureDeviceList::program() {
    // A QPointer, so once the application object has destroyed the list the next call makes a new
    // one instead of using a dangling pointer.
    static QPointer<CaptureDeviceList> list;
    if (!list) {
        list = new CaptureDeviceList(monitoredCameras(), QCoreApplication::instance());
        list->loadNetworkCameras();
    }
    return *list;
}

void CaptureDeviceList::setProvider(std::unique_ptr<CaptureDeviceProvider> provider) {
    // The old provider is destroyed first and the generation raised, so its reports already queued
    // on the event loop are recognised and ignored.
    m_provider.reset();
    const quint64 generation = ++m_generation;
    m_cameras.clear();
    listCameras();
    m_provider = std::move(provider);
    // Changes reported on another thread wait for this one's event loop; those reported here, the
    // cameras present at start among them, apply at once.
    m_provider->start([this, generation](Change change, const std::shared_ptr<GstDevice>& device) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, change, device] {
                if (generation == m_generation) {
                    apply(change, device);
                }
            },
            Qt::AutoConnection);
    });
}

void CaptureDeviceList::apply(Change change, const std::shared_ptr<GstDevice>& device) {
    const auto same = std::find_if(m_cameras.begin(), m_cameras.end(),
                                   [&](const Camera& camera) { return camera.driver.device == device; });
    if (change == Change::Added && same == m_cameras.end()) {
        Camera camera;
        camera.driver = describeDevice(device);
        camera.identity = identityOf(device, camera.driver.name);
        // upper_bound keeps m_cameras sorted by node, a new device going after those whose node
        // compares equal.
        const auto place =
            std::upper_bound(m_cameras.begin(), m_cameras.end(), camera, [](const Camera& a, const Camera& b) {
                return nodeBefore(a.driver.devicePath, b.driver.devicePath);
            });
        m_cameras.insert(place, std::move(camera));
    } else if (change == Change::Removed && same != m_cameras.end()) {
        m_cameras.erase(same);
    } else {
        return; // known already, or gone already
    }
    listCameras();
}

void CaptureDeviceList::setNetworkCameras(std::vector<CaptureDriver> cameras) {
    m_networkCameras = std::move(cameras);
    listCameras();
}

void CaptureDeviceList::loadNetworkCameras() {
    std::vector<CaptureDriver> cameras;
    for (const NetworkCamera& camera : storedNetworkCameras()) {
        cameras.push_back(networkCameraDriver(camera));
    }
    setNetworkCameras(std::move(cameras));
}

std::vector<CaptureDriver> CaptureDeviceList::distinctCameras() const {
    std::vector<ListedCamera> listed;
    listed.reserve(m_cameras.size());
    // Each entry carries its index into m_cameras, so the indexes camerasToShow returns map back
    // to entries here.
    for (std::size_t i = 0; i < m_cameras.size(); ++i) {
        listed.push_back({m_cameras[i].identity, int(i)});
    }
    std::vector<CaptureDriver> cameras;
    for (const int shown : camerasToShow(listed, pipewireSessionIsRunning())) {
        const Camera& camera = m_cameras[std::size_t(shown)];
        CaptureDriver driver = camera.driver;
        // The camera's own V4L2 device, where one is present, lends its id and its node (for the
        // camera's controls) to whichever device of the camera is listed.
        // A camera with two V4L2 devices (a colour and an infrared sensor) lends the one of the same
        // node, and none when the node does not tell them apart.
        auto lends = [&](const Camera& other) {
            return camera.identity.api != CameraApi::V4l2 && !camera.identity.physicalKey.isEmpty() &&
                   other.identity.api == CameraApi::V4l2 && other.identity.physicalKey == camera.identity.physicalKey &&
                   (camera.driver.devicePath.isEmpty() || other.driver.devicePath == camera.driver.devicePath);
        };
        auto v4l2 = std::find_if(m_cameras.begin(), m_cameras.end(), lends);
        // When more than one V4L2 device matches, none is lent, so the id never depends on which
        // of them happens to come first.
        if (v4l2 != m_cameras.end() && std::count_if(m_cameras.begin(), m_cameras.end(), lends) > 1) {
            v4l2 = m_cameras.end();
        }
        if (v4l2 != m_cameras.end()) {
            driver.stableId = v4l2->driver.stableId;
            driver.devicePath = v4l2->driver.devicePath;
        } else if (!camera.identity.physicalKey.isEmpty() && camera.identity.api != CameraApi::V4l2) {
            driver.stableId = camera.identity.physicalKey; // the same through libcamera and PipeWire
        }
        cameras.push_back(std::move(driver));
    }
    return cameras;
}

void CaptureDeviceList::listCameras() {
    // Keeps only the test pattern, then refills: local cameras before network ones, each skipped
    // once MaxCaptureDrivers entries exist, so with 10 slots at most 9 cameras appear.
    m_drivers.resize(1);
    const std::vector<CaptureDriver> localCameras = distinctCameras();
    for (const std::vector<CaptureDriver>* cameras :
         {&localCameras, static_cast<const std::vector<CaptureDriver>*>(&m_networkCameras)}) {
        for (const CaptureDriver& camera : *cameras) {
            if (m_drivers.size() < std::size_t(MaxCaptureDrivers)) {
                m_drivers.push_back(camera);
            }
        }
    }
    emit changed();
}

std::optional<CaptureDriver> CaptureDeviceList::driverAt(int index) const {
    // An index of -1, as resolveDriverIndex gives for a gone device, or one past the end gives
    // nothing.
    if (index < 0 || index >= int(m_drivers.size())) {
        return std::nullopt;
    }
    return m_drivers[std::size_t(index)];
}

int CaptureDeviceList::indexOf(const QString& stableId) const {
    // The first driver with that id wins, so the lowest matching index is returned.
    const auto found = std::find_if(m_drivers.begin(), m_drivers.end(),
                                    [&](const CaptureDriver& driver) { return driver.stableId == stableId; });
    return found == m_drivers.end() ? -1 : int(found - m_drivers.begin());
}

} // namespace skyloupe
