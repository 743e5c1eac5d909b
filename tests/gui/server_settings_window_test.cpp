/*
 * Drives the server settings window through its public widgets under the program fixture and
 * checks what each action leaves behind: the draft in the boxes, the settings in force, the values
 * written to the settings store, the transfer log and the state of the server connection. A test
 * opens the window with the main window's button, types into the boxes, then clicks Save, Cancel
 * or Test. Test and a keyring-backed Save run without blocking, so a test turns the event loop
 * until isTestRunning or isSaving is false before it checks anything. Some tests start fake or
 * real FTP, TLS and SSH servers on this machine, and others switch uploading on through the main
 * window's action and wait for files to appear. Trust questions and the file and folder pickers
 * are replaced by lambdas, so no dialog waits for a person.
 */
#include "core/program_state.h"
#include "core/settings_store.h"
#include "gui/camera_view.h"
#include "gui/program_fixture.h"
#include "gui/server_settings_window.h"
#include "transfer/fake_ftp_server.h"
#include "transfer/real_ftp_server.h"
#include "transfer/ssh_server.h"
#include "transfer/tls_servers.h"
#include "transfer/upload_support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <thread>

namespace skyloupe {
namespace {

// Adds helpers to the program fixture: one opens the window, one fills it in for a local server,
// one reads the log without time stamps, one runs Test with scripted trust answers, and one reads
// back the settings store.
class ServerSettingsWindowTest : public ProgramTest {
protected:
    // Each text compared below is English, so each test switches to English right after the base
    // setup.
    void SetUp() override {
        ProgramTest::SetUp();
        startInEnglish();
    }

    // Opens the window through the main window's button, as a user does. If the window did not
    // show, the assertion records a fatal failure and leaves this helper.
    void openWindow() {
        TheMainWindow->serverSettingsButton->click();
        ASSERT_TRUE(TheServerSettingsWindow->isVisible());
    }

    // Opens the test pattern, then the window with `server`'s log-in and an interval of one second
    // typed in, not saved yet.
    void typeUploadsTo(const test::RealFtpServer& server) {
        TheMainWindow->cameraView->setDriverIndex(0); // the test pattern
        TheMainWindow->cameraView->setDriverOpen(true);
        // The camera must be open before the window is filled, so that uploads started after the
        // Save have a picture to take.
        ASSERT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
        openWindow();
        TheServerSettingsWindow->hostEdit->setText(server.host());
        TheServerSettingsWindow->userEdit->setText(QStringLiteral("camera"));
        TheServerSettingsWindow->passwordEdit->setText(QStringLiteral("test-only-password"));
        // One second keeps the waits in the upload tests short. The caller decides whether and
        // when to save.
        TheServerSettingsWindow->intervalEdit->setValue(1);
    }

    // The log's lines without their time stamps.
    static QStringList logTexts() {
        // Skips empty lines, so a trailing newline in the view adds no empty text.
        QStringList texts;
        for (const QString& line :
             TheServerSettingsWindow->transferLogView->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Keeps what follows the first "] ". For "[stamp] Connected to the server" the result
            // is "Connected to the server". A line without "] " gives indexOf -1, so mid(1) drops
            // only its first character.
            texts << line.mid(line.indexOf(QStringLiteral("] ")) + 2);
        }
        return texts;
    }

    // Runs Test with the log cleared, answering `trust` whenever the window asks whether to trust
    // what the server showed (a trusted answer tests again); the questions asked.
    static QStringList testAnswering(bool trust) {
        // The window keeps the lambda after this call returns. The shared pointer keeps the list
        // alive for it, and this function reads the same list.
        auto questions = std::make_shared<QStringList>();
        TheServerSettingsWindow->setTrustQuestion([questions, trust](const QString& question) {
            *questions << question;
            return trust;
        });
        // Cleared first, so the log read by the caller holds only this test's lines.
        TheServerSettingsWindow->transferLogView->clear();
        TheServerSettingsWindow->testButton->click();
        // Test returns at once and works in the background, so the event loop must turn until it
        // reports the end.
        EXPECT_TRUE(test::processEventsUntil([] { return !TheServerSettingsWindow->isTestRunning(); }));
        // One more pass lets lines posted as the test ends reach the log view before the caller
        // reads it.
        QCoreApplication::processEvents();
        return *questions;
    }

    static QString storedString(const QString& name) {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, false);
        return store.valueExists(name) ? store.readString(name) : QStringLiteral("<none>");
    }
};

// Each pair is what the user types and what the normaliser gives back. A leading and a trailing
// slash are added where missing, and an empty folder becomes the root "/".
TEST(RemoteDirectory, SaveNormalisesIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"pub/cam", "/pub/cam/"}, {"", "/"}, {"/cam", "/cam/"}, {"cam/", "/cam/"}, {"/", "/"},
    };
    for (const auto& [typed, saved] : cases) {
        // The streamed text names the failing case in the test output.
        EXPECT_EQ(normalisedRemoteDirectory(QString::fromUtf8(typed)), QString::fromUtf8(saved)) << typed;
    }
}

TEST_F(ServerSettingsWindowTest, OpensAtItsDesignedSizeWithTheServerBoxesFromTheSettingsInForce) {
    // An empty store: the boxes are empty, whatever the design says, and passive is on (it works
    // behind the routers of most homes).
    openWindow();
    EXPECT_EQ(TheServerSettingsWindow->size(), QSize(512, 562)); // the designed height, the added rows, the log's room
    // With nothing in force the folder box stays empty, although Save would write "/" for it.
    EXPECT_EQ(TheServerSettingsWindow->directoryEdit->text(), QString());
    EXPECT_TRUE(TheServerSettingsWindow->passiveCheck->isChecked());
    EXPECT_EQ(TheServerSettingsWindow->windowTitle(), QStringLiteral("FTP settings"));
    EXPECT_EQ(TheServerSettingsWindow->testButton->text(), QStringLiteral("Test connection"));

    // An edit that was neither saved nor tested is gone at the next opening.
    TheServerSettingsWindow->hostEdit->setText(QStringLiteral("typed.example.net"));
    // Cancel hides the window and drops the typed host.
    TheServerSettingsWindow->cancelButton->click();
    EXPECT_FALSE(TheServerSettingsWindow->isVisible());
    // A host put in force while the window is closed shows that the next opening fills the boxes
    // from the settings in force, not from the last draft.
    putInForce([&](Settings& s) { s.server.host = QStringLiteral("in-force.example.net"); });
    openWindow();
    EXPECT_EQ(TheServerSettingsWindow->hostEdit->text(), QStringLiteral("in-force.example.net"));
}

