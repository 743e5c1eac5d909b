/*
 * Builds GstDevice objects for tests through a GObject subclass of GstDevice whose create_element
 * calls a stored std::function, so each fake camera yields whatever source the test describes.
 * makeFakeCamera and providerCamera set the display name, the Video/Source class, the offered caps
 * and the properties. providerCamera registers subclasses under a given type name, so code that
 * tells providers apart by type sees them as that provider's. FakeCameras acts as a
 * CaptureDeviceList provider: start stores the report callback that plug and unplug call later.
 * WithFakeCameras swaps the provider of the process-wide list for as long as it lives.
 */
#include "fake_cameras.h"

#include <gst/gst.h>

// A GstDevice whose element comes from a function of the test's.
// NOLINTBEGIN
struct SkyloupeFakeCamera {
    GstDevice parent;
    // The device owns this heap-allocated function; it is set right after construction and deleted
    // in finalize.
    std::function<GstElement*()>* makeSource;
};
struct SkyloupeFakeCameraClass {
    GstDeviceClass parent;
};
G_DEFINE_TYPE(SkyloupeFakeCamera, skyloupe_fake_camera, GST_TYPE_DEVICE)

static GstElement* skyloupe_fake_camera_create_element(GstDevice* device, const gchar*) {
    // The element name argument is ignored, and each call builds a fresh source.
    return (*reinterpret_cast<SkyloupeFakeCamera*>(device)->makeSource)();
}

static void skyloupe_fake_camera_finalize(GObject* object) {
    // The function is deleted before chaining up, while the object is still whole.
    delete reinterpret_cast<SkyloupeFakeCamera*>(object)->makeSource;
    G_OBJECT_CLASS(skyloupe_fake_camera_parent_class)->finalize(object);
}

static void skyloupe_fake_camera_class_init(SkyloupeFakeCameraClass* type) {
    GST_DEVICE_CLASS(type)->create_element = skyloupe_fake_camera_create_element;
    G_OBJECT_CLASS(type)->finalize = skyloupe_fake_camera_finalize;
}

static void skyloupe_fake_camera_init(SkyloupeFakeCamera* camera) {
    // This stays null until makeFakeCamera or providerCamera sets it.
    camera->makeSource = nullptr;
}
// NOLINTEND

