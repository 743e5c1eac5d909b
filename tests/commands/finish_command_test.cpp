/*
 * Checks --finish by running the program as a child: it reads a picture file, applies the stored
 * settings (resize, free text, date, text outline) and writes the result as .jpg, .jpeg or .bmp.
 * Before each test the fixture writes a black 320 by 240 BMP into a temporary folder, and settings
 * written with SettingsStore inside a test are the ones the child reads. The tests cover the
 * finished size and pixels, the outline's default, the exit code and message of each refused
 * input, and runs whose environment offers no usable display.
 */
#include "core/settings_store.h"
#include "imaging/bmp_codec.h"
#include "imaging/image_support.h"
#include "test_support.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace skyloupe {
namespace {

class FinishCommandTest : public testing::Test {
protected:
    void SetUp() override {
        source = dir.filePath(QStringLiteral("frame.bmp"));
        writeBmpFile(source, test::filledPicture(320, 240, {0, 0, 0}));
    }

    // Puts --finish in front of the given source and output paths.
    static test::ProgramRun finish(const QStringList& arguments) {
        return test::runProgram(QStringList{QStringLiteral("--finish")} + arguments);
    }

    test::IsolatedHome home; // the child inherits the isolated settings folder
    QTemporaryDir dir;
    QString source;
};

TEST_F(FinishCommandTest, FinishesWithTheStoredSettingsAndLeavesTheSourceAlone) {
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeBool(QStringLiteral("resize"), true);
    store.writeInteger(QStringLiteral("resize width"), 160);
    store.writeInteger(QStringLiteral("resize height"), 100);
    store.writeString(QStringLiteral("text"), QStringLiteral("Garden"));
    store.writeInteger(QStringLiteral("text-pos"), 3);
    store.writeBool(QStringLiteral("date-enabled"), false);
    const QByteArray original = test::readFile(source);

    // An upper-case .JPEG extension is accepted; the result is read back with JPG named as its
    // format.
    const QString jpeg = dir.filePath(QStringLiteral("out.JPEG"));
    const test::ProgramRun run = finish({source, jpeg});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QImage picture(jpeg, "JPG");
    ASSERT_EQ(picture.size(), QSize(160, 100));
    // Three pixels of one row near the top left are summed, so the text passes if any one of them
    // is lit; the far corner must stay near black, with a little room for JPEG noise.
    EXPECT_GT(qGray(picture.pixel(14, 16)) + qGray(picture.pixel(20, 16)) + qGray(picture.pixel(30, 16)), 0)
        << "the white free text at the top left";
    EXPECT_LT(qGray(picture.pixel(150, 90)), 10);
    // Comparing the source's bytes after each run shows that finishing writes only to its output.
    EXPECT_EQ(test::readFile(source), original);

    const QString bmp = dir.filePath(QStringLiteral("out.bmp"));
    ASSERT_EQ(finish({source, bmp}).exitCode, 0);
    EXPECT_EQ(readBmpFile(bmp).width(), 160);
    EXPECT_EQ(test::readFile(source), original);
}

TEST_F(FinishCommandTest, TheOutlineIsOnForNewSettingsAndFollowsTheStoredValue) {
    // White text on a white picture shows only through its dark edge.
    writeBmpFile(source, test::filledPicture(320, 240, {255, 255, 255}));
    // Each case pairs the stored text-outline value (nullopt for never written) with whether black
    // pixels are expected; on a white source only the outline can make them.
    const std::pair<std::optional<bool>, bool> cases[] = {{std::nullopt, true}, {true, true}, {false, false}};
    for (const auto& [stored, edged] : cases) {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        // The date is turned off, so only the text's edge can put black pixels into the 200 by 40
        // area counted below.
        store.writeBool(QStringLiteral("date-enabled"), false);
        if (stored) {
            store.writeBool(QStringLiteral("text-outline"), *stored);
        }
        const QString output = dir.filePath(QStringLiteral("outlined.bmp"));
        const test::ProgramRun run = finish({source, output});
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        const Bitmap finished = readBmpFile(output);
        int dark = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 200; ++x) {
                dark += test::pixelAt(finished, x, y) == test::Rgb{0, 0, 0};
            }
        }
        // -1 in the message marks the never-written case.
        EXPECT_EQ(dark > 0, edged) << (stored ? int(*stored) : -1);
    }
}

TEST_F(FinishCommandTest, FailsWithAClearMessage) {
    const QString fifo = dir.filePath(QStringLiteral("frames.bmp"));
    // A named pipe given a .bmp name; opening it to read would wait for a writer, so it has to be
    // turned away as not a regular file before any read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        QStringList arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {{source}, 2, "usage"},
        {{source, dir.filePath(QStringLiteral("out.png"))}, 2, ".jpg, .jpeg or .bmp"},
        {{source, source}, 2, "another file"},
        {{dir.filePath(QStringLiteral("none.bmp")), dir.filePath(QStringLiteral("out.jpg"))}, 1, "No such file"},
        {{source, source + QStringLiteral("/inside-a-file.jpg")}, 1, "Cannot write"},
        {{QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("out.jpg"))},
         1,
         "'/dev/zero' cannot be read as a picture: it is not a regular file"},
        {{fifo, dir.filePath(QStringLiteral("out.jpg"))},
         1,
         "frames.bmp' cannot be read as a picture: it is not a regular file"},
    };
    // Wrong use (no output, a .png, an output equal to the source) ends in 2. A missing source, an
    // output path below a regular file, or a source that is not a regular file ends in 1.
    for (const auto& c : cases) {
        const test::ProgramRun run = finish(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.message))) << run.errors.toStdString();
    }
    // No case left out.jpg behind, not even those that got past the argument checks.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out.jpg"))));
}

// Modes that draw text but show no window, started from a desktop session's environment that no
// longer has a display, or from cron with no runtime folder: they finish their work, and say
// nothing about either.
TEST_F(FinishCommandTest, WindowlessModesNeedNoDisplayNorRuntimeFolder) {
    // Three environments for the child: an X11 platform with a display, a Wayland platform with a
    // socket and the temporary folder as runtime folder, and entries naming QT_QPA_PLATFORM and
    // XDG_RUNTIME_DIR with no value.
    const QStringList sessions[] = {
        {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=:97"), QStringLiteral("XDG_RUNTIME_DIR")},
        {QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("WAYLAND_DISPLAY=wayland-97"),
         QStringLiteral("XDG_RUNTIME_DIR=") + dir.path()},
        {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("XDG_RUNTIME_DIR")},
    };
    const QString output = dir.filePath(QStringLiteral("out.jpg"));
    const QStringList modes[] = {
        {QStringLiteral("--finish"), source, output},
        {QStringLiteral("--snapshot"), output, QStringLiteral("--driver"), QStringLiteral("0")},
    };
    for (const QStringList& environment : sessions) {
        for (const QStringList& arguments : modes) {
            // Removed first, so the existence check below shows that this very run wrote the
            // picture.
            QFile::remove(output);
            const test::ProgramRun run = test::runProgram(arguments, environment);
            const std::string where =
                (arguments[0] + QLatin1Char(' ') + environment.join(QLatin1Char(' '))).toStdString();
            EXPECT_EQ(run.exitCode, 0) << where;
            // Standard error must be empty, so any warning the child prints fails the case.
            EXPECT_EQ(run.errors, QString()) << where;
            EXPECT_TRUE(QFile::exists(output));
        }
    }
}

} // namespace
} // namespace skyloupe