// The window edits a draft: nothing typed, chosen or tested is in force before Save, and Cancel drops
// it all.
TEST_F(ServerSettingsWindowTest, EditsStayInTheDraftUntilSaveAndCancelDropsThem) {
    const Settings saved = Settings(inForce()); // a copy: the settings in force may change
    openWindow();
    TheServerSettingsWindow->fileNameEdit->setText(QStringLiteral("webcam"));
    TheServerSettingsWindow->bmpChoice->setChecked(true);
    TheServerSettingsWindow->keepCopiesCheck->setChecked(true);
    TheServerSettingsWindow->copiesFolderEdit->setText(QStringLiteral("/srv/pictures"));
    TheServerSettingsWindow->logOutCheck->setChecked(true);
    TheServerSettingsWindow->intervalEdit->setValue(5);
    TheServerSettingsWindow->hostEdit->setText(QStringLiteral("typed.example.net"));
    // Text, choices, checks and the interval have all been edited, and still nothing in force has
    // changed.
    EXPECT_EQ(inForce(), saved);
    // A password typed and tested is tested, and never put in force.
    TheServerSettingsWindow->passwordEdit->setText(QStringLiteral("typed"));
    // Test connects with the draft, and the draft's password must not reach the settings in force.
    TheServerSettingsWindow->testButton->click();
    ASSERT_TRUE(test::processEventsUntil([] { return !TheServerSettingsWindow->isTestRunning(); }));
    EXPECT_EQ(inForce(), saved);
    TheServerSettingsWindow->cancelButton->click();
    EXPECT_EQ(inForce(), saved);
    EXPECT_EQ(storedString(QStringLiteral("filename")), QStringLiteral("<none>"));
    // The next showing starts from the settings in force, not from the dropped draft.
    openWindow();
    // Both the name and the tested password are back to their saved values.
    EXPECT_EQ(TheServerSettingsWindow->fileNameEdit->text(), saved.upload.remoteBaseName);
    EXPECT_EQ(TheServerSettingsWindow->passwordEdit->text(), saved.server.password);
}

