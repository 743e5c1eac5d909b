#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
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
    EXPECT_TRUE(loadStoredSettings(store, CurrentSettings).isEmpty());
    EXPECT_EQ(CurrentSettings.server.host, QString());
    EXPECT_TRUE(CurrentSettings.server.passive); // new settings work behind a home router
    EXPECT_EQ(CurrentSettings.upload.refreshSeconds, 60);
    EXPECT_EQ(CurrentSettings.upload.remoteBaseName, QStringLiteral("kamera"));
    EXPECT_TRUE(CurrentSettings.upload.sendAsJpeg);
    EXPECT_EQ(CurrentSettings.program.frameRate, 30);
    EXPECT_TRUE(CurrentSettings.program.keepTrying); // on where the file lacks it
    EXPECT_EQ(CurrentSettings.image.jpegQuality, 80);
    EXPECT_EQ(CurrentSettings.image.resizeWidth, 320);
    EXPECT_EQ(CurrentSettings.image.resizeHeight, 240);
    EXPECT_EQ(CurrentSettings.image.overlayMargin, 10);
    EXPECT_EQ(CurrentSettings.text.text, QStringLiteral("skyloupe.example.net"));
    EXPECT_TRUE(CurrentSettings.text.enabled);
    EXPECT_EQ(CurrentSettings.text.fontName, QStringLiteral("Verdana"));
    EXPECT_EQ(CurrentSettings.text.size, 8);
    EXPECT_EQ(CurrentSettings.text.margin, 10);
    EXPECT_EQ(CurrentSettings.text.color, 0xFFFFFF);
    EXPECT_EQ(CurrentSettings.text.position, TopLeft);
    EXPECT_TRUE(CurrentSettings.date.enabled);
    EXPECT_EQ(CurrentSettings.date.size, 10);
    EXPECT_EQ(CurrentSettings.date.color, 0x00FFFF);
    EXPECT_EQ(CurrentSettings.date.position, BottomRight);
    EXPECT_TRUE(CurrentSettings.server.safePublish);
    EXPECT_EQ(CurrentSettings.server.tlsMode, 0);
    EXPECT_EQ(CurrentSettings.server.tlsFingerprint, QString());
}

