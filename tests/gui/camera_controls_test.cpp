/*
 * Checks the camera controls dialog against a fake camera with an integer, a boolean and a menu
 * control. The dialog builds one widget per control, named after its id, and shows each current
 * value. It passes every change to the camera at once and remembers it under the camera's id, and
 * its defaults button sets every default. A camera opened later gets the remembered values through
 * applyRememberedControls.
 */
#include "capture/camera_controls.h"
#include "gui/driver_dialogs.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// A camera with three controls that records what is set.
class FakeControls final : public CameraControls {
public:
    std::vector<CameraControl> list() override {
        // The dialog first shows the eighth value, and the defaults button restores the seventh:
        // 140 and 128 here.
        CameraControl brightness{1, QStringLiteral("Brightness"), CameraControl::Kind::Integer, 0, 255, 1, 128, 140,
                                 {}};
        CameraControl autoWhite{
            2, QStringLiteral("White Balance, Automatic"), CameraControl::Kind::Boolean, 0, 1, 1, 1, 0, {}};
        CameraControl powerLine{
            3,
            QStringLiteral("Power Line Frequency"),
            CameraControl::Kind::Menu,
            0,
            2,
            1,
            1,
            2,
            {{0, QStringLiteral("Disabled")}, {1, QStringLiteral("50 Hz")}, {2, QStringLiteral("60 Hz")}}};
        return {brightness, autoWhite, powerLine};
    }
    bool set(quint32 id, int value) override {
        values[id] = value;
        return true;
    }
    std::map<quint32, int> values;
};

TEST(CameraControls, TheSourceDialogSetsControlsLiveRemembersThemAndRestoresDefaults) {
    test::IsolatedHome home;
    FakeControls camera;
    const QString id = QStringLiteral("USB Camera@usb-1");
    CameraControlsDialog dialog(camera, id);
    auto* brightness = dialog.findChild<QSpinBox*>(QStringLiteral("control 1"));
    auto* autoWhite = dialog.findChild<QCheckBox*>(QStringLiteral("control 2"));
    auto* powerLine = dialog.findChild<QComboBox*>(QStringLiteral("control 3"));
    ASSERT_TRUE(brightness && autoWhite && powerLine);
    EXPECT_EQ(brightness->value(), 140);
    EXPECT_EQ(powerLine->currentText(), QStringLiteral("60 Hz"));

    brightness->setValue(200);
    autoWhite->setChecked(true);
    // Only the two controls touched so far reach the camera; the menu control is in neither map.
    EXPECT_EQ(camera.values, (std::map<quint32, int>{{1, 200}, {2, 1}}));
    EXPECT_EQ(rememberedControls(id), (std::map<quint32, int>{{1, 200}, {2, 1}}));

    dialog.findChild<QPushButton*>(QStringLiteral("defaults"))->click();
    EXPECT_EQ(camera.values[1], 128);
    EXPECT_EQ(camera.values[3], 1);
    EXPECT_EQ(rememberedControls(id)[1], 128);

    // Opening the camera later applies what was remembered.
    FakeControls reopened;
    applyRememberedControls(id, reopened);
    // After the defaults, all three controls are remembered, and each is replayed on the newly
    // opened camera.
    EXPECT_EQ(reopened.values, (std::map<quint32, int>{{1, 128}, {2, 1}, {3, 1}}));
    EXPECT_TRUE(rememberedControls(QStringLiteral("another camera")).empty());
}

} // namespace
} // namespace skyloupe