// Cycles that end while the user types a new picture name publish under the saved name: a
// half-typed name never reaches the server, and neither does the whole one when it is cancelled.
TEST_F(ServerSettingsWindowTest, WhileANewPictureNameIsTypedCyclesPublishUnderTheSavedOneOnly) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    // Fills in the server's log-in and a one-second interval, so cycles follow each other quickly.
    typeUploadsTo(server);
    // The Save keeps the offered picture name, so pictures are published as kamera.jpg.
    saveFtpWindow();
    const QString published = server.stored(QStringLiteral("kamera.jpg"));
    TheMainWindow->uploadSwitchAction->trigger();
    // The first published picture must exist before typing starts, so that each later wait sees a
    // new upload.
    ASSERT_TRUE(test::processEventsUntil([&] { return QFile::exists(published); }));

    openWindow();
    // After each step of typing, the file is removed and the test waits for it to come back. A
    // cycle therefore ends while each partial name stands in the box.
    for (const QString& typed : {QStringLiteral("c"), QStringLiteral("ca"), QStringLiteral("cam")}) {
        TheServerSettingsWindow->fileNameEdit->setText(typed);
        // Removing the file makes its return proof that a new cycle published under the saved
        // name.
        QFile::remove(published);
        ASSERT_TRUE(test::processEventsUntil([&] { return QFile::exists(published); })) << typed.toStdString();
    }
    TheServerSettingsWindow->cancelButton->click();
    // After Cancel, one more cycle must still publish under the saved name and not under the
    // dropped "cam".
    QFile::remove(published);
    ASSERT_TRUE(test::processEventsUntil([&] { return QFile::exists(published); }));
    TheMainWindow->uploadSwitchAction->trigger();
    // Uploads are switched off and the worker is awaited before the folder is listed, so no cycle
    // writes into it while it is read.
    ASSERT_TRUE(test::processEventsUntil([] { return !TheMainWindow->uploadCycle().runner().isWorkerRunning(); }));

    // The server's folder holds kamera.jpg alone, so no file was published under any typed name.
    EXPECT_EQ(QFileInfo(published).dir().entryList(QDir::Files), QStringList{QStringLiteral("kamera.jpg")});
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ServerSettingsWindowTest, SaveWritesEveryValueAndPutsTheServerSettingsInForce) {
    openWindow();
    TheServerSettingsWindow->hostEdit->setText(QStringLiteral("ftp.example.net"));
    TheServerSettingsWindow->userEdit->setText(QStringLiteral("camera"));
    // Typed without slashes, to show Save normalising it to "/pub/cam/".
    TheServerSettingsWindow->directoryEdit->setText(QStringLiteral("pub/cam"));
    TheServerSettingsWindow->passiveCheck->setChecked(true);
    TheServerSettingsWindow->intervalEdit->setValue(30);
    TheServerSettingsWindow->bmpChoice->setChecked(true);
    TheServerSettingsWindow->keepDaysEdit->setValue(14);
    TheServerSettingsWindow->keepMegabytesEdit->setValue(250);
    TheServerSettingsWindow->copyNamesChoice->setCurrentIndex(1);
    // The spaces around the address are trimmed before it is stored, as the check below shows.
    TheServerSettingsWindow->publicAddressEdit->setText(QStringLiteral(" https://example.org/cam/kamera.bmp "));
    TheServerSettingsWindow->healthAddressEdit->setText(QStringLiteral("https://hc.example/ping/abc"));
    saveFtpWindow();

    EXPECT_FALSE(TheServerSettingsWindow->isVisible());
    // The box itself shows the normalised folder after the Save, ready for the next opening.
    EXPECT_EQ(TheServerSettingsWindow->directoryEdit->text(), QStringLiteral("/pub/cam/"));
    EXPECT_EQ(inForce().server.host, QStringLiteral("ftp.example.net"));
    EXPECT_EQ(inForce().server.directory, QStringLiteral("/pub/cam/"));
    EXPECT_TRUE(inForce().server.passive);
    EXPECT_EQ(inForce().upload.copyNames, 1);
    EXPECT_EQ(inForce().upload.refreshSeconds, 30);
    EXPECT_EQ(storedString(QStringLiteral("host")), QStringLiteral("ftp.example.net"));
    EXPECT_EQ(storedString(QStringLiteral("directory")), QStringLiteral("/pub/cam/"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readInteger(QStringLiteral("refresh")), 30);
    // With BMP chosen, "format" is stored as false.
    EXPECT_FALSE(store.readBool(QStringLiteral("format")));
    EXPECT_EQ(store.readInteger(QStringLiteral("keep copies days")), 14);
    EXPECT_EQ(store.readInteger(QStringLiteral("keep copies megabytes")), 250);
    EXPECT_EQ(store.readInteger(QStringLiteral("copy names")), 1);
    EXPECT_EQ(store.readString(QStringLiteral("public address")), QStringLiteral("https://example.org/cam/kamera.bmp"));
    EXPECT_EQ(store.readString(QStringLiteral("health address")), QStringLiteral("https://hc.example/ping/abc"));
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ServerSettingsWindowTest, ASaveThatFailsLeavesTheSettingsAndTheIntervalInForceAndTheWindowOpen) {
    // A known starting point in force, so each value can be shown unchanged after the failed Save.
    putInForce([&](Settings& s) {
        s.server.host = QStringLiteral("ftp.before.example");
        s.server.directory = QStringLiteral("/before/");
        s.upload.refreshSeconds = 45;
    });
    openWindow();
    TheServerSettingsWindow->hostEdit->setText(QStringLiteral("ftp.after.example"));
    TheServerSettingsWindow->directoryEdit->setText(QStringLiteral("after"));
    TheServerSettingsWindow->intervalEdit->setValue(5);
    // A folder with the settings file's name makes the write fail.
    QFile::remove(home.settingsFile());
    ASSERT_TRUE(QDir().mkpath(home.settingsFile())); // a folder where the file should be
    saveFtpWindow();

    // The failure is reported exactly once through the fixture's error list.
    ASSERT_EQ(errors.messages.size(), 1);
    // The window stays open with the draft, so the user can try again.
    EXPECT_TRUE(TheServerSettingsWindow->isVisible());
    EXPECT_EQ(inForce().server.host, QStringLiteral("ftp.before.example"));
    EXPECT_EQ(inForce().server.directory, QStringLiteral("/before/"));
    // The interval typed as 5 was not put in force either: the failed Save changed nothing in
    // force.
    EXPECT_EQ(inForce().upload.refreshSeconds, 45);
}

// Any change of the server record makes the next upload log in afresh; a Save that changes none of
// it, or changes only what is not part of it, keeps the session.
TEST_F(ServerSettingsWindowTest, SavingAnyServerChangeMakesTheNextUploadLogInAnew) {
    // Each case has a name, the edit that makes the change, and whether the open upload session
    // should survive the Save.
    const struct {
        const char* change;
        std::function<void()> make;
        bool staysConnected;
    } cases[] = {
        {"nothing", [] {}, true},
        {"the interval only",
         [] { TheServerSettingsWindow->intervalEdit->setValue(TheServerSettingsWindow->intervalEdit->value() + 1); },
         true},
        {"host",
         [] {
             TheServerSettingsWindow->hostEdit->setText(TheServerSettingsWindow->hostEdit->text() +
                                                        QStringLiteral("x"));
         },
         false},
        {"user",
         [] {
             TheServerSettingsWindow->userEdit->setText(TheServerSettingsWindow->userEdit->text() +
                                                        QStringLiteral("x"));
         },
         false},
        {"password",
         [] {
             TheServerSettingsWindow->passwordEdit->setText(TheServerSettingsWindow->passwordEdit->text() +
                                                            QStringLiteral("x"));
         },
         false},
        {"folder",
         [] {
             // Built from the length of the folder in force so that it always differs from it.
             // With "/" in force it becomes "/other1/".
             TheServerSettingsWindow->directoryEdit->setText(
                 QStringLiteral("/other%1/").arg(inForce().server.directory.size()));
         },
         false},
        {"passive mode", [] { TheServerSettingsWindow->passiveCheck->toggle(); }, false},
        {"safe publishing", [] { TheServerSettingsWindow->safePublishCheck->toggle(); }, false},
        {"explicit TLS", [] { TheServerSettingsWindow->tlsChoice->setCurrentIndex(1); }, false},
        {"trusted fingerprint", [] { TheServerSettingsWindow->fingerprintEdit->setText(QStringLiteral("AB:CD")); },
         false},
    };
    // A first Save puts the folder as Save writes it ("/") in force.
    openWindow();
    saveFtpWindow();
    // Each case opens a session to this fake server before its Save.
    test::FakeFtpServer server;
    // A record the fake server accepts. It is used only to open a session and is not the record
    // shown in the window.
    const ServerSettings reachable{server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"),
                                   QStringLiteral("/"), true};
    for (const auto& [change, make, staysConnected] : cases) {
        openWindow();
        // Connects directly through the main window's connection, so every case starts with an
        // open session whatever the previous case left.
        ASSERT_TRUE(TheMainWindow->serverConnection().connectToServer(reachable, false));
        make();
        saveFtpWindow();
        // Only a change to the server record closes the session. An empty Save and a change of the
        // interval keep it.
        EXPECT_EQ(TheMainWindow->serverConnection().isSessionOpen(), staysConnected) << change;
    }
    // Closes any session the cases left open, before the fake server goes out of scope.
    TheMainWindow->serverConnection().disconnectFromServer();
}

TEST_F(ServerSettingsWindowTest, WithoutAKeyringThePasswordStaysInTheSettingsFileAndTheWindowSaysSo) {
    // The tests' session bus answers nothing.
    openWindow();
    // Before any Save has found that there is no keyring, the label is hidden.
    EXPECT_FALSE(TheServerSettingsWindow->passwordHomeLabel->isVisible());
    TheServerSettingsWindow->passwordEdit->setText(QStringLiteral("secret"));
    TheServerSettingsWindow->hostEdit->setText(QStringLiteral("ftp.example.org"));

    // The Save waits for the keyring's answer without holding the event loop: meanwhile the window
    // stays, its buttons are off, Escape does nothing and nothing is written or put in force.
    TheServerSettingsWindow->saveButton->click();
    // isSaving stays true until the keyring's answer, or the lack of one, is handled.
    EXPECT_TRUE(TheServerSettingsWindow->isSaving());
    EXPECT_FALSE(TheServerSettingsWindow->saveButton->isEnabled());
    EXPECT_FALSE(TheServerSettingsWindow->cancelButton->isEnabled());
    EXPECT_FALSE(TheServerSettingsWindow->testButton->isEnabled());
    // reject is what Escape calls on a dialog. While the save is pending it must not close the
    // window.
    TheServerSettingsWindow->reject();
    EXPECT_TRUE(TheServerSettingsWindow->isVisible());
    // Nothing is in the store until the keyring question is settled.
    EXPECT_EQ(storedString(QStringLiteral("host")), QStringLiteral("<none>"));
    EXPECT_TRUE(inForce().server.host.isEmpty());
    // When the keyring gives no answer, Save falls back to the settings file and finishes.
    ASSERT_TRUE(test::processEventsUntil([] { return !TheServerSettingsWindow->isSaving(); }));
    // The finished Save closes the window and turns the buttons back on.
    EXPECT_FALSE(TheServerSettingsWindow->isVisible());
    EXPECT_TRUE(TheServerSettingsWindow->saveButton->isEnabled());
    EXPECT_EQ(inForce().server.host, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(storedString(QStringLiteral("password")), QStringLiteral("secret"));
    // Mode 0600 gives read and write to the file's owner only, because the file now holds a
    // password.
    EXPECT_EQ(test::fileMode(home.settingsFile()), 0600);
    openWindow();
    // Only after a Save has fallen back to the file does the next opening show where the password
    // is kept.
    EXPECT_TRUE(TheServerSettingsWindow->passwordHomeLabel->isVisible());
    EXPECT_EQ(TheServerSettingsWindow->passwordHomeLabel->text(),
              QStringLiteral("The password is kept in the settings file, not in a keyring."));
    // The tooltip is checked only for having some text.
    EXPECT_FALSE(TheServerSettingsWindow->passwordHomeLabel->toolTip().isEmpty());
}

// A password the keyring did not give at start-up is unknown: the window says so, a Save that the
// user did not type a password for leaves the stored one alone, and a typed one is saved.
TEST_F(ServerSettingsWindowTest, AnUnknownPasswordIsNeverSavedUntilTheUserTypesOne) {
    putInForce([&](Settings& s) {
        s.server.host = QStringLiteral("ftp.example.org");
        // Marks the password in force as not given by the keyring.
        s.server.passwordKnown = false;
    });
    openWindow();
    EXPECT_TRUE(TheServerSettingsWindow->passwordHomeLabel->isVisible());
    EXPECT_EQ(TheServerSettingsWindow->passwordHomeLabel->text(),
              QStringLiteral("The keyring did not answer: enter the password again."));
    // A change other than the password, so the Save has something to write.
    TheServerSettingsWindow->intervalEdit->setValue(30);
    saveFtpWindow();
    // The unknown password is not written, not even as empty, while the host is written.
    EXPECT_EQ(storedString(QStringLiteral("password")), QStringLiteral("<none>"));
    EXPECT_EQ(storedString(QStringLiteral("host")), QStringLiteral("ftp.example.org"));
    // The password is still unknown, so an empty box did not become a known empty password.
    EXPECT_FALSE(inForce().server.passwordKnown);

    openWindow();
    // keyClicks sends real key events, so the box sees the user typing rather than a setText call.
    QTest::keyClicks(TheServerSettingsWindow->passwordEdit, QStringLiteral("typed"));
    saveFtpWindow();
    EXPECT_EQ(storedString(QStringLiteral("password")), QStringLiteral("typed")); // no keyring: the file
    EXPECT_TRUE(inForce().server.passwordKnown);
    openWindow();
    // Once a password is known, the warning about the keyring is gone.
    EXPECT_NE(TheServerSettingsWindow->passwordHomeLabel->text(),
              QStringLiteral("The keyring did not answer: enter the password again."));
}

// The keyring may answer start-up's question while the window is open, showing the password as
// unknown: the window then takes it, and neither a Save nor Cancel loses it.
TEST_F(ServerSettingsWindowTest, APasswordThatArrivesWhileTheWindowIsOpenIsKept) {
    // Each pass ends the window a different way: with Save, then with Cancel.
    for (const bool save : {true, false}) {
        putInForce([&](Settings& s) {
            s.server.host = QStringLiteral("ftp.example.org");
            s.server.password.clear();
            // The box must start empty, as checked below, so that filling it later is visible.
            s.server.passwordKnown = false; // the keyring has not answered yet
        });
        openWindow();
        EXPECT_TRUE(TheServerSettingsWindow->passwordEdit->text().isEmpty());
        // Puts the keyring's answer in force behind the open window, as a late answer at start-up
        // does.
        putInForce([&](Settings& s) {
            s.server.password = QStringLiteral("from the keyring");
            s.server.passwordKnown = true;
        });
        // Tells the window that the password has arrived, and the window fills the empty box from
        // the settings in force.
        TheServerSettingsWindow->passwordLoaded();
        EXPECT_EQ(TheServerSettingsWindow->passwordEdit->text(), QStringLiteral("from the keyring"));
        if (save) {
            // A second change gives the Save more to write than the password.
            TheServerSettingsWindow->directoryEdit->setText(QStringLiteral("/other/"));
            saveFtpWindow();
            EXPECT_EQ(storedString(QStringLiteral("password")), QStringLiteral("from the keyring"))
                << "no keyring here";
        } else {
            TheServerSettingsWindow->cancelButton->click();
        }
        EXPECT_FALSE(TheServerSettingsWindow->isVisible()) << save;
        // In both passes the password in force is the keyring's, so neither the Save nor Cancel
        // put the empty draft back over it.
        EXPECT_EQ(inForce().server.password, QStringLiteral("from the keyring")) << save;
        EXPECT_TRUE(inForce().server.passwordKnown) << save;
    }
}

TEST_F(ServerSettingsWindowTest, TestSendsTheDirectoryExactlyAsTyped) {
    test::FakeFtpServer server;
    openWindow();
    TheServerSettingsWindow->hostEdit->setText(server.hostText());
    TheServerSettingsWindow->userEdit->setText(QStringLiteral("anna"));
    TheServerSettingsWindow->directoryEdit->setText(QStringLiteral("pub/cam"));
    TheServerSettingsWindow->testButton->click();
    ASSERT_TRUE(test::processEventsUntil([] { return !TheServerSettingsWindow->isTestRunning(); }));
    // Test changes to the folder exactly as typed, "pub/cam", without the slashes that Save would
    // add.
    EXPECT_TRUE(server.commands().contains(QStringLiteral("CWD pub/cam")))
        << server.commands().join(QLatin1Char(' ')).toStdString();
    // The success line comes first in the log.
    EXPECT_EQ(logTexts().first(), QStringLiteral("Test connection succeeded"));
}

TEST_F(ServerSettingsWindowTest, EnterInABoxNeitherSavesNorClosesTheWindow) {
    openWindow();
    TheServerSettingsWindow->hostEdit->setText(QStringLiteral("typed.example.org"));
    for (QLineEdit* box : {TheServerSettingsWindow->hostEdit, TheServerSettingsWindow->passwordEdit,
                           TheServerSettingsWindow->fileNameEdit}) {
        box->setFocus();
        // In a dialog, Return can trigger the default button. In each box it must leave the window
        // open and save nothing.
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_TRUE(TheServerSettingsWindow->isVisible()) << box->objectName().toStdString();
    }
    // No press of Return wrote the typed host to the store.
    EXPECT_EQ(storedString(QStringLiteral("host")), QStringLiteral("<none>"));
}

TEST_F(ServerSettingsWindowTest, TheWindowRefusesLineBreaksInWhatGoesToTheServer) {
    openWindow();
    for (QLineEdit* box :
         {TheServerSettingsWindow->hostEdit, TheServerSettingsWindow->userEdit, TheServerSettingsWindow->passwordEdit,
          TheServerSettingsWindow->directoryEdit, TheServerSettingsWindow->fileNameEdit}) {
        box->clear();
        // FTP commands are lines ended by a carriage return and a line feed, so a value holding
        // them would carry a command of its own. Each of these boxes must drop both characters.
        box->insert(QStringLiteral("pw\r\nDELE index.html"));
        EXPECT_FALSE(box->text().contains(QLatin1Char('\n'))) << box->objectName().toStdString();
        EXPECT_FALSE(box->text().contains(QLatin1Char('\r'))) << box->objectName().toStdString();
    }
}

TEST_F(ServerSettingsWindowTest, TheLogFileKeepsTheRecentLines) {
    QPlainTextEdit* log = TheServerSettingsWindow->transferLogView;
    // Counts the lines of the log file by its newline characters.
    const auto fileLines = [] { return test::readFile(TransferLogPath).count('\n'); };
    TheMainWindow->appendLogLine(QStringLiteral("line 1"));
    EXPECT_FALSE(QFile::exists(TransferLogPath)); // one line is not written
    for (int line = 2; line <= 50; ++line) {
        TheMainWindow->appendLogLine(QStringLiteral("line %1").arg(line));
    }
    // After 50 lines have been appended, the file holds all 50.
    EXPECT_EQ(fileLines(), 50);
    TheMainWindow->appendLogLine(QStringLiteral("line 51"));
    EXPECT_EQ(fileLines(), 51);
    EXPECT_TRUE(log->toPlainText().isEmpty());
    TheMainWindow->appendLogLine(QStringLiteral("line 52"));
    // With 52 lines appended, the file still holds 51.
    EXPECT_EQ(fileLines(), 51);
    TheMainWindow->appendLogLine(QStringLiteral("line 53"));
    // The whole file is compared, so the older lines are known to be gone and not just fewer.
    EXPECT_EQ(test::readFile(TransferLogPath), QByteArray("line 52\nline 53\n"));
}

// The log view is the one place where whole reasons show: it has room for several of them (it was
// designed three lines tall), along the window's foot.
TEST_F(ServerSettingsWindowTest, TheLogViewHasRoomForSeveralReasons) {
    openWindow();
    const QPlainTextEdit* log = TheServerSettingsWindow->transferLogView;
    // At least eight lines of text fit in the visible part of the view.
    EXPECT_GE(log->viewport()->height(), 8 * log->fontMetrics().lineSpacing());
    // geometry().bottom() is y plus height minus one, so the view's last pixel row is the window's
    // last row.
    EXPECT_EQ(log->geometry().bottom(), TheServerSettingsWindow->height() - 1);
    // The view spans the window's full width.
    EXPECT_EQ(log->width(), TheServerSettingsWindow->width());
    // The view starts at or below the Save button's lower edge, so it lies along the foot under
    // the buttons.
    EXPECT_GE(log->y(), TheServerSettingsWindow->saveButton->geometry().bottom());
}

TEST_F(ServerSettingsWindowTest, ALogFileThatCannotBeWrittenIsReportedAndTheLineStays) {
    QDir().mkpath(TransferLogPath); // a folder where the file should be
    TheMainWindow->appendLogLine(QStringLiteral("first"));
    TheMainWindow->appendLogLine(QStringLiteral("second"));
    // Both appends fail, but the error is reported once, naming the path.
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("Cannot create file %1.").arg(TransferLogPath)});
    // Each line still reaches the view, joined by a newline.
    EXPECT_EQ(TheServerSettingsWindow->transferLogView->toPlainText(), QStringLiteral("first\nsecond"));
}

