#include "capture/fake_cameras.h"
#include "core/settings_store.h"
#include "gui/Videocap.h"
#include "gui/frm_zrodlo.h"
#include "gui/program_fixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

QStringList lines(const QComboBox* list) {
    QStringList result;
    for (int i = 0; i < list->count(); ++i) {
        result << list->itemText(i);
    }
    return result;
}

// The whole program, its cameras plugged in and out by the test.
class SourceWindowTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        startInEnglish();
    }
    void TearDown() override { windows.reset(); }

    test::WithFakeCameras cameras{{test::smallCamera(QStringLiteral("USB A"), QStringLiteral("/dev/video1"))}};
};

TEST_F(SourceWindowTest, TheListFollowsPluggingWhileOpenAndTheChosenLineOpensThatCamera) {
    const auto usbB = test::smallCamera(QStringLiteral("USB B"), QStringLiteral("/dev/video0"));
    QStringList before;
    QStringList after;
    QString chosenAfter;
    test::whenModalShown(&watches, [&](QWidget* modal) {
        auto* source = static_cast<TFSource*>(modal);
        before = lines(source->CSelect);
        source->CSelect->setCurrentIndex(1);
        cameras.cameras().plug(usbB); // comes before USB A in node order
        after = lines(source->CSelect);
        chosenAfter = source->CSelect->currentText();
        source->bSelect->click();
    });
    Form1->BSource->click();
    EXPECT_EQ(before,
              (QStringList{QStringLiteral("Test pattern (built in)"), QStringLiteral("USB A (camera /dev/video1)")}));
    EXPECT_EQ(after,
              (QStringList{QStringLiteral("Test pattern (built in)"), QStringLiteral("USB B (camera /dev/video0)"),
                           QStringLiteral("USB A (camera /dev/video1)")}));
    EXPECT_EQ(chosenAfter, QStringLiteral("USB A (camera /dev/video1)"));
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Form1->VideoCap1->DriverOpen());
    EXPECT_EQ(Form1->VideoCap1->DriverName(), QStringLiteral("USB A"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readInteger(QStringLiteral("Driver")), 2);
    EXPECT_EQ(store.readString(QStringLiteral("DriverId")), QStringLiteral("USB A@/dev/video1"));

    // Shown again after USB B has gone, the window offers what is there and the camera in use.
    cameras.cameras().unplug(usbB);
    EXPECT_EQ(Form1->VideoCap1->DriverIndex(), 1);
    test::whenModalShown(&watches, [&](QWidget* modal) {
        auto* source = static_cast<TFSource*>(modal);
        before = lines(source->CSelect);
        chosenAfter = source->CSelect->currentText();
        source->bCancel->click();
    });
    Form1->BSource->click();
    EXPECT_EQ(before,
              (QStringList{QStringLiteral("Test pattern (built in)"), QStringLiteral("USB A (camera /dev/video1)")}));
    EXPECT_EQ(chosenAfter, QStringLiteral("USB A (camera /dev/video1)"));
    EXPECT_TRUE(Form1->VideoCap1->DriverOpen());
}

TEST_F(SourceWindowTest, CancelOrEscapeLeavesTheLivePictureOn) {
    Form1->VideoCap1->setDriverIndex(0);
    Form1->VideoCap1->setDriverOpen(true);
    Form1->BPreviewClick();
    ASSERT_TRUE(Form1->VideoCap1->VideoPreview());
    for (const bool escape : {false, true}) {
        test::whenModalShown(&watches, [escape](QWidget* modal) {
            auto* source = static_cast<TFSource*>(modal);
            if (escape) {
                QTest::keyClick(source, Qt::Key_Escape);
            } else {
                source->bCancel->click();
            }
        });
        Form1->BSource->click();
        EXPECT_TRUE(Form1->VideoCap1->DriverOpen()) << escape;
        EXPECT_TRUE(Form1->VideoCap1->VideoPreview()) << escape;
        EXPECT_EQ(Form1->BPreview->text(), QStringLiteral("Stop")) << escape;
    }
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SourceWindowTest, ChoosingACameraThatIsBusyOrGoneShowsTheConnectError) {
    cameras.cameras().plug(test::smallCamera(QStringLiteral("Busy"), QStringLiteral("/dev/video4"),
                                             QStringLiteral("v4l2src device=/dev/nonexistent")));
    test::whenModalShown(&watches, [&](QWidget* modal) {
        auto* source = static_cast<TFSource*>(modal);
        source->CSelect->setCurrentIndex(source->CSelect->findText(QStringLiteral("Busy (camera /dev/video4)")));
        source->bSelect->click();
    });
    Form1->BSource->click();
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("Can not connect capture driver with capture window.")});
    EXPECT_FALSE(Form1->VideoCap1->DriverOpen());
}

} // namespace
} // namespace skyloupe
