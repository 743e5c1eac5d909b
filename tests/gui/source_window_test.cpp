/*
 * Drives the camera source window and the network camera window through the running program, with
 * fake local cameras plugged and unplugged while a window is open. Each source window test
 * registers a callback with whenModalShown before clicking the button that opens the modal window.
 * The callback reads and changes the window's controls and then closes it. The test then checks
 * the main window's camera view, the stored driver settings and the collected error messages. The
 * network camera tests fill in the add form, wait for the window's trials against a test HTTP
 * camera, and answer its questions through a callback that records each one.
 */
#include "capture/device_list.h"
#include "capture/fake_cameras.h"
#include "capture/network_camera_servers.h"
#include "capture/network_cameras.h"
#include "core/settings_store.h"
#include "gui/camera_view.h"
#include "gui/network_camera_window.h"
#include "gui/program_fixture.h"
#include "gui/source_window.h"
#include "process_events.h"
#include "transfer/tls_servers.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

// Copies the combo box's item texts in display order, so a whole list can be compared in one
// expectation.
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
    // The expected list lines and error texts below are English, so the program is started in that
    // language before each test.
    void SetUp() override {
        ProgramTest::SetUp();
        startInEnglish();
    }
    // The windows are dropped in TearDown, which googletest runs before the fixture's members, the
    // fake cameras among them, are destroyed.
    void TearDown() override { windows.reset(); }

    // One local camera, USB A on /dev/video1, is present from the start, so the source list begins
    // as the test pattern followed by USB A.
    test::WithFakeCameras cameras{{test::smallCamera(QStringLiteral("USB A"), QStringLiteral("/dev/video1"))}};
};

TEST_F(SourceWindowTest, TheListFollowsPluggingWhileOpenAndTheChosenLineOpensThatCamera) {
    const auto usbB = test::smallCamera(QStringLiteral("USB B"), QStringLiteral("/dev/video0"));
    QStringList before;
    QStringList after;
    QString chosenAfter;
    // The callback runs while the modal source window is up. It records the list before and after
    // a camera is plugged, and then confirms the choice.
    test::whenModalShown(&watches, [&](QWidget* modal) {
        auto* source = static_cast<SourceWindow*>(modal);
        before = lines(source->cameraChoice);
        // Index 1 is USB A here. Plugging USB B in front of it moves USB A to index 2. chosenAfter
        // checks that the selection moved with USB A rather than staying on index 1, which is now
        // USB B.
        source->cameraChoice->setCurrentIndex(1);
        cameras.cameras().plug(usbB); // comes before USB A in node order
        after = lines(source->cameraChoice);
        chosenAfter = source->cameraChoice->currentText();
        source->chooseButton->click();
    });
    // Clicking the source button shows the modal window, which runs the callback above, so the
    // variables are filled in when the click returns.
    TheMainWindow->sourceButton->click();
    EXPECT_EQ(before,
              (QStringList{QStringLiteral("Test pattern (built in)"), QStringLiteral("USB A (camera /dev/video1)")}));
    EXPECT_EQ(after,
              (QStringList{QStringLiteral("Test pattern (built in)"), QStringLiteral("USB B (camera /dev/video0)"),
                           QStringLiteral("USB A (camera /dev/video1)")}));
    EXPECT_EQ(chosenAfter, QStringLiteral("USB A (camera /dev/video1)"));
    EXPECT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(TheMainWindow->cameraView->driverName(), QStringLiteral("USB A"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    // Driver holds the list index at the moment of choosing: 0 is the test pattern, 1 is USB B and
    // 2 is USB A. DriverId joins the camera's name and its device node with @.
    EXPECT_EQ(store.readInteger(QStringLiteral("Driver")), 2);
    EXPECT_EQ(store.readString(QStringLiteral("DriverId")), QStringLiteral("USB A@/dev/video1"));

    // Shown again after USB B has gone, the window offers what is there and the camera in use.
    cameras.cameras().unplug(usbB);
    // Unplugging USB B shifts USB A from index 2 to 1, and the camera view's driver index follows
    // it while the camera stays open.
    EXPECT_EQ(TheMainWindow->cameraView->driverIndex(), 1);
    test::whenModalShown(&watches, [&](QWidget* modal) {
        auto* source = static_cast<SourceWindow*>(modal);
        before = lines(source->cameraChoice);
        chosenAfter = source->cameraChoice->currentText();
        // Cancel makes the second showing change nothing, so the checks after it show that the
        // open camera survives the window.
        source->cancelButton->click();
    });
    TheMainWindow->sourceButton->click();
    EXPECT_EQ(before,
              (QStringList{QStringLiteral("Test pattern (built in)"), QStringLiteral("USB A (camera /dev/video1)")}));
    EXPECT_EQ(chosenAfter, QStringLiteral("USB A (camera /dev/video1)"));
    EXPECT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
}

TEST_F(SourceWindowTest, CancelOrEscapeLeavesTheLivePictureOn) {
    // Index 0 is the built-in test pattern. It is opened and its live picture is started, so the
    // loop can check that closing the source window without a choice stops neither.
    TheMainWindow->cameraView->setDriverIndex(0);
    TheMainWindow->cameraView->setDriverOpen(true);
    ASSERT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
    TheMainWindow->toggleLivePicture();
    ASSERT_TRUE(TheMainWindow->cameraView->isPreviewing());
    // The first pass closes the window with the Cancel button and the second with the Escape key.
    // escape is streamed with each failure to tell the two passes apart.
    for (const bool escape : {false, true}) {
        test::whenModalShown(&watches, [escape](QWidget* modal) {
            auto* source = static_cast<SourceWindow*>(modal);
            if (escape) {
                QTest::keyClick(source, Qt::Key_Escape);
            } else {
                source->cancelButton->click();
            }
        });
        TheMainWindow->sourceButton->click();
        EXPECT_TRUE(test::cameraOpened(*TheMainWindow->cameraView)) << escape;
        EXPECT_TRUE(TheMainWindow->cameraView->isPreviewing()) << escape;
        EXPECT_EQ(TheMainWindow->livePictureButton->text(), QStringLiteral("Stop")) << escape;
    }
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SourceWindowTest, ChoosingACameraThatIsBusyOrGoneShowsTheConnectError) {
    // The third argument gives Busy a source description naming a device node that does not exist,
    // so the entry is listed but cannot be opened.
    cameras.cameras().plug(test::smallCamera(QStringLiteral("Busy"), QStringLiteral("/dev/video4"),
                                             QStringLiteral("v4l2src device=/dev/nonexistent")));
    test::whenModalShown(&watches, [&](QWidget* modal) {
        auto* source = static_cast<SourceWindow*>(modal);
        // The line is found by its text, so the test does not depend on where the new line falls
        // in the list.
        source->cameraChoice->setCurrentIndex(
            source->cameraChoice->findText(QStringLiteral("Busy (camera /dev/video4)")));
        source->chooseButton->click();
    });
    TheMainWindow->sourceButton->click();
    EXPECT_FALSE(test::cameraOpened(*TheMainWindow->cameraView));
    // The failed connect reports exactly one message and leaves the driver closed.
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("Can not connect capture driver with capture window.")});
    EXPECT_FALSE(TheMainWindow->cameraView->isDriverOpen());
}