TEST_F(ServerSettingsWindowTest, TestLogsInAndOutAndATestOfAnOpenConnectionTestsAfresh) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    // Puts the real server's log-in in force, so the window opens with it and Test needs no
    // typing.
    putInForce([&](Settings& s) {
        s.server.host = server.host();
        s.server.login = QStringLiteral("camera");
        s.server.password = QStringLiteral("test-only-password");
        s.server.directory = QStringLiteral("/");
    });
    openWindow();
    TheServerSettingsWindow->testButton->click();
    ASSERT_TRUE(test::processEventsUntil([] { return !TheServerSettingsWindow->isTestRunning(); }));
    // A Test logs in and then logs out again, so it leaves no session behind.
    EXPECT_EQ(logTexts(), (QStringList{QStringLiteral("Test connection succeeded"),
                                       QStringLiteral("Disconnected from the server")}));
    EXPECT_FALSE(TheMainWindow->serverConnection().isSessionOpen());
    EXPECT_TRUE(TheServerSettingsWindow->isVisible());
    // A successful Test writes nothing to the store.
    EXPECT_EQ(storedString(QStringLiteral("host")), QStringLiteral("<none>")); // a test writes nothing

    // A connection left open by uploads is closed, and the settings are tested afresh.
    ASSERT_TRUE(TheMainWindow->serverConnection().connectToServer(inForce().server, false));
    TheServerSettingsWindow->transferLogView->clear();
    TheServerSettingsWindow->testButton->click();
    ASSERT_TRUE(test::processEventsUntil([] { return !TheServerSettingsWindow->isTestRunning(); }));
    // The first line is the closing of the session left open, before the test's own log-in and
    // log-out.
    EXPECT_EQ(logTexts(),
              (QStringList{QStringLiteral("Disconnected from the server"), QStringLiteral("Test connection succeeded"),
                           QStringLiteral("Disconnected from the server")}));
    EXPECT_FALSE(TheMainWindow->serverConnection().isSessionOpen());
}

