/*
 * Tests per-camera format storage under an isolated home. rememberFormat and rememberedFormat must
 * round-trip a format even for ids holding newlines, blanks, backslashes and control characters.
 * Saving a format must replace the settings file with a single rename into place, watched through
 * inotify, rather than writing values one by one.
 */
#include "capture/device_settings.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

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
    // Each id gets its own format, width 640+16i and rate 15+i, so reading back another id's entry
    // would fail.
    for (int i = 0; const QString& id : ids) {
        const CaptureFormat format{640 + 16 * i, 480, QStringLiteral("YUY2"), 15 + i};
        rememberFormat(id, format);
        const std::optional<CaptureFormat> remembered = rememberedFormat(id);
        ASSERT_TRUE(remembered.has_value()) << id.toStdString();
        EXPECT_EQ(*remembered, format) << id.toStdString();
        ++i;
    }
}

// A format chosen is one choice: the settings file is replaced once, whole, never value by value.
TEST(DeviceSettings, AChosenFormatIsWrittenInOneWrite) {
    test::IsolatedHome home;
    rememberFormat(QStringLiteral("Garden@usb-1"), {320, 240, QStringLiteral("YUY2"), 30}); // the file exists
    // The watch is non-blocking, so the read loop stops once the queued events are drained instead
    // of waiting for more.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(QFileInfo(home.settingsFile()).absolutePath()).constData(),
                                IN_MOVED_TO | IN_CLOSE_WRITE),
              0);
    rememberFormat(QStringLiteral("Garden@usb-1"), {640, 480, QStringLiteral("MJPG"), 15});
    const QByteArray fileName = QFile::encodeName(QFileInfo(home.settingsFile()).fileName());
    int replacements = 0;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got = ::read(watch, buffer, sizeof buffer); got > 0; got = ::read(watch, buffer, sizeof buffer)) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Only IN_MOVED_TO events carrying the settings file's own name count, and a
            // whole-file replacement by rename gives exactly one.
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && fileName == event->name) {
                ++replacements;
            }
            // Events vary in length: each header is followed by len bytes of name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(replacements, 1);
    EXPECT_EQ(rememberedFormat(QStringLiteral("Garden@usb-1")), (CaptureFormat{640, 480, QStringLiteral("MJPG"), 15}));
}

} // namespace
} // namespace skyloupe
