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
    void SetUp() override { store.openKey(SettingsStore::ProgramKey, true); }

    test::IsolatedHome home;
    Settings settings;
    SettingsStore store;
};

TEST_F(SettingsTableTest, AnEmptyStoreGivesEveryHolderItsDefault) {
    EXPECT_TRUE(loadStoredSettings(store, settings).isEmpty());
    EXPECT_EQ(settings.server.host, QString());
    EXPECT_TRUE(settings.server.passive); // new settings work behind a home router
    EXPECT_EQ(settings.upload.refreshSeconds, 60);
    EXPECT_EQ(settings.upload.remoteBaseName, QStringLiteral("kamera"));
    EXPECT_TRUE(settings.upload.sendAsJpeg);
    EXPECT_EQ(settings.program.frameRate, 30);
    EXPECT_TRUE(settings.program.keepTrying); // on where the file lacks it
    EXPECT_EQ(settings.image.jpegQuality, 80);
    EXPECT_EQ(settings.image.resizeWidth, 320);
    EXPECT_EQ(settings.image.resizeHeight, 240);
    EXPECT_EQ(settings.image.overlayMargin, 10);
    EXPECT_EQ(settings.text.text, QStringLiteral("skyloupe.example.net"));
    EXPECT_TRUE(settings.text.enabled);
    EXPECT_EQ(settings.text.fontName, QStringLiteral("Verdana"));
    EXPECT_EQ(settings.text.size, 8);
    EXPECT_EQ(settings.text.margin, 10);
    EXPECT_EQ(settings.text.color, 0xFFFFFF);
    EXPECT_EQ(settings.text.position, TopLeft);
    EXPECT_TRUE(settings.date.enabled);
    EXPECT_EQ(settings.date.size, 10);
    EXPECT_EQ(settings.date.color, 0x00FFFF);
    EXPECT_EQ(settings.date.position, BottomRight);
    EXPECT_TRUE(settings.server.safePublish);
    EXPECT_EQ(settings.server.tlsMode, 0);
    EXPECT_EQ(settings.server.tlsFingerprint, QString());
}

// The table works on the value it is given, so that a copy of the settings (a window's draft) can be
// loaded and saved while the settings in force stay as they are.
TEST_F(SettingsTableTest, LoadsIntoAndSavesFromTheValueItIsGiven) {
    store.writeString(QStringLiteral("filename"), QStringLiteral("stored"));
    store.writeInteger(QStringLiteral("text-pos"), Centre);
    const Settings inForce = settings;

    Settings draft;
    EXPECT_TRUE(loadStoredSettings(store, draft).isEmpty());
    EXPECT_EQ(draft.upload.remoteBaseName, QStringLiteral("stored"));
    EXPECT_EQ(draft.text.position, Centre);
    EXPECT_EQ(draft.date.position, BottomRight); // a default
    EXPECT_EQ(settings, inForce);

    draft.upload.remoteBaseName = QStringLiteral("edited");
    draft.program.activeHours.fromMinutes = 7 * 60;
    saveStoredSettings(store, draft, std::array{QStringLiteral("filename"), QStringLiteral("active from")});
    EXPECT_EQ(store.readString(QStringLiteral("filename")), QStringLiteral("edited"));
    EXPECT_EQ(store.readInteger(QStringLiteral("active from")), 7 * 60);
    EXPECT_EQ(settings, inForce);
}

struct StoredNumberCase {
    const char* name;
    qint32 stored;
    qint32 (*holder)(const Settings&);
    qint32 expected;
};

class StoredNumberTest : public SettingsTableTest, public testing::WithParamInterface<StoredNumberCase> {};