TEST_F(ServerSettingsWindowTest, TestWaitsForABusyClientWithoutFreezingTheWindow) {
    test::FakeFtpServer server;
    server.setSilentOn("USER"); // the log-in hangs until the reply time-out
    putInForce([&](Settings& s) { s.server.host = server.hostText(); });
    // A 1.5-second time-out keeps the hang short for both the upload's connect and the test.
    TheMainWindow->serverConnection().setTimeoutMs(1500);
    // An upload's connect holds the client.
    std::thread upload(
        [server = inForce().server] { TheMainWindow->serverConnection().connectToServer(server, false); });
    openWindow();
    TheServerSettingsWindow->hostEdit->setText(server.hostText());
    TheServerSettingsWindow->testButton->click();
    // The Test button is off while a test runs.
    EXPECT_FALSE(TheServerSettingsWindow->testButton->isEnabled());

    // A 20 ms timer counts turns of the event loop while the test waits.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    const bool ended = test::processEventsUntil([] { return !TheServerSettingsWindow->isTestRunning(); });
    // The thread is joined before the result is asserted, so it never outlives the test even when
    // the wait failed.
    upload.join();
    ASSERT_TRUE(ended);
    // More than 20 ticks of 20 ms means the event loop kept running for over 400 ms.
    EXPECT_GT(ticks, 20); // the event loop ran all the while
    EXPECT_TRUE(TheServerSettingsWindow->testButton->isEnabled());
    // Lets the last log lines reach the view before they are read.
    QCoreApplication::processEvents();
    const QString noReply = QStringLiteral("Could not connect to the server (no reply from the server)");
    // Two failures are logged, one for the upload's connect and one for the test that waited
    // behind it.
    EXPECT_EQ(logTexts(), (QStringList{noReply, noReply}));
}

