#include "capture/device_settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// Camera names come from the device; whatever they hold, the camera's format must come back.
TEST(DeviceSettings, EveryCameraNameKeepsItsFormat) {
    test::IsolatedHome home;
    const QString ids[] = {
        QStringLiteral("USB Camera\nHD@usb-0000:00:14.0-1"),
        QStringLiteral(" Cam with blanks @usb-2 "),
        QStringLiteral("Back\\slash\r\t@usb-3"),
        QStringLiteral("\n"),
    };
    for (int i = 0; const QString& id : ids) {
        const CaptureFormat format{640 + 16 * i, 480, QStringLiteral("YUY2"), 15 + i};
        rememberFormat(id, format);
        const std::optional<CaptureFormat> remembered = rememberedFormat(id);
        ASSERT_TRUE(remembered.has_value()) << id.toStdString();
        EXPECT_EQ(*remembered, format) << id.toStdString();
        ++i;
    }
}

} // namespace
} // namespace skyloupe
