/*
 * Tests CaptureDeviceList fed by a FakeCameras provider. The test pattern comes first, and cameras
 * are added and removed as the provider reports them, ordered by device node number, listed once
 * despite repeated reports, and capped at MaxCaptureDrivers. A camera seen through both libcamera
 * and PipeWire appears once under the same stable id, with or without a PipeWire socket. Reports
 * made on another thread take effect only when the list's thread runs its events.
 * resolveDriverIndex maps a stored index and id to the current index.
 */
#include "capture/capture_rules.h"
#include "capture/device_list.h"
#include "capture/fake_cameras.h"
#include "process_events.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace skyloupe {
namespace {

// This collects the bare driver names, whereas driverNames, as its expectation below shows, adds
// each driver's kind and node.
QStringList names(const CaptureDeviceList& list) {
    QStringList result;
    for (const CaptureDriver& driver : list.drivers()) {
        result << driver.name;
    }
    return result;
}

TEST(DeviceList, TheMachinesListStartsWithTheTestPattern) {
    // program() is the process-wide list, whose cameras depend on the machine, so only what holds
    // everywhere is checked.
    const std::vector<CaptureDriver>& drivers = CaptureDeviceList::program().drivers();
    ASSERT_FALSE(drivers.empty());
    EXPECT_TRUE(drivers[0].isTestPattern());
    EXPECT_EQ(drivers[0].stableId, QStringLiteral("test-pattern"));
    EXPECT_LE(drivers.size(), std::size_t(MaxCaptureDrivers));
}

TEST(DeviceList, FollowsCamerasPluggedInAndOutInTheOrderOfTheirNodes) {
    const auto usbB = test::smallCamera(QStringLiteral("USB B"), QStringLiteral("/dev/video10"));
    const auto usbA = test::smallCamera(QStringLiteral("USB A"), QStringLiteral("/dev/video2"));
    // The reference stays valid after the list takes ownership, which lets the test plug and
    // unplug cameras through it.
    auto cameras = std::make_unique<test::FakeCameras>(std::vector{usbB});
    test::FakeCameras& plugged = *cameras;
    CaptureDeviceList list(std::move(cameras));
    int changes = 0;
    QObject::connect(&list, &CaptureDeviceList::changed, [&] { ++changes; });
    EXPECT_EQ(driverNames(list),
              (QStringList{QStringLiteral("Test pattern (built in)"), QStringLiteral("USB B (camera /dev/video10)")}));

    // video2 sorts before video10 by node number, not as text, so USB A lands right after the test
    // pattern.
    plugged.plug(usbA);
    EXPECT_EQ(names(list),
              (QStringList{QStringLiteral("Test pattern"), QStringLiteral("USB A"), QStringLiteral("USB B")}));
    plugged.plug(usbA); // told twice, listed once
    plugged.unplug(usbB);
    plugged.unplug(usbB);
    EXPECT_EQ(names(list), (QStringList{QStringLiteral("Test pattern"), QStringLiteral("USB A")}));
    // Only the first plug of USB A and the first unplug of USB B changed the list; the repeated
    // reports emit nothing.
    EXPECT_EQ(changes, 2);

    // Twelve more cameras go on video20 to video31. Camera 27 being last means the list holds the
    // test pattern, USB A and Cameras 20 to 27, ten in all, and leaves the rest out.
    for (int node = 20; node < 32; ++node) {
        plugged.plug(
            test::smallCamera(QStringLiteral("Camera %1").arg(node), QStringLiteral("/dev/video%1").arg(node)));
    }
    ASSERT_EQ(list.drivers().size(), std::size_t(MaxCaptureDrivers));
    EXPECT_EQ(list.drivers().back().name, QStringLiteral("Camera 27"));
}

// A PipeWire session as a client finds it: a socket that takes connections, in a runtime folder.
class PipeWireSocket {
public:
    // Points PIPEWIRE_RUNTIME_DIR at a temporary folder with a socket named pipewire-0 listening
    // in it, so the list sees a running PipeWire session. The variable's old value is kept for the
    // destructor.
    PipeWireSocket() : m_oldDirectory(qgetenv("PIPEWIRE_RUNTIME_DIR")) {
        qputenv("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("pipewire-0")));
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        // This is true only if both bind and listen succeed, and the test asserts it before
        // relying on the socket.
        m_listening =
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_fd, 4) == 0;
    }
    ~PipeWireSocket() {
        ::close(m_fd);
        // A null old value means the variable was unset, so it is removed rather than set to an
        // empty string.
        if (m_oldDirectory.isNull()) {
            qunsetenv("PIPEWIRE_RUNTIME_DIR");
        } else {
            qputenv("PIPEWIRE_RUNTIME_DIR", m_oldDirectory);
        }
    }

private:
public:
    bool isListening() const { return m_listening; }

private:
    // QTemporaryDir removes the folder, socket file included, when the object ends.
    QTemporaryDir m_dir;
    QByteArray m_oldDirectory;
    int m_fd = -1;
    bool m_listening = false;
};

// One USB camera as libcamera and PipeWire both list it: listed once, through PipeWire while a
// session runs and through libcamera otherwise, under the same id either way.
TEST(DeviceList, ACameraListedByTwoProvidersIsListedOnceUnderOneId) {
    // This serves both as the libcamera device's name and as the camera's expected display name
    // when no PipeWire session is found.
    const QString libcameraId = QStringLiteral("\\_SB_.PCI0.XHC_.RHUB.HS02-2:1.0-046d:0825");
    const auto camera = [&] {
        return std::vector{
            test::providerCamera("GstLibcameraDevice", libcameraId, {}),
            test::providerCamera("GstPipeWireDevice", QStringLiteral("C270 HD WEBCAM (V4L2)"),
                                 {{"device.api", QStringLiteral("v4l2")},
                                  {"object.path", QStringLiteral("v4l2:/dev/video0")},
                                  {"api.v4l2.path", QStringLiteral("/dev/video0")},
                                  {"api.v4l2.cap.bus_info", QStringLiteral("usb-0000:00:14.0-2")},
                                  {"device.vendor.id", QStringLiteral("0x046d")},
                                  {"device.product.id", QStringLiteral("0x0825")}}),
            test::smallCamera(QStringLiteral("Another camera"), QStringLiteral("/dev/video4")),
        };
    };
    QStringList ids[2];
    // The same three devices are listed twice, once without and once with a PipeWire socket; the
    // stable ids from both runs are compared afterwards.
    for (const bool session : {false, true}) {
        SCOPED_TRACE(session ? "with a PipeWire session" : "without");
        std::optional<PipeWireSocket> socket;
        if (session) {
            socket.emplace();
            ASSERT_TRUE(socket->isListening());
        }
        CaptureDeviceList list(std::make_unique<test::FakeCameras>(camera()));
        // The three entries are the test pattern, the shared USB camera once, and the other
        // camera.
        ASSERT_EQ(list.drivers().size(), 3U);
        EXPECT_EQ(list.drivers()[1].name, session ? QStringLiteral("C270 HD WEBCAM (V4L2)") : libcameraId);
        for (const CaptureDriver& driver : list.drivers()) {
            // The bool indexes the array: 0 holds the ids from the run without a session, 1 those
            // from the run with one.
            ids[session] << driver.stableId;
        }
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[0][1], QStringLiteral("usb:2:046d:0825"));
}

TEST(DeviceList, ChangesReportedOnAnotherThreadArriveOnTheListsThread) {
    auto cameras = std::make_unique<test::FakeCameras>();
    test::FakeCameras& plugged = *cameras;
    CaptureDeviceList list(std::move(cameras));
    const auto usb = test::smallCamera(QStringLiteral("USB"), QStringLiteral("/dev/video0"));
    // The thread is joined first, so the report has surely been made; the list must still be
    // unchanged, because the change is queued to the list's own thread.
    std::thread([&] { plugged.plug(usb); }).join();
    EXPECT_EQ(list.drivers().size(), 1u); // not before the list's thread runs its events
    // Two entries means the test pattern plus the USB camera.
    EXPECT_TRUE(test::processEventsUntil([&] { return list.drivers().size() == 2; }));
}

TEST(DeviceList, AStoredDeviceIsFollowedToItsNewIndex) {
    const auto usbA = test::smallCamera(QStringLiteral("USB A"), QStringLiteral("/dev/video1"));
    const auto usbB = test::smallCamera(QStringLiteral("USB B"), QStringLiteral("/dev/video0"));
    // video0 sorts before video1, so USB B is entry 1 and USB A entry 2.
    CaptureDeviceList list(std::make_unique<test::FakeCameras>(std::vector{usbA, usbB}));
    const QString idA = list.drivers()[2].stableId;
    const struct {
        int stored;
        QString id;
        int expected;
    } cases[] = {
        {2, idA, 2},
        {1, idA, 2}, // plugged in another order
        {1, QStringLiteral("USB gone@/dev/video5"), -1},
        {1, QString(), 1}, // stored before ids were kept
    };
    for (const auto& c : cases) {
        // A matching id wins over the stored index, an id no longer listed gives -1, and an empty
        // id falls back to the stored index.
        EXPECT_EQ(resolveDriverIndex(list, c.stored, c.id), c.expected) << c.stored << " " << c.id.toStdString();
    }
}

} // namespace
} // namespace skyloupe