TEST_F(ServerSettingsWindowTest, TestShowsARefusedCertificatesFingerprintAndTrustsItOnlyWhenTheUserSaysSo) {
    test::TestCertificates certificates;
    ASSERT_TRUE(certificates.isMade());
    // A server on this machine that uses a self-signed certificate with explicit TLS.
    test::RealFtpServer server(QStringLiteral("127.0.0.1"), {certificates.path(QStringLiteral("selfsigned")),
                                                             certificates.key(), QStringLiteral("explicit")});
    ASSERT_TRUE(server.isRunning());
    const QString fingerprint = certificates.fingerprint(QStringLiteral("selfsigned"));
    openWindow();
    EXPECT_EQ(TheServerSettingsWindow->safePublishCheck->text(), QStringLiteral("Publish through a temporary file"));
    EXPECT_EQ(TheServerSettingsWindow->tlsChoice->itemText(1), QStringLiteral("Explicit TLS"));
    TheServerSettingsWindow->hostEdit->setText(server.host());
    TheServerSettingsWindow->userEdit->setText(QStringLiteral("camera"));
    TheServerSettingsWindow->passwordEdit->setText(QStringLiteral("test-only-password"));
    TheServerSettingsWindow->directoryEdit->setText(QStringLiteral("/"));
    // Index 1 is "Explicit TLS", as checked above.
    TheServerSettingsWindow->tlsChoice->setCurrentIndex(1);
    const QString refused =
        QStringLiteral("The server's certificate was refused: self-signed certificate (SHA-256 %1)").arg(fingerprint);

    // Against the same server and window, the test first refuses the certificate, then trusts it.
    for (const bool trust : {false, true}) {
        const QStringList questions = testAnswering(trust);
        ASSERT_EQ(questions.size(), 1) << trust;
        // The question ends with the reason and the SHA-256 fingerprint, so the user can compare
        // it before answering.
        EXPECT_TRUE(questions.first().endsWith(QStringLiteral("self-signed certificate\n\nSHA-256:\n") + fingerprint));
        QStringList expected = {QStringLiteral("Could not connect to the server"), refused};
        if (trust) {
            // A trusted answer tests again, which adds the success line and the log-out line after
            // the refusal.
            expected << QStringLiteral("Test connection succeeded") << QStringLiteral("Disconnected from the server");
        }
        EXPECT_EQ(logTexts(), expected) << trust;
        // A refused certificate leaves the fingerprint box empty. A trusted one fills it.
        EXPECT_EQ(TheServerSettingsWindow->fingerprintEdit->text(), trust ? fingerprint : QString());
    }
    // Save stores the trusted fingerprint and the TLS choice.
    saveFtpWindow();
    EXPECT_EQ(storedString(QStringLiteral("tls fingerprint")), fingerprint);
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readInteger(QStringLiteral("tls")), 1);
}

TEST_F(ServerSettingsWindowTest, SftpTurnsTheFtpOnlyControlsOffShowsTheKeyAndKeepsEachProtocolsFingerprint) {
    putInForce([&](Settings& s) {
        s.server.tlsFingerprint = QStringLiteral("AB:CD");
        s.server.sshHostKey = QStringLiteral("SHA256:host");
    });
    openWindow();
    // FTP is index 0, and its fingerprint box shows the TLS fingerprint in force.
    EXPECT_EQ(TheServerSettingsWindow->protocolChoice->currentText(), QStringLiteral("FTP"));
    EXPECT_FALSE(TheServerSettingsWindow->keyFileEdit->isVisible());
    EXPECT_EQ(TheServerSettingsWindow->fingerprintEdit->text(), QStringLiteral("AB:CD"));

    // Index 1 is SFTP. The FTP-only controls turn off, and the key file controls show.
    TheServerSettingsWindow->protocolChoice->setCurrentIndex(1);
    EXPECT_FALSE(TheServerSettingsWindow->passiveCheck->isEnabled());
    EXPECT_FALSE(TheServerSettingsWindow->tlsChoice->isEnabled());
    EXPECT_TRUE(TheServerSettingsWindow->keyFileEdit->isVisible());
    EXPECT_TRUE(TheServerSettingsWindow->keyPassphraseEdit->isVisible());
    EXPECT_EQ(TheServerSettingsWindow->keyFileLabel->text(), QStringLiteral("Key file:"));
    // The shared fingerprint box now shows the SSH host key in place of the TLS fingerprint.
    EXPECT_EQ(TheServerSettingsWindow->fingerprintEdit->text(), QStringLiteral("SHA256:host"));
    TheServerSettingsWindow->fingerprintEdit->setText(QStringLiteral("SHA256:edited"));
    // Replaces the file dialog, so no dialog waits for a person. The lambda also checks the title
    // the window passes.
    TheServerSettingsWindow->setKeyFilePicker([](const QString& title) {
        EXPECT_EQ(title, QStringLiteral("Select the SSH key file"));
        return QStringLiteral("/home/anna/.ssh/id_ed25519");
    });
    TheServerSettingsWindow->keyFileButton->click();
    // Typed without a leading slash. For this protocol Save keeps it as given.
    TheServerSettingsWindow->directoryEdit->setText(QStringLiteral("www/cam"));
    saveFtpWindow();

    // The folder is kept as given; each fingerprint keeps its own value.
    EXPECT_EQ(inForce().server.protocol, 1);
    EXPECT_EQ(inForce().server.directory, QStringLiteral("www/cam"));
    // Only the SSH host key was edited. The TLS fingerprint kept "AB:CD".
    EXPECT_EQ(storedString(QStringLiteral("ssh host key")), QStringLiteral("SHA256:edited"));
    EXPECT_EQ(storedString(QStringLiteral("tls fingerprint")), QStringLiteral("AB:CD"));
    EXPECT_EQ(storedString(QStringLiteral("ssh key file")), QStringLiteral("/home/anna/.ssh/id_ed25519"));
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    EXPECT_EQ(store.readInteger(QStringLiteral("protocol")), 1);
}

