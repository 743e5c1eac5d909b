/*
 * Tests how camera devices found by GStreamer's device monitor are identified, ranked and
 * deduplicated, and how a running PipeWire session is detected. FakeDevice records give a device's
 * type name, display name and properties; identify passes them to identifyCamera through a
 * property lookup, and shownOf maps the indices that camerasToShow returns back to device labels.
 * The cases check each device's provider, the backend under it, the physical key that joins one
 * camera's devices across providers, the order of preference with and without a session, the
 * socket paths searched, and a session seen only while a real Unix socket in a temporary folder
 * takes connections.
 */
#include "capture/camera_identity.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace skyloupe {
namespace {

// A device as the monitor gives it: its type, its display name and its string properties. The
// properties are those that the providers set (the PipeWire ones as gst-device-monitor-1.0 printed
// them for nodes made with the same properties as WirePlumber's), for a Logitech C270 in the
// second port of the controller at PCI 0000:00:14.0 unless said otherwise.
struct FakeDevice {
    // Names the case in failure messages and is what shownOf returns for a shown device.
    const char* label;
    // The monitor's device type: in the cases below GstV4l2Device expects CameraApi::V4l2,
    // GstLibcameraDevice Libcamera, GstPipeWireDevice PipeWire, and any other Other.
    QString typeName;
    // For a libcamera device with no properties this is all there is to read the key from:
    // "...HS02-2:1.0-046d:0825" expects "usb:2:046d:0825".
    QString displayName;
    // Keyed by std::string so lookup can search with the const char* name it is given; a missing
    // name reads as an empty QString.
    std::map<std::string, QString> properties;
};

// The returned function holds a reference to `device`, which must outlive every call; identify
// uses it at once.
std::function<QString(const char*)> lookup(const FakeDevice& device) {
    return [&device](const char* name) {
        const auto found = device.properties.find(name);
        return found == device.properties.end() ? QString() : found->second;
    };
}

CameraIdentity identify(const FakeDevice& device) {
    return identifyCamera(device.typeName, device.displayName, lookup(device));
}

// GStreamer's V4L2 provider, with udev.
const FakeDevice V4l2Webcam{"v4l2 C270",
                            QStringLiteral("GstV4l2Device"),
                            QStringLiteral("C270 HD WEBCAM"),
                            {{"udev-probed", QStringLiteral("true")},
                             {"device.bus_path", QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0")},
                             {"sysfs.path", QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/"
                                                           "video4linux/video0")},
                             {"device.bus", QStringLiteral("usb")},
                             {"device.subsystem", QStringLiteral("video4linux")},
                             {"device.vendor.id", QStringLiteral("046d")},
                             {"device.vendor.name", QStringLiteral("Logitech, Inc.")},
                             {"device.product.id", QStringLiteral("0825")},
                             {"device.product.name", QStringLiteral("C270 HD WEBCAM")},
                             {"device.serial", QStringLiteral("046d_0825_200901010001")},
                             {"device.capabilities", QStringLiteral(":capture:")},
                             {"device.api", QStringLiteral("v4l2")},
                             {"device.path", QStringLiteral("/dev/video0")},
                             {"v4l2.device.driver", QStringLiteral("uvcvideo")},
                             {"v4l2.device.card", QStringLiteral("C270 HD WEBCAM")},
                             {"v4l2.device.bus_info", QStringLiteral("usb-0000:00:14.0-2")}}};

// libcamera's provider gives no properties; its display name is the camera's id.
const FakeDevice LibcameraWebcam{"libcamera C270",
                                 QStringLiteral("GstLibcameraDevice"),
                                 QStringLiteral("\\_SB_.PCI0.XHC_.RHUB.HS02-2:1.0-046d:0825"),
                                 {}};

// The node WirePlumber makes of the V4L2 device.
const FakeDevice PipeWireV4l2Webcam{"pipewire v4l2 C270",
                                    QStringLiteral("GstPipeWireDevice"),
                                    QStringLiteral("C270 HD WEBCAM (V4L2)"),
                                    {{"factory.name", QStringLiteral("api.v4l2.source")},
                                     {"node.name", QStringLiteral("v4l2_input.pci-0000_00_14.0-usb-0_2_1.0")},
                                     {"node.description", QStringLiteral("C270 HD WEBCAM (V4L2)")},
                                     {"node.nick", QStringLiteral("C270 HD WEBCAM")},
                                     {"media.class", QStringLiteral("Video/Source")},
                                     {"media.role", QStringLiteral("Camera")},
                                     {"object.path", QStringLiteral("v4l2:/dev/video0")},
                                     {"device.api", QStringLiteral("v4l2")},
                                     {"device.vendor.id", QStringLiteral("0x046d")},
                                     {"device.product.id", QStringLiteral("0x0825")},
                                     {"api.v4l2.path", QStringLiteral("/dev/video0")},
                                     {"api.v4l2.cap.driver", QStringLiteral("uvcvideo")},
                                     {"api.v4l2.cap.card", QStringLiteral("C270 HD WEBCAM")},
                                     {"api.v4l2.cap.bus_info", QStringLiteral("usb-0000:00:14.0-2")},
                                     {"api.v4l2.cap.version", QStringLiteral("6.1.0")},
                                     {"api.v4l2.cap.capabilities", QStringLiteral("84a00001")},
                                     {"api.v4l2.cap.device_caps", QStringLiteral("04200001")},
                                     {"priority.session", QStringLiteral("1000")},
                                     {"device.id", QStringLiteral("33")},
                                     {"object.id", QStringLiteral("36")},
                                     {"object.serial", QStringLiteral("41")}}};

// The node WirePlumber makes of the libcamera camera, where PipeWire's libcamera plugin is installed.
const FakeDevice PipeWireLibcameraWebcam{
    "pipewire libcamera C270",
    QStringLiteral("GstPipeWireDevice"),
    QStringLiteral("C270 HD WEBCAM"),
    {{"factory.name", QStringLiteral("api.libcamera.source")},
     {"node.name", QStringLiteral("libcamera_input._SB_.PCI0.XHC_.RHUB.HS02-2_1.0-046d_0825")},
     {"node.description", QStringLiteral("C270 HD WEBCAM")},
     {"media.class", QStringLiteral("Video/Source")},
     {"object.path", QStringLiteral("libcamera:\\_SB_.PCI0.XHC_.RHUB.HS02-2:1.0-046d:0825")},
     {"device.api", QStringLiteral("libcamera")},
     {"api.libcamera.path", QStringLiteral("\\_SB_.PCI0.XHC_.RHUB.HS02-2:1.0-046d:0825")},
     {"api.libcamera.location", QStringLiteral("external")},
     {"device.product.name", QStringLiteral("C270 HD WEBCAM")},
     {"object.id", QStringLiteral("38")},
     {"object.serial", QStringLiteral("44")}}};

// A second camera, a Microsoft LifeCam behind a hub in port 3 (ports 3.4), on a machine whose
// firmware names only the controller.
const FakeDevice V4l2LifeCam{"v4l2 LifeCam",
                             QStringLiteral("GstV4l2Device"),
                             QStringLiteral("Microsoft LifeCam HD-3000"),
                             {{"device.bus_path", QStringLiteral("pci-0000:00:14.0-usb-0:3.4:1.0")},
                              {"device.vendor.id", QStringLiteral("045e")},
                              {"device.product.id", QStringLiteral("0779")},
                              {"device.api", QStringLiteral("v4l2")},
                              {"device.path", QStringLiteral("/dev/video2")},
                              {"v4l2.device.bus_info", QStringLiteral("usb-0000:00:14.0-3.4")}}};
// Its name ends in "-3.4:1.0-045e:0779" and expects "usb:3.4:045e:0779", the same key as
// V4l2LifeCam, whose bus info ends in "-3.4", so both count as one camera.
const FakeDevice LibcameraLifeCam{
    "libcamera LifeCam", QStringLiteral("GstLibcameraDevice"), QStringLiteral("\\_SB_.PCI0-3.4:1.0-045e:0779"), {}};

// A stream that a program offers through PipeWire (gst-launch-1.0 ... ! pipewiresink mode=provide),
// as gst-device-monitor-1.0 printed it: nothing names a camera.
FakeDevice programStream(const char* label, const QString& name, const QString& serial) {
    // node.name, node.description and media.name all carry `name`, and object.id and object.serial
    // carry `serial`, so two streams of one name differ only in serial.
    return {label,
            QStringLiteral("GstPipeWireDevice"),
            name,
            {{"node.name", name},
             {"node.description", name},
             {"media.class", QStringLiteral("Video/Source")},
             {"media.name", name},
             {"stream.is-live", QStringLiteral("true")},
             {"node.driver", QStringLiteral("true")},
             {"client.id", QStringLiteral("35")},
             {"object.id", serial},
             {"object.serial", serial}}};
}

TEST(CameraIdentity, EachProviderNamesTheCameraItself) {
    // Has bus info but no vendor or product id, and its expected key is "v4l2:" and its device
    // path rather than a usb key.
    const FakeDevice noUdev{"v4l2 without udev",
                            QStringLiteral("GstV4l2Device"),
                            QStringLiteral("C270 HD WEBCAM"),
                            {{"device.path", QStringLiteral("/dev/video0")},
                             {"udev-probed", QStringLiteral("false")},
                             {"device.api", QStringLiteral("v4l2")},
                             {"v4l2.device.bus_info", QStringLiteral("usb-0000:00:14.0-2")}}};
    // Only udev's bus path, a vendor id in capitals and a product id without its leading zero, yet
    // the expected key equals c270: the port comes from the path's "-0:2:1.0" and the ids come out
    // as 046d and 0825.
    const FakeDevice busPathOnly{"v4l2 with only udev's path",
                                 QStringLiteral("GstV4l2Device"),
                                 QStringLiteral("C270 HD WEBCAM"),
                                 {{"device.bus_path", QStringLiteral("pci-0000:00:14.0-usbv2-0:2:1.0")},
                                  {"device.vendor.id", QStringLiteral("046D")},
                                  {"device.product.id", QStringLiteral("825")}}};
    // Bus info without a PCI address; its last part "1.2" becomes the port, giving
    // "usb:1.2:046d:0825".
    const FakeDevice platformController{"v4l2 on a board's controller",
                                        QStringLiteral("GstV4l2Device"),
                                        QStringLiteral("C270 HD WEBCAM"),
                                        {{"device.vendor.id", QStringLiteral("046d")},
                                         {"device.product.id", QStringLiteral("0825")},
                                         {"v4l2.device.bus_info", QStringLiteral("usb-xhci-hcd.0.auto-1.2")}}};
    // A "platform:" bus and no ids, so the key is the device path, "v4l2:/dev/video10".
    const FakeDevice loopback{"v4l2 loopback",
                              QStringLiteral("GstV4l2Device"),
                              QStringLiteral("Dummy video device (0x0000)"),
                              {{"device.api", QStringLiteral("v4l2")},
                               {"device.path", QStringLiteral("/dev/video10")},
                               {"device.bus_path", QStringLiteral("platform-v4l2loopback-000")},
                               {"v4l2.device.bus_info", QStringLiteral("platform:v4l2loopback-000")}}};
    // Reached through PipeWire, but its object.path and device.api give a V4l2 backend and the
    // same key as `loopback`, so the two are one device.
    const FakeDevice pipewireLoopback{"pipewire loopback",
                                      QStringLiteral("GstPipeWireDevice"),
                                      QStringLiteral("Dummy video device (0x0000) (V4L2)"),
                                      {{"object.path", QStringLiteral("v4l2:/dev/video10")},
                                       {"device.api", QStringLiteral("v4l2")},
                                       {"api.v4l2.cap.bus_info", QStringLiteral("platform:v4l2loopback-000")}}};
    // A camera not on USB: the key is "libcamera:" followed by the display name.
    const FakeDevice boardCamera{"libcamera board camera",
                                 QStringLiteral("GstLibcameraDevice"),
                                 QStringLiteral("/base/soc/i2c0mux/i2c@1/imx219@10"),
                                 {{"api.libcamera.Model", QStringLiteral("imx219")}}};
    // The display name is only the sensor's model here, yet the expected key equals boardCamera's,
    // read from the libcamera path properties.
    const FakeDevice pipewireBoardCamera{
        "pipewire board camera",
        QStringLiteral("GstPipeWireDevice"),
        QStringLiteral("imx219"),
        {{"object.path", QStringLiteral("libcamera:/base/soc/i2c0mux/i2c@1/imx219@10")},
         {"device.api", QStringLiteral("libcamera")},
         {"api.libcamera.path", QStringLiteral("/base/soc/i2c0mux/i2c@1/imx219@10")}}};
    // A device of another provider type: both api and backend are Other, and the key is empty.
    const FakeDevice deckLink{"decklink",
                              QStringLiteral("GstDecklinkDevice"),
                              QStringLiteral("DeckLink Mini Recorder"),
                              {{"persistent-id", QStringLiteral("1234")}}};

    // "usb:", the port, the vendor id and the product id: bus info "usb-0000:00:14.0-2" with 046d
    // and 0825 gives this.
    const QString c270 = QStringLiteral("usb:2:046d:0825");
    // `api` is the provider that listed the device and `backend` what that provider reads the
    // camera through; they differ only for PipeWire nodes.
    const struct {
        FakeDevice device;
        CameraApi api, backend;
        QString key;
    } cases[] = {
        {V4l2Webcam, CameraApi::V4l2, CameraApi::V4l2, c270},
        {LibcameraWebcam, CameraApi::Libcamera, CameraApi::Libcamera, c270},
        {PipeWireV4l2Webcam, CameraApi::PipeWire, CameraApi::V4l2, c270},
        {PipeWireLibcameraWebcam, CameraApi::PipeWire, CameraApi::Libcamera, c270},
        {V4l2LifeCam, CameraApi::V4l2, CameraApi::V4l2, QStringLiteral("usb:3.4:045e:0779")},
        {LibcameraLifeCam, CameraApi::Libcamera, CameraApi::Libcamera, QStringLiteral("usb:3.4:045e:0779")},
        {noUdev, CameraApi::V4l2, CameraApi::V4l2, QStringLiteral("v4l2:/dev/video0")},
        {busPathOnly, CameraApi::V4l2, CameraApi::V4l2, c270},
        {platformController, CameraApi::V4l2, CameraApi::V4l2, QStringLiteral("usb:1.2:046d:0825")},
        {loopback, CameraApi::V4l2, CameraApi::V4l2, QStringLiteral("v4l2:/dev/video10")},
        {pipewireLoopback, CameraApi::PipeWire, CameraApi::V4l2, QStringLiteral("v4l2:/dev/video10")},
        {boardCamera, CameraApi::Libcamera, CameraApi::Libcamera,
         QStringLiteral("libcamera:/base/soc/i2c0mux/i2c@1/imx219@10")},
        {pipewireBoardCamera, CameraApi::PipeWire, CameraApi::Libcamera,
         QStringLiteral("libcamera:/base/soc/i2c0mux/i2c@1/imx219@10")},
        {programStream("program stream", QStringLiteral("fakecam"), QStringLiteral("38")), CameraApi::PipeWire,
         CameraApi::Other, QString()},
        {deckLink, CameraApi::Other, CameraApi::Other, QString()},
    };
    for (const auto& c : cases) {
        const CameraIdentity identity = identify(c.device);
        // The label is streamed after each check so a failure names its case.
        EXPECT_EQ(identity.api, c.api) << c.device.label;
        EXPECT_EQ(identity.backend, c.backend) << c.device.label;
        EXPECT_EQ(identity.physicalKey, c.key) << c.device.label;
    }
}

// With a session the order is PipeWire, libcamera, V4L2, other; without one PipeWire falls below
// zero while Other stays at or above it.
TEST(CameraIdentity, ProvidersArePreferredPipeWireLibcameraV4l2) {
    EXPECT_GT(preferenceOf(CameraApi::PipeWire, true), preferenceOf(CameraApi::Libcamera, true));
    EXPECT_GT(preferenceOf(CameraApi::Libcamera, true), preferenceOf(CameraApi::V4l2, true));
    EXPECT_GT(preferenceOf(CameraApi::V4l2, true), preferenceOf(CameraApi::Other, true));
    EXPECT_LT(preferenceOf(CameraApi::PipeWire, false), 0);
    EXPECT_GE(preferenceOf(CameraApi::Other, false), 0);

    // The identity overload also ranks the backend: of two PipeWire nodes the libcamera one comes
    // first, and every PipeWire node still falls below zero without a session.
    const CameraIdentity order[] = {identify(PipeWireLibcameraWebcam), identify(PipeWireV4l2Webcam),
                                    identify(LibcameraWebcam), identify(V4l2Webcam)};
    // Starts at 1 to compare each entry with the one before it, so the whole list must be strictly
    // falling.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        EXPECT_GT(preferenceOf(order[i - 1], true), preferenceOf(order[i], true)) << i;
    }
    EXPECT_LT(preferenceOf(order[0], false), 0);
    EXPECT_LT(preferenceOf(order[1], false), 0);
}