namespace skyloupe::test {

std::shared_ptr<GstDevice> makeFakeCamera(const QString& name, const QString& node, const QString& caps,
                                          std::function<GstElement*()> makeSource) {
    initialiseGStreamer();
    GstCaps* offered = gst_caps_from_string(caps.toUtf8().constData());
    GstStructure* properties =
        gst_structure_new("properties", "device.path", G_TYPE_STRING, node.toUtf8().constData(), nullptr);
    auto* camera = static_cast<SkyloupeFakeCamera*>(
        g_object_new(skyloupe_fake_camera_get_type(), "display-name", name.toUtf8().constData(), "device-class",
                     "Video/Source", "caps", offered, "properties", properties, nullptr));
    gst_caps_unref(offered);
    gst_structure_free(properties);
    camera->makeSource = new std::function<GstElement*()>(std::move(makeSource));
    // A new GstObject starts floating; ref_sink turns that into the plain reference the
    // shared_ptr's deleter later drops.
    gst_object_ref_sink(camera);
    return std::shared_ptr<GstDevice>(GST_DEVICE(camera), [](GstDevice* owned) { gst_object_unref(owned); });
}

std::shared_ptr<GstDevice> providerCamera(const char* typeName, const QString& name,
                                          const std::vector<std::pair<const char*, QString>>& properties) {
    initialiseGStreamer();
    // g_type_from_name returns 0 for an unknown name, so a type is registered only once and later
    // calls with the same name reuse it.
    GType type = g_type_from_name(typeName);
    if (type == 0) {
        // The subclass adds only its name and inherits create_element and finalize from the fake
        // camera type.
        type = g_type_register_static_simple(skyloupe_fake_camera_get_type(), typeName, sizeof(SkyloupeFakeCameraClass),
                                             nullptr, sizeof(SkyloupeFakeCamera), nullptr, GTypeFlags(0));
    }
    GstStructure* structure = gst_structure_new_empty("properties");
    for (const auto& [key, value] : properties) {
        gst_structure_set(structure, key, G_TYPE_STRING, value.toUtf8().constData(), nullptr);
    }
    const QByteArray caps = yuy2Caps(320, 240, 30).toUtf8();
    GstCaps* offered = gst_caps_from_string(caps.constData());
    auto* camera = static_cast<SkyloupeFakeCamera*>(g_object_new(type, "display-name", name.toUtf8().constData(),
                                                                 "device-class", "Video/Source", "caps", offered,
                                                                 "properties", structure, nullptr));
    gst_caps_unref(offered);
    gst_structure_free(structure);
    // Every provider camera offers and produces 320x240 YUY2 at 30 fps from videotestsrc.
    const QByteArray description = "videotestsrc is-live=true ! capsfilter caps=\"" + caps + "\"";
    camera->makeSource = new std::function<GstElement*()>(
        [description] { return gst_parse_bin_from_description(description.constData(), TRUE, nullptr); });
    gst_object_ref_sink(camera);
    return std::shared_ptr<GstDevice>(GST_DEVICE(camera), [](GstDevice* owned) { gst_object_unref(owned); });
}

std::shared_ptr<GstDevice> fakeCamera(const QString& name, const QString& node, const QString& caps,
                                      const QString& source) {
    // For example, the source "videotestsrc" with yuy2Caps(320, 240, 30) gives: videotestsrc !
    // capsfilter caps="video/x-raw,format=YUY2,width=320,height=240,framerate=30/1".
    const QByteArray description = (source + QStringLiteral(" ! capsfilter caps=\"%1\"").arg(caps)).toUtf8();
    return makeFakeCamera(name, node, caps, [description] {
        GError* error = nullptr;
        GstElement* bin = gst_parse_bin_from_description(description.constData(), TRUE, &error);
        if (!bin) {
            // Inside GStreamer no exception may pass: the camera then fails to open, and says why here.
            g_printerr("A fake camera cannot be made of %s: %s\n", description.constData(),
                       error ? error->message : "no element");
            g_clear_error(&error);
        }
        // A null bin is returned as it is, so the failure shows up as the camera not opening.
        return bin;
    });
}

std::shared_ptr<GstDevice> smallCamera(const QString& name, const QString& node, const QString& source) {
    return fakeCamera(name, node, yuy2Caps(320, 240, 30), source);
}

QString yuy2Caps(int width, int height, int framesPerSecond) {
    return QStringLiteral("video/x-raw,format=YUY2,width=%1,height=%2,framerate=%3/1")
        .arg(width)
        .arg(height)
        .arg(framesPerSecond);
}

QString mjpegCaps(int width, int height, int framesPerSecond) {
    return QStringLiteral("image/jpeg,width=%1,height=%2,framerate=%3/1").arg(width).arg(height).arg(framesPerSecond);
}

CaptureDriver listedDriver(const std::shared_ptr<GstDevice>& camera) {
    CaptureDeviceList list(std::make_unique<FakeCameras>(std::vector{camera}));
    // Entry 1 is taken because entry 0 is the test pattern; the list is temporary, so the driver
    // is returned as a copy.
    return list.drivers().at(1);
}

// The callback is stored before the first report, so later plug and unplug calls reuse it; those
// calls need start to have run first.
void FakeCameras::start(Report report) {
    m_report = std::move(report);
    for (const std::shared_ptr<GstDevice>& camera : m_present) {
        m_report(Change::Added, camera);
    }
}

void FakeCameras::plug(const std::shared_ptr<GstDevice>& camera) {
    m_report(Change::Added, camera);
}

void FakeCameras::unplug(const std::shared_ptr<GstDevice>& camera) {
    m_report(Change::Removed, camera);
}

WithFakeCameras::WithFakeCameras(std::vector<std::shared_ptr<GstDevice>> present) {
    auto cameras = std::make_unique<FakeCameras>(std::move(present));
    // The raw pointer is kept while ownership passes to the process-wide list.
    m_cameras = cameras.get();
    CaptureDeviceList::program().setProvider(std::move(cameras));
}

WithFakeCameras::~WithFakeCameras() {
    // Hands the process-wide list the provider of the machine's monitored cameras again.
    CaptureDeviceList::program().setProvider(monitoredCameras());
}

} // namespace skyloupe::test