// The table works on the value it is given, so that a copy of the settings (a window's draft) can be
// loaded and saved while the settings in force stay as they are.
TEST_F(SettingsTableTest, LoadsIntoAndSavesFromTheValueItIsGiven) {
    store.writeString(QStringLiteral("filename"), QStringLiteral("stored"));
    store.writeInteger(QStringLiteral("text-pos"), Centre);
    const Settings inForce = CurrentSettings;

    Settings draft;
    EXPECT_TRUE(loadStoredSettings(store, draft).isEmpty());
    EXPECT_EQ(draft.upload.remoteBaseName, QStringLiteral("stored"));
    EXPECT_EQ(draft.text.position, Centre);
    EXPECT_EQ(draft.date.position, BottomRight); // a default
    EXPECT_EQ(CurrentSettings, inForce);

    draft.upload.remoteBaseName = QStringLiteral("edited");
    draft.program.activeHours.fromMinutes = 7 * 60;
    saveStoredSettings(store, draft, std::array{QStringLiteral("filename"), QStringLiteral("active from")});
    EXPECT_EQ(store.readString(QStringLiteral("filename")), QStringLiteral("edited"));
    EXPECT_EQ(store.readInteger(QStringLiteral("active from")), 7 * 60);
    EXPECT_EQ(CurrentSettings, inForce);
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
    EXPECT_TRUE(loadStoredSettings(store, CurrentSettings).isEmpty());
    EXPECT_EQ(c.holder(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredNumberTest,
    testing::Values(StoredNumberCase{"format", 5, [] { return qint32(CurrentSettings.upload.sendAsJpeg); }, 1},
                    StoredNumberCase{"format", 0, [] { return qint32(CurrentSettings.upload.sendAsJpeg); }, 0},
                    StoredNumberCase{"refresh", 0, [] { return CurrentSettings.upload.refreshSeconds; }, 1},
                    StoredNumberCase{"refresh", 200000, [] { return CurrentSettings.upload.refreshSeconds; }, 100000},
                    StoredNumberCase{"framerate", 45, [] { return CurrentSettings.program.frameRate; }, 30},
                    StoredNumberCase{"framerate", -3, [] { return CurrentSettings.program.frameRate; }, 0},
                    StoredNumberCase{"jpeg quality", 101, [] { return CurrentSettings.image.jpegQuality; }, 100},
                    StoredNumberCase{"text-pos", 259, [] { return qint32(CurrentSettings.text.position); }, 3},
                    StoredNumberCase{"date-pos", -1, [] { return qint32(CurrentSettings.date.position); }, 255},
                    StoredNumberCase{"resize width", 5000, [] { return CurrentSettings.image.resizeWidth; }, 5000},
                    StoredNumberCase{"text-margin", -20, [] { return CurrentSettings.text.margin; }, -20},
                    StoredNumberCase{"on top", -7, [] { return qint32(CurrentSettings.program.alwaysOnTop); }, 1},
                    StoredNumberCase{"tls", 3, [] { return CurrentSettings.server.tlsMode; }, 2},
                    StoredNumberCase{"tls", -1, [] { return CurrentSettings.server.tlsMode; }, 0},
                    StoredNumberCase{"protocol", 2, [] { return CurrentSettings.server.protocol; }, 1}));

TEST_F(SettingsTableTest, AValueOfTheWrongTypeKeepsItsDefaultAndTheRestStillLoads) {
    store.writeInteger(QStringLiteral("host"), 1);
    store.writeString(QStringLiteral("refresh"), QStringLiteral("30"));
    store.writeBool(QStringLiteral("format"), false);
    store.writeBool(QStringLiteral("on top"), true);
    EXPECT_EQ(loadStoredSettings(store, CurrentSettings),
              (QStringList{QStringLiteral("Invalid data type for 'host'"),
                           QStringLiteral("Invalid data type for 'refresh'")}));
    EXPECT_EQ(CurrentSettings.server.host, QString());
    EXPECT_EQ(CurrentSettings.upload.refreshSeconds, 60);
    EXPECT_FALSE(CurrentSettings.upload.sendAsJpeg);
    EXPECT_TRUE(CurrentSettings.program.alwaysOnTop);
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

    CurrentSettings.server = {QStringLiteral("ftp.example.org"),
                              QStringLiteral("anna"),
                              QStringLiteral(R"(p"a\ss)"),
                              QStringLiteral("/cam/"),
                              true,
                              false,
                              2,
                              QStringLiteral("AB:CD")};
    CurrentSettings.upload = {
        true, QStringLiteral("/home/anna/pics"), true, 15, QStringLiteral("garden"), false, {}, {}, 0, 0, 1};
    CurrentSettings.image = {55, true, true, true, true, true, 640, 480, 7};
    CurrentSettings.program = {true,
                               true,
                               12,
                               true,
                               true,
                               true,
                               false,
                               ActiveHours{22 * 60, 6 * 60 + 30, 0x1F, 2, -33868800, 151209300, -15},
                               DailyTimelapse{true, 90, true}};
    CurrentSettings.text = {
        Centre, -4, 0x123456, 14, false, false, QStringLiteral("DejaVu Sans"), QStringLiteral("Ogród")};
    CurrentSettings.date = {TopRight, 3, 0x654321, 9, false, true, QStringLiteral("DejaVu Serif"), QString()};
    const ServerSettings ftp = CurrentSettings.server;
    const UploadSettings ftpOptions = CurrentSettings.upload;
    const OverlayTextStyle text = CurrentSettings.text;
    for (const auto* order : {&FtpWindowSaveOrder, &ImageWindowSaveOrder, &ProgramWindowSaveOrder, &UnsavedSettings}) {
        saveStoredSettings(store, CurrentSettings, *order);
    }
    test::resetSettingHolders();

    EXPECT_TRUE(loadStoredSettings(store, CurrentSettings).isEmpty());
    EXPECT_EQ(CurrentSettings.server.password, ftp.password);
    EXPECT_EQ(CurrentSettings.server.directory, ftp.directory);
    EXPECT_FALSE(CurrentSettings.server.safePublish);
    EXPECT_EQ(CurrentSettings.server.tlsMode, 2);
    EXPECT_EQ(CurrentSettings.server.tlsFingerprint, QStringLiteral("AB:CD"));
    EXPECT_EQ(CurrentSettings.upload.imagesDirectory, ftpOptions.imagesDirectory);
    EXPECT_EQ(CurrentSettings.upload.refreshSeconds, 15);
    EXPECT_EQ(CurrentSettings.upload.copyNames, 1);
    EXPECT_FALSE(CurrentSettings.upload.sendAsJpeg);
    EXPECT_EQ(CurrentSettings.image.jpegQuality, 55);
    EXPECT_EQ(CurrentSettings.image.overlayMargin, 7);
    EXPECT_EQ(CurrentSettings.program.frameRate, 12);
    EXPECT_TRUE(CurrentSettings.program.alwaysOnTop);
    EXPECT_FALSE(CurrentSettings.program.keepTrying);
    EXPECT_EQ(CurrentSettings.program.activeHours,
              (ActiveHours{22 * 60, 6 * 60 + 30, 0x1F, 2, -33868800, 151209300, -15}));
    EXPECT_EQ(CurrentSettings.program.dailyTimelapse, (DailyTimelapse{true, 90, true}));
    EXPECT_EQ(CurrentSettings.text.text, text.text);
    EXPECT_EQ(CurrentSettings.text.position, Centre);
    EXPECT_EQ(CurrentSettings.text.margin, -4);
    EXPECT_FALSE(CurrentSettings.text.enabled);
    EXPECT_FALSE(CurrentSettings.text.outline);
    EXPECT_TRUE(CurrentSettings.date.outline);
    EXPECT_EQ(CurrentSettings.date.color, 0x654321);
    EXPECT_EQ(CurrentSettings.date.fontName, QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(CurrentSettings.date.text, QString()); // the date text is never stored
}

} // namespace
} // namespace skyloupe