// The network camera window with its questions answered by the test.
class NetworkCameraWindowTest : public SourceWindowTest {
protected:
    // Fills the window in, clicks Add and waits for the camera's trials; answers whether it was added.
    bool add(NetworkCameraWindow& window, const QString& name, const QString& address, const QString& password = {}) {
        window.nameEdit->setText(name);
        window.addressEdit->setText(address);
        // A user name is set only along with a password. An empty password leaves the user empty
        // too, so such a camera is tried with neither.
        window.userEdit->setText(password.isEmpty() ? QString() : test::CameraUser);
        window.passwordEdit->setText(password);
        bool finished = false;
        // The connection is kept in watch so it can be dropped before returning, because the
        // lambda captures finished, a local that goes out of scope.
        const QMetaObject::Connection watch =
            QObject::connect(&window, &NetworkCameraWindow::trialFinished, [&] { finished = true; });
        window.addButton->click();
        // (A certificate trusted on the way starts another trial.)
        test::processEventsUntil(
            [&] { return (finished && window.addButton->isEnabled()) || !errors.messages.isEmpty(); }, 20000);
        QObject::disconnect(watch);
        // The window is accepted only when the camera was added, so Accepted is the answer
        // returned to the caller.
        return window.result() == QDialog::Accepted;
    }
    QStringList listed() const {
        QStringList result;
        // Collects the program's capture drivers as list lines, in the program's order, so local
        // and network cameras can be compared together.
        for (const CaptureDriver& driver : CaptureDeviceList::program().drivers()) {
            result << driver.listLine();
        }
        return result;
    }

    // A test HTTP camera serving snapshots. Its address method builds URLs, with an optional user.
    test::HttpCamera camera;
    // Each question the window asks, in order, as recorded by the answer callback.
    QStringList questions;
    // What the answer callback returns. Tests change it between adds, and the callback reads it at
    // call time.
    bool answer = true;
};

TEST_F(NetworkCameraWindowTest, AReachableCameraIsAddedAfterTheLocalOnesWithoutItsPassword) {
    ASSERT_TRUE(camera.isRunning());
    NetworkCameraWindow window;
    // The comma operator appends the question and then yields answer, so one lambda both records
    // and replies.
    window.setQuestionAnswer([&](const QString& question) { return questions << question, answer; });
    const QString address = camera.address(QStringLiteral("/basic/snapshot.jpg"));
    ASSERT_TRUE(add(window, QStringLiteral("Garden"), address, test::CameraPassword));
    EXPECT_TRUE(questions.isEmpty()) << questions.join(QLatin1Char('\n')).toStdString();
    // The list line carries the address with the user but without the password.
    const QString line =
        QStringLiteral("Garden (%1)").arg(camera.address(QStringLiteral("/basic/snapshot.jpg"), test::CameraUser));
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("Test pattern (built in)"),
                                     QStringLiteral("USB A (camera /dev/video1)"), line}));
    // The id is the camera's name prefixed with network:.
    EXPECT_EQ(window.addedId(), QStringLiteral("network:Garden"));
}