// A folder of this machine as the destination: what logs in to a server is off, the folder is kept
// as typed, Test looks at it, and the cycles publish there.
TEST_F(ServerSettingsWindowTest, ALocalFolderNeedsNoServerAndTakesTheCyclesPictures) {
    const QTemporaryDir site;
    TheMainWindow->cameraView->setDriverIndex(0); // the test pattern
    TheMainWindow->cameraView->setDriverOpen(true);
    ASSERT_TRUE(test::cameraOpened(*TheMainWindow->cameraView));
    EXPECT_FALSE(TheMainWindow->statusLabel->isHidden()); // the hint to set up a server
    openWindow();
    // Index 2 is the local folder.
    TheServerSettingsWindow->protocolChoice->setCurrentIndex(2);
    EXPECT_EQ(TheServerSettingsWindow->protocolChoice->currentText(), QStringLiteral("Local folder"));
    // Every control that only a server needs is turned off.
    for (QWidget* off :
         std::initializer_list<QWidget*>{TheServerSettingsWindow->hostEdit, TheServerSettingsWindow->userEdit,
                                         TheServerSettingsWindow->passwordEdit, TheServerSettingsWindow->passiveCheck,
                                         TheServerSettingsWindow->tlsChoice, TheServerSettingsWindow->fingerprintEdit,
                                         TheServerSettingsWindow->safePublishCheck}) {
        EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
    }
    EXPECT_FALSE(TheServerSettingsWindow->keyFileEdit->isVisible());
    // The temporary folder's path is the destination.
    TheServerSettingsWindow->directoryEdit->setText(site.path());
    TheServerSettingsWindow->testButton->click();
    ASSERT_TRUE(test::processEventsUntil([] { return !TheServerSettingsWindow->isTestRunning(); }));
    // Test looks at the folder and logs success for it.
    EXPECT_TRUE(logTexts().contains(QStringLiteral("Test connection succeeded")));
    // One-second cycles, so the picture appears soon.
    TheServerSettingsWindow->intervalEdit->setValue(1);
    saveFtpWindow();
    EXPECT_EQ(inForce().server.protocol, qint32(TransferProtocol::Folder));
    EXPECT_EQ(inForce().server.directory, site.path());  // as typed, not as a server's folder
    EXPECT_TRUE(TheMainWindow->statusLabel->isHidden()); // set up

    TheMainWindow->uploadSwitchAction->trigger();
    const QString published = site.filePath(QStringLiteral("kamera.jpg"));
    // Waits up to ten seconds. On failure the log is printed to explain why.
    ASSERT_TRUE(test::processEventsUntil([&] { return QFile::exists(published); }, 10000))
        << logTexts().join(QLatin1Char('\n')).toStdString();
    // Switches uploading off before the file is read.
    TheMainWindow->uploadSwitchAction->trigger();
    // Checks the published file's first three bytes against a fixed header, so it is a written
    // picture and not an empty file.
    EXPECT_TRUE(test::readFile(published).startsWith("\xFF\xD8\xFF"));
    // Opened again, the window shows the folder chosen.
    openWindow();
    EXPECT_EQ(TheServerSettingsWindow->protocolChoice->currentText(), QStringLiteral("Local folder"));
    // The server-only controls are off again at the next opening.
    EXPECT_FALSE(TheServerSettingsWindow->hostEdit->isEnabled());
}

TEST_F(ServerSettingsWindowTest, TestShowsAnUnknownHostKeysFingerprintAndTrustsItOnlyWhenTheUserSaysSo) {
    // The temporary home keeps the SSH client from finding an existing known hosts file, so the
    // host key is unknown.
    test::TemporaryHome home; // no known_hosts
    test::SshServer server;
    // Without an SSH server on this machine, the test is skipped with the reason.
    if (!server.isRunning()) {
        GTEST_SKIP() << server.whyNotRunning().toStdString();
    }
    const QString fingerprint = test::TestKeys::get().fingerprint(QStringLiteral("host"));
    openWindow();
    TheServerSettingsWindow->protocolChoice->setCurrentIndex(1);
    TheServerSettingsWindow->hostEdit->setText(server.host());
    TheServerSettingsWindow->userEdit->setText(server.user());
    // A key that needs a passphrase, so the passphrase box is used as well.
    TheServerSettingsWindow->keyFileEdit->setText(test::TestKeys::get().path(QStringLiteral("passphrase")));
    TheServerSettingsWindow->keyPassphraseEdit->setText(QString::fromLatin1(test::TestKeys::Passphrase));
    TheServerSettingsWindow->directoryEdit->setText(server.uploadFolder());

    for (const bool trust : {false, true}) {
        const QStringList questions = testAnswering(trust);
        ASSERT_EQ(questions.size(), 1) << trust;
        EXPECT_TRUE(questions.first().startsWith(QStringLiteral("The server's host key is not known yet.")));
        // The question ends with the fingerprint after a blank line.
        EXPECT_TRUE(questions.first().endsWith(QStringLiteral("\n\n") + fingerprint));
        QStringList expected = {
            QStringLiteral("Could not connect to the server (The server's host key is not known: %1)")
                .arg(fingerprint)};
        if (trust) {
            expected << QStringLiteral("Test connection succeeded") << QStringLiteral("Disconnected from the server");
        }
        EXPECT_EQ(logTexts(), expected) << trust;
        // The host key fills the box only when the user trusts it.
        EXPECT_EQ(TheServerSettingsWindow->fingerprintEdit->text(), trust ? fingerprint : QString());
    }
    saveFtpWindow();
    EXPECT_EQ(storedString(QStringLiteral("ssh host key")), fingerprint);
    EXPECT_EQ(storedString(QStringLiteral("tls fingerprint")), QStringLiteral(""));
    // The passphrase typed is in force after the Save.
    EXPECT_EQ(inForce().server.keyPassphrase, QString::fromLatin1(test::TestKeys::Passphrase));
}

TEST_F(ServerSettingsWindowTest,
       TheKeyboardGoesThroughTheControlsInTheDesignedOrderWithTheNewOnesAfterTheFolderButton) {
    QStringList order;
    // Starts from Cancel and follows the focus chain until it comes back to Cancel, so each
    // control in the chain is visited once.
    QWidget* control = TheServerSettingsWindow->cancelButton;
    do {
        // Counts only controls that Tab reaches, that have a name, and that are not Qt's internal
        // widgets named "qt_…".
        if ((control->focusPolicy() & Qt::TabFocus) && !control->objectName().isEmpty() &&
            !control->objectName().startsWith(QStringLiteral("qt_"))) {
            order << control->objectName();
        }
        control = control->nextInFocusChain();
    } while (control != TheServerSettingsWindow->cancelButton);
    // The names are compared as the widgets carry them. The controls that follow FlatButton1 come
    // after the designed ones.
    EXPECT_EQ(order,
              (QStringList{
                  QStringLiteral("bCancel"),        QStringLiteral("bSave"),          QStringLiteral("EHost"),
                  QStringLiteral("EUzytkownik"),    QStringLiteral("EHaslo"),         QStringLiteral("EKatalog"),
                  QStringLiteral("CPasywny"),       QStringLiteral("CRozlacz"),       QStringLiteral("EFileName"),
                  QStringLiteral("ChJPG"),          QStringLiteral("ChBMP"),          QStringLiteral("ERefresh"),
                  QStringLiteral("CSaveImage"),     QStringLiteral("EDir"),           QStringLiteral("FlatButton1"),
                  QStringLiteral("EKeepDays"),      QStringLiteral("EKeepMegabytes"), QStringLiteral("CCopyNames"),
                  QStringLiteral("CSafePublish"),   QStringLiteral("CProtocol"),      QStringLiteral("CTls"),
                  QStringLiteral("EFingerprint"),   QStringLiteral("EKeyFile"),       QStringLiteral("bKeyFile"),
                  QStringLiteral("EKeyPassphrase"), QStringLiteral("EPublicAddress"), QStringLiteral("EHealthAddress"),
                  QStringLiteral("Memo1"),          QStringLiteral("bTest")}));
}

