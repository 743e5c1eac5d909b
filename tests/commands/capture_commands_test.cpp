/*
 * Runs the built program as a child in an isolated home and checks the capture commands from
 * outside. --list-drivers prints the built-in test pattern as driver 0. --snapshot writes a
 * finished picture from the driver stored in the settings or the one given with --driver. A
 * missing choice ends in 1, while wrong use, such as an unknown driver or a .png output, ends in
 * 2.
 */
#include "core/settings_store.h"
#include "imaging/bmp_codec.h"
#include "test_support.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

TEST(CaptureCommands, ListsTheDriversByIndex) {
    test::IsolatedHome home;
    const test::ProgramRun listed = test::runProgram({QStringLiteral("--list-drivers")});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors.toStdString();
    EXPECT_TRUE(listed.output.startsWith(QStringLiteral("0: Test pattern (built in)\n")))
        << listed.output.toStdString();
}

TEST(CaptureCommands, TakesAFinishedSnapshotOfTheStoredOrTheGivenDriver) {
    test::IsolatedHome home;
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("snap.bmp"));
    const test::ProgramRun none = test::runProgram({QStringLiteral("--snapshot"), output});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.errors.contains(QStringLiteral("No capture driver selected")));
    EXPECT_TRUE(none.errors.contains(QStringLiteral("--list-drivers")));
    // A driver that is not there is wrong use, and the answer says where the drivers are listed.
    const test::ProgramRun missing =
        test::runProgram({QStringLiteral("--snapshot"), output, QStringLiteral("--driver"), QStringLiteral("7")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(
        missing.errors.contains(QStringLiteral("there is no capture driver 7; 'skyloupe-uploader --list-drivers'")))
        << missing.errors.toStdString();
    // Neither failed run left a picture at the output path.
    EXPECT_FALSE(QFile::exists(output));

    // Written straight into the isolated settings before the next child reads them: driver 0 and a
    // 160 by 120 resize, so the width checked below shows that both stored values were used.
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeInteger(QStringLiteral("Driver"), 0);
    store.writeBool(QStringLiteral("resize"), true);
    store.writeInteger(QStringLiteral("resize width"), 160);
    store.writeInteger(QStringLiteral("resize height"), 120);
    const test::ProgramRun stored = test::runProgram({QStringLiteral("--snapshot"), output});
    ASSERT_EQ(stored.exitCode, 0) << stored.errors.toStdString();
    EXPECT_EQ(readBmpFile(output).width(), 160);

    const QString jpeg = dir.filePath(QStringLiteral("snap.jpg"));
    ASSERT_EQ(test::runProgram({QStringLiteral("--snapshot"), jpeg, QStringLiteral("--driver"), QStringLiteral("0")})
                  .exitCode,
              0);
    // --driver 0 replaces only the driver choice; the stored resize still applies, so the JPEG is
    // 160 by 120 as well.
    EXPECT_EQ(QImage(jpeg).size(), QSize(160, 120));
    // A .png output is wrong use (2) even though a driver is stored.
    EXPECT_EQ(test::runProgram({QStringLiteral("--snapshot"), dir.filePath(QStringLiteral("snap.png"))}).exitCode, 2);
}

} // namespace
} // namespace skyloupe