TEST_P(StoredNumberTest, IsClampedOrCutAsItsHolderRequires) {
    const StoredNumberCase& c = GetParam();
    store.writeInteger(QString::fromUtf8(c.name), c.stored);
    EXPECT_TRUE(loadStoredSettings(store, settings).isEmpty());
    EXPECT_EQ(c.holder(settings), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredNumberTest,
    testing::Values(
        StoredNumberCase{"format", 5, [](const Settings& settings) { return qint32(settings.upload.sendAsJpeg); }, 1},
        StoredNumberCase{"format", 0, [](const Settings& settings) { return qint32(settings.upload.sendAsJpeg); }, 0},
        StoredNumberCase{"refresh", 0, [](const Settings& settings) { return settings.upload.refreshSeconds; }, 1},
        StoredNumberCase{"refresh", 200000, [](const Settings& settings) { return settings.upload.refreshSeconds; },
                         100000},
        StoredNumberCase{"framerate", 45, [](const Settings& settings) { return settings.program.frameRate; }, 30},
        StoredNumberCase{"framerate", -3, [](const Settings& settings) { return settings.program.frameRate; }, 0},
        StoredNumberCase{"jpeg quality", 101, [](const Settings& settings) { return settings.image.jpegQuality; }, 100},
        StoredNumberCase{"text-pos", 259, [](const Settings& settings) { return qint32(settings.text.position); }, 3},
        StoredNumberCase{"date-pos", -1, [](const Settings& settings) { return qint32(settings.date.position); }, 255},
        StoredNumberCase{"resize width", 5000, [](const Settings& settings) { return settings.image.resizeWidth; },
                         5000},
        StoredNumberCase{"text-margin", -20, [](const Settings& settings) { return settings.text.margin; }, -20},
        StoredNumberCase{"on top", -7, [](const Settings& settings) { return qint32(settings.program.alwaysOnTop); },
                         1},
        StoredNumberCase{"tls", 3, [](const Settings& settings) { return settings.server.tlsMode; }, 2},
        StoredNumberCase{"tls", -1, [](const Settings& settings) { return settings.server.tlsMode; }, 0},
        StoredNumberCase{"protocol", 3, [](const Settings& settings) { return settings.server.protocol; }, 2}));

TEST_F(SettingsTableTest, AValueOfTheWrongTypeKeepsItsDefaultAndTheRestStillLoads) {
    store.writeInteger(QStringLiteral("host"), 1);
    store.writeString(QStringLiteral("refresh"), QStringLiteral("30"));
    store.writeBool(QStringLiteral("format"), false);
    store.writeBool(QStringLiteral("on top"), true);
    EXPECT_EQ(loadStoredSettings(store, settings), (QStringList{QStringLiteral("Invalid data type for 'host'"),
                                                                QStringLiteral("Invalid data type for 'refresh'")}));
    EXPECT_EQ(settings.server.host, QString());
    EXPECT_EQ(settings.upload.refreshSeconds, 60);
    EXPECT_FALSE(settings.upload.sendAsJpeg);
    EXPECT_TRUE(settings.program.alwaysOnTop);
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

    settings.server = {QStringLiteral("ftp.example.org"),
                       QStringLiteral("anna"),
                       QStringLiteral(R"(p"a\ss)"),
                       QStringLiteral("/cam/"),
                       true,
                       false,
                       2,
                       QStringLiteral("AB:CD")};
    settings.upload = {true, QStringLiteral("/home/anna/pics"), true, 15, QStringLiteral("garden"), false, {}, {}, 0, 0,
                       1};
    settings.image = {55, true, true, true, true, true, 640, 480, 7};
    settings.program = {true,
                        true,
                        12,
                        true,
                        true,
                        true,
                        false,
                        ActiveHours{22 * 60, 6 * 60 + 30, 0x1F, 2, -33868800, 151209300, -15},
                        DailyTimelapse{true, 90, true}};
    settings.text = {Centre, -4, 0x123456, 14, false, false, QStringLiteral("DejaVu Sans"), QStringLiteral("Ogród")};
    settings.date = {TopRight, 3, 0x654321, 9, false, true, QStringLiteral("DejaVu Serif"), QString()};
    const ServerSettings ftp = settings.server;
    const UploadSettings ftpOptions = settings.upload;
    const OverlayTextStyle text = settings.text;
    for (const auto* order : {&FtpWindowSaveOrder, &ImageWindowSaveOrder, &ProgramWindowSaveOrder, &UnsavedSettings}) {
        saveStoredSettings(store, settings, *order);
    }
    settings = {};

    EXPECT_TRUE(loadStoredSettings(store, settings).isEmpty());
    EXPECT_EQ(settings.server.password, ftp.password);
    EXPECT_EQ(settings.server.directory, ftp.directory);
    EXPECT_FALSE(settings.server.safePublish);
    EXPECT_EQ(settings.server.tlsMode, 2);
    EXPECT_EQ(settings.server.tlsFingerprint, QStringLiteral("AB:CD"));
    EXPECT_EQ(settings.upload.imagesDirectory, ftpOptions.imagesDirectory);
    EXPECT_EQ(settings.upload.refreshSeconds, 15);
    EXPECT_EQ(settings.upload.copyNames, 1);
    EXPECT_FALSE(settings.upload.sendAsJpeg);
    EXPECT_EQ(settings.image.jpegQuality, 55);
    EXPECT_EQ(settings.image.overlayMargin, 7);
    EXPECT_EQ(settings.program.frameRate, 12);
    EXPECT_TRUE(settings.program.alwaysOnTop);
    EXPECT_FALSE(settings.program.keepTrying);
    EXPECT_EQ(settings.program.activeHours, (ActiveHours{22 * 60, 6 * 60 + 30, 0x1F, 2, -33868800, 151209300, -15}));
    EXPECT_EQ(settings.program.dailyTimelapse, (DailyTimelapse{true, 90, true}));
    EXPECT_EQ(settings.text.text, text.text);
    EXPECT_EQ(settings.text.position, Centre);
    EXPECT_EQ(settings.text.margin, -4);
    EXPECT_FALSE(settings.text.enabled);
    EXPECT_FALSE(settings.text.outline);
    EXPECT_TRUE(settings.date.outline);
    EXPECT_EQ(settings.date.color, 0x654321);
    EXPECT_EQ(settings.date.fontName, QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(settings.date.text, QString()); // the date text is never stored
}

} // namespace
} // namespace skyloupe