TEST_F(ServerSettingsWindowTest, TheFolderButtonKeepsTheFolderWhenThePickerIsCancelled) {
    QString answer = QStringLiteral("/srv/pictures");
    QString askedTitle;
    // Replaces the folder dialog with one whose answer and title the test controls.
    TheServerSettingsWindow->setFolderPicker([&](const QString& title) {
        askedTitle = title;
        return answer;
    });
    TheServerSettingsWindow->copiesFolderButton->click();
    EXPECT_EQ(askedTitle, QStringLiteral("Select a folder"));
    EXPECT_EQ(TheServerSettingsWindow->copiesFolderEdit->text(), QStringLiteral("/srv/pictures"));
    // An empty answer stands for a cancelled picker.
    answer.clear();
    TheServerSettingsWindow->copiesFolderButton->click();
    // The folder chosen earlier stays in the box.
    EXPECT_EQ(TheServerSettingsWindow->copiesFolderEdit->text(), QStringLiteral("/srv/pictures"));
}

TEST_F(ServerSettingsWindowTest, F9PublishesFreshPicturesFromTheTestPatternUntilStopped) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    QTemporaryDir copies;
    typeUploadsTo(server);
    // Copies go to a temporary folder, showing that a cycle also keeps a copy on this machine.
    TheServerSettingsWindow->keepCopiesCheck->setChecked(true);
    TheServerSettingsWindow->copiesFolderEdit->setText(copies.path());
    saveFtpWindow();

    TheMainWindow->uploadSwitchAction->trigger();
    // While uploads run, the action offers Stop.
    EXPECT_EQ(TheMainWindow->uploadSwitchAction->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(TheMainWindow->statusLabel->isVisible());
    ASSERT_TRUE(test::processEventsUntil([&] { return QFile::exists(server.stored(QStringLiteral("kamera.jpg"))); }));
    putInForce([&](Settings& s) { s.upload.refreshSeconds = 1000; }); // the label now keeps the countdown between ticks
    ASSERT_TRUE(test::processEventsUntil(
        [] { return TheMainWindow->statusLabel->text().startsWith(QStringLiteral("Last upload: ")); }));
    // The cycle logged its log-in to the real server.
    EXPECT_TRUE(logTexts().contains(QStringLiteral("Connected to the server")));
    // At least one copy was kept in the chosen folder.
    EXPECT_FALSE(QDir(copies.path()).entryList(QDir::Files).isEmpty());

    TheMainWindow->uploadSwitchAction->trigger();
    EXPECT_EQ(TheMainWindow->uploadSwitchAction->text(), QStringLiteral("Start"));
    EXPECT_FALSE(TheMainWindow->statusLabel->isVisible());
    // Waits for a cycle still running to finish before the timer is checked.
    ASSERT_TRUE(test::processEventsUntil([] { return !TheMainWindow->uploadCycle().runner().isWorkerRunning(); }));
    EXPECT_FALSE(TheMainWindow->uploadTimer->isActive());
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();
}

// With "keep trying" on, a cycle whose frame cannot be saved is logged and shown, uploading stays
// on, and the next cycle tries the camera again: no box waits for a person. The same failure again
// is counted, not written again, until something else happens.
TEST_F(ServerSettingsWindowTest, KeepingOnAFrameThatCannotBeSavedIsLoggedAndTriedAgain) {
    putInForce([&](Settings& s) {
        s.program.keepTrying = true;
        s.upload.refreshSeconds = 1;
    });
    TheMainWindow->uploadSwitchAction->trigger();
    // Two failures in a row show that the cycle went on after the first one.
    ASSERT_TRUE(
        test::processEventsUntil([] { return TheMainWindow->uploadCycle().status().consecutiveFailures >= 2; }, 10000));
    // (with the reason, as the service logs it)
    EXPECT_EQ(logTexts(),
              (QStringList{QStringLiteral("The camera picture could not be saved (No capture driver selected)")}));
    EXPECT_EQ(TheMainWindow->uploadSwitchAction->text(), QStringLiteral("Stop"));
    // The timer still runs, so uploading stayed on.
    EXPECT_TRUE(TheMainWindow->uploadTimer->isActive());
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.messages.join(QLatin1Char('\n')).toStdString();

    // The camera is there again: the next cycle opens it and uploads go on.
    TheMainWindow->cameraView->setDriverIndex(0);
    ASSERT_TRUE(test::processEventsUntil([] { return TheMainWindow->cameraView->isDriverOpen(); }, 10000));
    // Waits for three lines: the first failure, the line for its repeats, and what the working
    // cycle logged.
    ASSERT_TRUE(test::processEventsUntil([] { return logTexts().size() >= 3; }, 10000));
    // The second line begins with "… ", the form the counted repeats take once something else is
    // logged.
    EXPECT_TRUE(logTexts()[1].startsWith(QStringLiteral("\u2026 "))) << logTexts()[1].toStdString();
    // Uploading is switched off and the worker awaited, so nothing runs after the test ends.
    TheMainWindow->uploadSwitchAction->trigger();
    ASSERT_TRUE(test::processEventsUntil([] { return !TheMainWindow->uploadCycle().runner().isWorkerRunning(); }));
}

TEST_F(ServerSettingsWindowTest, WithoutADriverTheFirstCycleSwitchesUploadingOffAndSaysWhy) {
    putInForce([&](Settings& s) {
        s.program.keepTrying = false; // as designed
        s.upload.refreshSeconds = 1;
    });
    TheMainWindow->uploadSwitchAction->trigger();
    // With "keep trying" off, the first failed cycle stops the timer.
    ASSERT_TRUE(test::processEventsUntil([] { return !TheMainWindow->uploadTimer->isActive(); }));
    EXPECT_EQ(TheMainWindow->uploadSwitchAction->text(), QStringLiteral("Start"));
    // No countdown; with no server set up, only where to set one up.
    EXPECT_EQ(TheMainWindow->statusLabel->text(), QStringLiteral("Set up the server: FTP → Settings (F5)"));
    // The user is told through the error list, and this message carries no reason, unlike the log
    // line in the test above.
    EXPECT_EQ(errors.messages, QStringList{QStringLiteral("The camera picture could not be saved")});
}

} // namespace
} // namespace skyloupe
