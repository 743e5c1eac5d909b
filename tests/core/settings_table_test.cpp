#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace skyloupe {
namespace {

class SettingsTableTest : public testing::Test {
protected:
    void SetUp() override {
        test::resetSettingHolders();
        store.openKey(SettingsStore::ProgramKey, true);
    }
    void TearDown() override { test::resetSettingHolders(); }

    test::IsolatedHome home;
    SettingsStore store;
};

TEST_F(SettingsTableTest, AnEmptyStoreGivesEveryHolderItsDefault) {
    EXPECT_TRUE(loadStoredSettings(store).isEmpty());
    EXPECT_EQ(CurrentServer.host, QString());
    EXPECT_TRUE(CurrentServer.passive); // new settings work behind a home router
    EXPECT_EQ(UploadOptions.refreshSeconds, 60);
    EXPECT_EQ(UploadOptions.remoteBaseName, QStringLiteral("kamera"));
    EXPECT_TRUE(UploadOptions.sendAsJpeg);
    EXPECT_EQ(ProgramOptions.frameRate, 30);
    EXPECT_TRUE(ProgramOptions.keepTrying); // on where the file lacks it
    EXPECT_EQ(ImageOptions.jpegQuality, 80);
    EXPECT_EQ(ImageOptions.resizeWidth, 320);
    EXPECT_EQ(ImageOptions.resizeHeight, 240);
    EXPECT_EQ(ImageOptions.overlayMargin, 10);
    EXPECT_EQ(TextStyle.text, QStringLiteral("skyloupe.example.net"));
    EXPECT_TRUE(TextStyle.enabled);
    EXPECT_EQ(TextStyle.fontName, QStringLiteral("Verdana"));
    EXPECT_EQ(TextStyle.size, 8);
    EXPECT_EQ(TextStyle.margin, 10);
    EXPECT_EQ(TextStyle.color, 0xFFFFFF);
    EXPECT_EQ(TextStyle.position, TopLeft);
    EXPECT_TRUE(DateStyle.enabled);
    EXPECT_EQ(DateStyle.size, 10);
    EXPECT_EQ(DateStyle.color, 0x00FFFF);
    EXPECT_EQ(DateStyle.position, BottomRight);
    EXPECT_TRUE(CurrentServer.safePublish);
    EXPECT_EQ(CurrentServer.tlsMode, 0);
    EXPECT_EQ(CurrentServer.tlsFingerprint, QString());
}

struct StoredNumberCase {
    const char* name;
    qint32 stored;
    qint32 (*holder)();
    qint32 expected;
};

class StoredNumberTest : public SettingsTableTest, public testing::WithParamInterface<StoredNumberCase> {};

TEST_P(StoredNumberTest, IsClampedOrCutAsItsHolderRequires) {
    const StoredNumberCase& c = GetParam();
    store.writeInteger(QString::fromUtf8(c.name), c.stored);
    EXPECT_TRUE(loadStoredSettings(store).isEmpty());
    EXPECT_EQ(c.holder(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredNumberTest,
    testing::Values(StoredNumberCase{"format", 5, [] { return qint32(UploadOptions.sendAsJpeg); }, 1},
                    StoredNumberCase{"format", 0, [] { return qint32(UploadOptions.sendAsJpeg); }, 0},
                    StoredNumberCase{"refresh", 0, [] { return UploadOptions.refreshSeconds; }, 1},
                    StoredNumberCase{"refresh", 200000, [] { return UploadOptions.refreshSeconds; }, 100000},
                    StoredNumberCase{"framerate", 45, [] { return ProgramOptions.frameRate; }, 30},
                    StoredNumberCase{"framerate", -3, [] { return ProgramOptions.frameRate; }, 0},
                    StoredNumberCase{"jpeg quality", 101, [] { return ImageOptions.jpegQuality; }, 100},
                    StoredNumberCase{"text-pos", 259, [] { return qint32(TextStyle.position); }, 3},
                    StoredNumberCase{"date-pos", -1, [] { return qint32(DateStyle.position); }, 255},
                    StoredNumberCase{"resize width", 5000, [] { return ImageOptions.resizeWidth; }, 5000},
                    StoredNumberCase{"text-margin", -20, [] { return TextStyle.margin; }, -20},
                    StoredNumberCase{"on top", -7, [] { return qint32(ProgramOptions.alwaysOnTop); }, 1},
                    StoredNumberCase{"tls", 3, [] { return CurrentServer.tlsMode; }, 2},
                    StoredNumberCase{"tls", -1, [] { return CurrentServer.tlsMode; }, 0},
                    StoredNumberCase{"protocol", 2, [] { return CurrentServer.protocol; }, 1}));

TEST_F(SettingsTableTest, AValueOfTheWrongTypeKeepsItsDefaultAndTheRestStillLoads) {
    store.writeInteger(QStringLiteral("host"), 1);
    store.writeString(QStringLiteral("refresh"), QStringLiteral("30"));
    store.writeBool(QStringLiteral("format"), false);
    store.writeBool(QStringLiteral("on top"), true);
    EXPECT_EQ(loadStoredSettings(store), (QStringList{QStringLiteral("Invalid data type for 'host'"),
                                                      QStringLiteral("Invalid data type for 'refresh'")}));
    EXPECT_EQ(CurrentServer.host, QString());
    EXPECT_EQ(UploadOptions.refreshSeconds, 60);
    EXPECT_FALSE(UploadOptions.sendAsJpeg);
    EXPECT_TRUE(ProgramOptions.alwaysOnTop);
}

TEST_F(SettingsTableTest, ReadsInTheDesignedOrder) {
    QStringList names;
    for (const StoredSetting& setting : storedSettings()) {
        names << setting.name;
    }
    EXPECT_EQ(names.size(), 67); // all but "language" and "Driver"
    EXPECT_EQ(names.first(), QStringLiteral("host"));
    EXPECT_EQ(names.at(38), QStringLiteral("on top"));
    EXPECT_LT(names.indexOf(QStringLiteral("margin")), names.indexOf(QStringLiteral("text-margin")));
    EXPECT_LT(names.indexOf(QStringLiteral("margin")), names.indexOf(QStringLiteral("date-margin")));
}

TEST_F(SettingsTableTest, EveryValueIsSavedByExactlyOneWindowAndComesBackUnchanged) {
    std::multiset<QString> saved;
    for (const auto* order : {&FtpWindowSaveOrder, &ImageWindowSaveOrder, &ProgramWindowSaveOrder, &UnsavedSettings}) {
        saved.insert(order->begin(), order->end());
    }
    for (const StoredSetting& setting : storedSettings()) {
        EXPECT_EQ(saved.count(setting.name), 1u) << setting.name.toStdString();
    }
    EXPECT_EQ(saved.size(), storedSettings().size());

    CurrentServer = {QStringLiteral("ftp.example.org"),
                     QStringLiteral("anna"),
                     QStringLiteral(R"(p"a\ss)"),
                     QStringLiteral("/cam/"),
                     true,
                     false,
                     2,
                     QStringLiteral("AB:CD")};
    UploadOptions = {true, QStringLiteral("/home/anna/pics"), true, 15, QStringLiteral("garden"), false, {}, {}, 0, 0,
                     1};
    ImageOptions = {55, true, true, true, true, true, 640, 480, 7};
    ProgramOptions = {true,
                      true,
                      12,
                      true,
                      true,
                      true,
                      false,
                      ActiveHours{22 * 60, 6 * 60 + 30, 0x1F, 2, -33868800, 151209300, -15},
                      DailyTimelapse{true, 90, true}};
    TextStyle = {Centre, -4, 0x123456, 14, false, false, QStringLiteral("DejaVu Sans"), QStringLiteral("Ogród")};
    DateStyle = {TopRight, 3, 0x654321, 9, false, true, QStringLiteral("DejaVu Serif"), QString()};
    const ServerSettings ftp = CurrentServer;
    const ServerWindowSettings ftpOptions = UploadOptions;
    const OverlayTextStyle text = TextStyle;
    for (const auto* order : {&FtpWindowSaveOrder, &ImageWindowSaveOrder, &ProgramWindowSaveOrder, &UnsavedSettings}) {
        saveStoredSettings(store, *order);
    }
    test::resetSettingHolders();

    EXPECT_TRUE(loadStoredSettings(store).isEmpty());
    EXPECT_EQ(CurrentServer.password, ftp.password);
    EXPECT_EQ(CurrentServer.directory, ftp.directory);
    EXPECT_FALSE(CurrentServer.safePublish);
    EXPECT_EQ(CurrentServer.tlsMode, 2);
    EXPECT_EQ(CurrentServer.tlsFingerprint, QStringLiteral("AB:CD"));
    EXPECT_EQ(UploadOptions.imagesDirectory, ftpOptions.imagesDirectory);
    EXPECT_EQ(UploadOptions.refreshSeconds, 15);
    EXPECT_EQ(UploadOptions.copyNames, 1);
    EXPECT_FALSE(UploadOptions.sendAsJpeg);
    EXPECT_EQ(ImageOptions.jpegQuality, 55);
    EXPECT_EQ(ImageOptions.overlayMargin, 7);
    EXPECT_EQ(ProgramOptions.frameRate, 12);
    EXPECT_TRUE(ProgramOptions.alwaysOnTop);
    EXPECT_FALSE(ProgramOptions.keepTrying);
    EXPECT_EQ(ProgramOptions.activeHours, (ActiveHours{22 * 60, 6 * 60 + 30, 0x1F, 2, -33868800, 151209300, -15}));
    EXPECT_EQ(ProgramOptions.dailyTimelapse, (DailyTimelapse{true, 90, true}));
    EXPECT_EQ(TextStyle.text, text.text);
    EXPECT_EQ(TextStyle.position, Centre);
    EXPECT_EQ(TextStyle.margin, -4);
    EXPECT_FALSE(TextStyle.enabled);
    EXPECT_FALSE(TextStyle.outline);
    EXPECT_TRUE(DateStyle.outline);
    EXPECT_EQ(DateStyle.color, 0x654321);
    EXPECT_EQ(DateStyle.fontName, QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(DateStyle.text, QString()); // the date text is never stored
}

} // namespace
} // namespace skyloupe
