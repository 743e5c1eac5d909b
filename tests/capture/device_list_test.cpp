#include "capture/capture_rules.h"
#include "capture/device_list.h"
#include "capture/fake_cameras.h"
#include "process_events.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

namespace skyloupe {
namespace {

QStringList names(const CaptureDeviceList& list) {
    QStringList result;
    for (const CaptureDriver& driver : list.drivers()) {
        result << driver.name;
    }
    return result;
}

TEST(DeviceList, TheMachinesListStartsWithTheTestPattern) {
    const std::vector<CaptureDriver>& drivers = CaptureDeviceList::program().drivers();
    ASSERT_FALSE(drivers.empty());
    EXPECT_TRUE(drivers[0].isTestPattern());
    EXPECT_EQ(drivers[0].stableId, QStringLiteral("test-pattern"));
    EXPECT_LE(drivers.size(), std::size_t(MaxCaptureDrivers));
}

TEST(DeviceList, FollowsCamerasPluggedInAndOutInTheOrderOfTheirNodes) {
    const auto usbB = test::smallCamera(QStringLiteral("USB B"), QStringLiteral("/dev/video10"));
    const auto usbA = test::smallCamera(QStringLiteral("USB A"), QStringLiteral("/dev/video2"));
    auto cameras = std::make_unique<test::FakeCameras>(std::vector{usbB});
    test::FakeCameras& plugged = *cameras;
    CaptureDeviceList list(std::move(cameras));
    int changes = 0;
    QObject::connect(&list, &CaptureDeviceList::changed, [&] { ++changes; });
    EXPECT_EQ(GetDriverList(list),
              (QStringList{QStringLiteral("Test pattern (built in)"), QStringLiteral("USB B (camera /dev/video10)")}));

    plugged.plug(usbA);
    EXPECT_EQ(names(list),
              (QStringList{QStringLiteral("Test pattern"), QStringLiteral("USB A"), QStringLiteral("USB B")}));
    plugged.plug(usbA); // told twice, listed once
    plugged.unplug(usbB);
    plugged.unplug(usbB);
    EXPECT_EQ(names(list), (QStringList{QStringLiteral("Test pattern"), QStringLiteral("USB A")}));
    EXPECT_EQ(changes, 2);

    for (int node = 20; node < 32; ++node) {
        plugged.plug(
            test::smallCamera(QStringLiteral("Camera %1").arg(node), QStringLiteral("/dev/video%1").arg(node)));
    }
    ASSERT_EQ(list.drivers().size(), std::size_t(MaxCaptureDrivers));
    EXPECT_EQ(list.drivers().back().name, QStringLiteral("Camera 27"));
}

TEST(DeviceList, ChangesReportedOnAnotherThreadArriveOnTheListsThread) {
    auto cameras = std::make_unique<test::FakeCameras>();
    test::FakeCameras& plugged = *cameras;
    CaptureDeviceList list(std::move(cameras));
    const auto usb = test::smallCamera(QStringLiteral("USB"), QStringLiteral("/dev/video0"));
    std::thread([&] { plugged.plug(usb); }).join();
    EXPECT_EQ(list.drivers().size(), 1u); // not before the list's thread runs its events
    EXPECT_TRUE(test::processEventsUntil([&] { return list.drivers().size() == 2; }));
}

TEST(DeviceList, AStoredDeviceIsFollowedToItsNewIndex) {
    const auto usbA = test::smallCamera(QStringLiteral("USB A"), QStringLiteral("/dev/video1"));
    const auto usbB = test::smallCamera(QStringLiteral("USB B"), QStringLiteral("/dev/video0"));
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
        EXPECT_EQ(resolveDriverIndex(list, c.stored, c.id), c.expected) << c.stored << " " << c.id.toStdString();
    }
}

} // namespace
} // namespace skyloupe