// The labels of the devices shown of `devices`, as the list would give them (index = position).
std::vector<std::string> shownOf(const std::vector<FakeDevice>& devices, bool pipewireSessionRuns) {
    std::vector<ListedCamera> cameras;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        cameras.push_back({identify(devices[i]), int(i)});
    }
    std::vector<std::string> labels;
    for (const int index : camerasToShow(cameras, pipewireSessionRuns)) {
        labels.emplace_back(devices[std::size_t(index)].label);
    }
    return labels;
}

TEST(CameraIdentity, OneCameraIsShownOnceThroughThePreferredProvider) {
    // Two streams with the same name and different serials; the case below expects both, so
    // devices with an empty key are never merged.
    const FakeDevice streamA = programStream("program stream A", QStringLiteral("fakecam"), QStringLiteral("38"));
    const FakeDevice streamB = programStream("program stream B", QStringLiteral("fakecam"), QStringLiteral("40"));
    // In every case the shown labels keep the devices' list order: "two cameras, each through two
    // providers" shows position 2 before position 3. Without a session every PipeWire device is
    // hidden, even a stream that nothing else lists, and libcamera then wins over V4L2.
    const struct {
        const char* what;
        std::vector<FakeDevice> devices;
        bool session;
        std::vector<std::string> shown;
    } cases[] = {
        {"three providers, a session", {V4l2Webcam, LibcameraWebcam, PipeWireV4l2Webcam}, true, {"pipewire v4l2 C270"}},
        {"three providers, no session (a PipeWire device left from before)",
         {V4l2Webcam, LibcameraWebcam, PipeWireV4l2Webcam},
         false,
         {"libcamera C270"}},
        {"both PipeWire nodes too, a session",
         {PipeWireV4l2Webcam, V4l2Webcam, PipeWireLibcameraWebcam, LibcameraWebcam},
         true,
         {"pipewire libcamera C270"}},
        {"both PipeWire nodes too, no session",
         {PipeWireV4l2Webcam, V4l2Webcam, PipeWireLibcameraWebcam, LibcameraWebcam},
         false,
         {"libcamera C270"}},
        {"V4L2 alone", {V4l2Webcam}, true, {"v4l2 C270"}},
        {"V4L2 and libcamera, no session", {LibcameraWebcam, V4l2Webcam}, false, {"libcamera C270"}},
        {"two cameras, each through two providers",
         {V4l2Webcam, V4l2LifeCam, LibcameraLifeCam, LibcameraWebcam},
         false,
         {"libcamera LifeCam", "libcamera C270"}},
        {"two cameras, one of them through PipeWire too",
         {V4l2Webcam, PipeWireV4l2Webcam, V4l2LifeCam},
         true,
         {"pipewire v4l2 C270", "v4l2 LifeCam"}},
        {"streams that nothing names are all shown",
         {streamA, V4l2Webcam, streamB, PipeWireV4l2Webcam},
         true,
         {"program stream A", "program stream B", "pipewire v4l2 C270"}},
        {"no PipeWire device at all without a session", {streamA, V4l2Webcam}, false, {"v4l2 C270"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownOf(c.devices, c.session), c.shown) << c.what;
    }
}

// For each list and both session states, every device shown must carry the webcam's key, whichever
// provider won.
TEST(CameraIdentity, TheKeyIsTheSameWhicheverProviderShowsTheCamera) {
    const std::vector<std::vector<FakeDevice>> lists = {
        {V4l2Webcam},
        {V4l2Webcam, LibcameraWebcam},
        {V4l2Webcam, LibcameraWebcam, PipeWireV4l2Webcam},
        {V4l2Webcam, LibcameraWebcam, PipeWireV4l2Webcam, PipeWireLibcameraWebcam},
        {PipeWireV4l2Webcam},
    };
    for (const bool session : {true, false}) {
        // Without a session the list holding only the PipeWire node shows nothing, so no key is
        // checked for it.
        for (const std::vector<FakeDevice>& devices : lists) {
            std::vector<ListedCamera> cameras;
            for (std::size_t i = 0; i < devices.size(); ++i) {
                cameras.push_back({identify(devices[i]), int(i)});
            }
            for (const int index : camerasToShow(cameras, session)) {
                EXPECT_EQ(cameras[std::size_t(index)].identity.physicalKey, QStringLiteral("usb:2:046d:0825"))
                    << devices[std::size_t(index)].label << " session " << session;
            }
        }
    }
}

TEST(CameraIdentity, TheDevicesOfOneCameraThroughOneProviderAreAllShown) {
    // A laptop's camera with an infrared sensor: two V4L2 nodes, two interfaces, one USB device.
    const auto v4l2Node = [](const char* label, const char* node, const char* interface) {
        return FakeDevice{
            label,
            QStringLiteral("GstV4l2Device"),
            QStringLiteral("Integrated Camera"),
            {{"device.api", QStringLiteral("v4l2")},
             {"device.path", QString::fromLatin1(node)},
             {"device.bus_path", QStringLiteral("pci-0000:00:14.0-usb-0:8:1.%1").arg(QLatin1String(interface))},
             {"device.vendor.id", QStringLiteral("5986")},
             {"device.product.id", QStringLiteral("2115")},
             {"v4l2.device.bus_info", QStringLiteral("usb-0000:00:14.0-8")}}};
    };
    // The two libcamera names differ the same way, in the interface before the ids.
    const auto libcamera = [](const char* label, const char* interface) {
        return FakeDevice{label,
                          QStringLiteral("GstLibcameraDevice"),
                          QStringLiteral("\\_SB_.PCI0.XHC_.RHUB.HS08-8:1.%1-5986:2115").arg(QLatin1String(interface)),
                          {}};
    };
    const std::vector<FakeDevice> devices = {v4l2Node("v4l2 colour", "/dev/video0", "0"),
                                             v4l2Node("v4l2 infrared", "/dev/video2", "2"),
                                             libcamera("libcamera colour", "0"), libcamera("libcamera infrared", "2")};
    // Both libcamera devices are shown and both V4L2 devices hidden: deduplication works across
    // providers, not between devices of one provider.
    EXPECT_EQ(shownOf(devices, false), (std::vector<std::string>{"libcamera colour", "libcamera infrared"}));
    // With V4L2 alone, both of its nodes stay.
    EXPECT_EQ(shownOf({devices[0], devices[1]}, false), (std::vector<std::string>{"v4l2 colour", "v4l2 infrared"}));
}

// PIPEWIRE_RUNTIME_DIR replaces XDG_RUNTIME_DIR as the folder; a PIPEWIRE_REMOTE name replaces
// "pipewire-0" in both paths; a remote given as an absolute path is the only path; with no
// variables only the system-wide socket is tried.
TEST(CameraIdentity, PipeWireIsLookedForWhereItsClientsLook) {
    const struct {
        std::map<std::string, QString> environment;
        QStringList paths;
    } cases[] = {
        {{{"XDG_RUNTIME_DIR", QStringLiteral("/run/user/1000")}},
         {QStringLiteral("/run/user/1000/pipewire-0"), QStringLiteral("/run/pipewire/pipewire-0")}},
        {{{"XDG_RUNTIME_DIR", QStringLiteral("/run/user/1000")}, {"PIPEWIRE_RUNTIME_DIR", QStringLiteral("/tmp/pw")}},
         {QStringLiteral("/tmp/pw/pipewire-0"), QStringLiteral("/run/pipewire/pipewire-0")}},
        {{{"XDG_RUNTIME_DIR", QStringLiteral("/run/user/1000")}, {"PIPEWIRE_REMOTE", QStringLiteral("pipewire-1")}},
         {QStringLiteral("/run/user/1000/pipewire-1"), QStringLiteral("/run/pipewire/pipewire-1")}},
        {{{"XDG_RUNTIME_DIR", QStringLiteral("/run/user/1000")}, {"PIPEWIRE_REMOTE", QStringLiteral("/srv/pw.sock")}},
         {QStringLiteral("/srv/pw.sock")}},
        {{}, {QStringLiteral("/run/pipewire/pipewire-0")}},
    };
    for (const auto& c : cases) {
        const auto environment = [&c](const char* name) {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? QString() : found->second;
        };
        // The message is the expected paths joined, naming the failing case.
        EXPECT_EQ(pipewireSocketPaths(environment), c.paths) << c.paths.join(QLatin1Char(' ')).toStdString();
    }
}

// A socket at `path` that takes connections while `listening`, or is left behind as by a daemon
// that was killed.
int bindSocket(const QString& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray file = path.toLocal8Bit();
    // `address` was zero-initialised, so the path bytes are followed by a NUL as long as they are
    // shorter than sun_path.
    std::copy(file.begin(), file.end(), address.sun_path);
    // bind creates the socket file at `path`.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    if (listening) {
        EXPECT_EQ(::listen(fd, 1), 0);
        return fd;
    }
    ::close(fd);
    // -1: no descriptor to close.
    return -1;
}