TEST_F(NetworkCameraWindowTest, ACameraThatGivesNoPictureIsAddedOnlyWhenTheUserSaysSo) {
    ASSERT_TRUE(camera.isRunning());
    NetworkCameraWindow window;
    window.setQuestionAnswer([&](const QString& question) { return questions << question, answer; });
    // With the wrong password the camera refuses the log-in. Answering no to the single question
    // leaves nothing stored.
    answer = false;
    EXPECT_FALSE(add(window, QStringLiteral("Garden"), camera.address(QStringLiteral("/basic/snapshot.jpg")),
                     QStringLiteral("wrong")));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QLatin1String("refused the log-in"))) << questions[0].toStdString();
    EXPECT_TRUE(storedNetworkCameras().empty());
    // The same wrong password with a yes answer still adds and stores the camera.
    answer = true;
    EXPECT_TRUE(add(window, QStringLiteral("Garden"), camera.address(QStringLiteral("/basic/snapshot.jpg")),
                    QStringLiteral("wrong")));
    EXPECT_EQ(storedNetworkCameras().size(), 1U);
}

TEST_F(NetworkCameraWindowTest, WhatCannotBeACameraIsRefusedWithTheReasonAndNothingIsStored) {
    // No answer callback is set here, so both refusals arrive as error messages.
    NetworkCameraWindow window;
    EXPECT_FALSE(add(window, QStringLiteral("Garden"), QStringLiteral("ftp://camera.example/")));
    EXPECT_FALSE(add(window, QString(), QStringLiteral("http://camera.example/")));
    ASSERT_EQ(errors.messages.size(), 2);
    EXPECT_TRUE(errors.messages[0].contains(QLatin1String("rtsp://")));
    EXPECT_TRUE(errors.messages[1].contains(QLatin1String("needs a name")));
    EXPECT_TRUE(storedNetworkCameras().empty());
}

TEST_F(NetworkCameraWindowTest, ACameraWithACertificateOfItsOwnOffersItsFingerprintToTrust) {
    const test::TestCertificates certificates;
    // An HTTPS camera serving a self-signed certificate with its key. No password is given when
    // adding it.
    const test::HttpCamera https({certificates.path(QStringLiteral("selfsigned")), certificates.key()});
    ASSERT_TRUE(https.isRunning());
    NetworkCameraWindow window;
    window.setQuestionAnswer([&](const QString& question) { return questions << question, answer; });
    // The single question offers the certificate's fingerprint. answer is true, so the camera is
    // added with that fingerprint.
    ASSERT_TRUE(add(window, QStringLiteral("Roof"), https.address(QStringLiteral("/snapshot.jpg"))));
    const QString fingerprint = certificates.fingerprint(QStringLiteral("selfsigned"));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(fingerprint));
    // The stored camera is turned back into a driver and its network access is read, to check that
    // the trusted fingerprint reached storage.
    const Result<NetworkAccess> access = networkCameraAccess(networkCameraDriver(storedNetworkCameras().at(0)));
    ASSERT_TRUE(access);
    EXPECT_EQ(access->trustedFingerprint, fingerprint);
}

TEST_F(NetworkCameraWindowTest, RemoveIsForANetworkCameraAndForgetsIt) {
    // newNetworkCamera is checked on its own first, so a rejected name or address fails here
    // rather than inside addNetworkCamera.
    ASSERT_TRUE(newNetworkCamera(QStringLiteral("Garden"), QStringLiteral("http://127.0.0.1:9/x.jpg")).ok());
    ASSERT_TRUE(
        addNetworkCamera(*newNetworkCamera(QStringLiteral("Garden"), QStringLiteral("http://127.0.0.1:9/x.jpg"))));
    CaptureDeviceList::program().loadNetworkCameras();
    TheSourceWindow->setQuestionAnswer([&](const QString& question) { return questions << question, answer; });
    TheSourceWindow->show();
    TheSourceWindow->cameraChoice->setCurrentIndex(1);
    EXPECT_FALSE(TheSourceWindow->removeButton->isEnabled()); // a camera of this machine
    TheSourceWindow->cameraChoice->setCurrentIndex(2);
    ASSERT_TRUE(TheSourceWindow->removeButton->isEnabled());
    // The spy is attached before the click, so the signal is caught whenever it arrives after the
    // click.
    QSignalSpy removed(TheSourceWindow, &SourceWindow::cameraRemoved);
    TheSourceWindow->removeButton->click();
    // wait returns true once cameraRemoved arrives within 20000 milliseconds.
    ASSERT_TRUE(removed.wait(20000));
    // Removing asks one question, answered yes. Afterwards the list is back to two lines and
    // storage is empty.
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(TheSourceWindow->cameraChoice->count(), 2);
    EXPECT_TRUE(storedNetworkCameras().empty());
    TheSourceWindow->hide();
    // The callback refers to this fixture's questions and answer, so it is cleared before the
    // fixture goes.
    TheSourceWindow->setQuestionAnswer({});
}

} // namespace
} // namespace skyloupe