TEST(CameraIdentity, ASessionRunsWhileItsSocketTakesConnections) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto environment = [&folder](const char* name) {
        // Only XDG_RUNTIME_DIR is set, so the folder's pipewire-0 and the system-wide path are
        // what is searched.
        return QByteArray(name) == "XDG_RUNTIME_DIR" ? folder.path() : QString();
    };
    // A system-wide socket would be found whatever the folder holds, making the false checks below
    // fail.
    if (QFile::exists(QStringLiteral("/run/pipewire/pipewire-0"))) {
        GTEST_SKIP() << "a system-wide PipeWire runs here";
    }
    EXPECT_FALSE(pipewireSessionIsRunning(environment)); // no socket

    // The return value is -1 here and needs no close.
    bindSocket(folder.filePath(QStringLiteral("pipewire-0")), false);
    EXPECT_FALSE(pipewireSessionIsRunning(environment)); // its daemon is gone

    // bind fails on a path that already exists, so the stale file goes first.
    QFile::remove(folder.filePath(QStringLiteral("pipewire-0")));
    const int daemon = bindSocket(folder.filePath(QStringLiteral("pipewire-0")), true);
    // Now the same path accepts connections, so the session counts as running; the folder and its
    // socket file go when `folder` is destroyed.
    EXPECT_TRUE(pipewireSessionIsRunning(environment));
    ::close(daemon);
}

} // namespace
} // namespace skyloupe
