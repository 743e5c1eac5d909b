#include "core/datetime_text.h"
#include "core/languages.h"
#include "core/program_state.h"
#include "fake_ftp_server.h"
#include "test_support.h"
#include "transfer/ftp_connection.h"
#include "transfer/upload_worker.h"
#include "upload_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

using test::FakeFtpServer;

class UploadWorkerTest : public testing::Test {
protected:
    void SetUp() override {
        state.settings.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"),
                                 QStringLiteral("/cam/"), true};
        picture = dir.filePath(QStringLiteral("temp.jpg"));
        test::writeFile(picture, "picture bytes");
    }

    // One upload from start to end, its user-interface steps included.
    bool upload() { return test::uploadAndWait(runner, state.settings, picture, QStringLiteral("kamera")); }

    test::FreshUploadState state;
    FakeFtpServer server;
    QTemporaryDir dir;
    QString picture;
    test::RecordedFeedback feedback;
    QObject uiContext;
    FtpConnection connection{&uiContext, feedback};
    UploadRunner runner{connection, feedback};
};

TEST_F(UploadWorkerTest, UploadsAndWithLogOutWritesItsThreeLinesInOrder) {
    state.settings.upload.logOutAfterUpload = true;
    runner.setUploadingOn(true);
    feedback.steps.clear();
    ASSERT_TRUE(upload());

    EXPECT_EQ(feedback.logTexts(), (QStringList{QStringLiteral("Connected to the server"),
                                                QStringLiteral("Picture uploaded (226 Transfer complete)"),
                                                QStringLiteral("Disconnected from the server")}));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\[.+ \\d{1,2}:\\d\\d:\\d\\d\\] ")).match(feedback.log[0]).hasMatch())
        << feedback.log[0].toStdString();
    EXPECT_EQ(feedback.steps, (QStringList{QStringLiteral("status: Uploading."), QStringLiteral("status: Uploading.."),
                                           QStringLiteral("timer on"), QStringLiteral("status: Uploading...")}));
    EXPECT_EQ(server.received(), "picture bytes");
    EXPECT_TRUE(server.commands().contains(QStringLiteral("STOR kamera.jpg")));
    EXPECT_TRUE(server.commands().contains(QStringLiteral("CWD /cam/")));
    EXPECT_EQ(server.commands().last(), QStringLiteral("QUIT"));
    EXPECT_FALSE(runner.lastUploadTime().isEmpty());
    EXPECT_FALSE(connection.isSessionOpen());
}

TEST_F(UploadWorkerTest, AFailureIsLoggedWithTheReplyAndKeepsTheLastUploadTime) {
    server.setReplies("STOR", {"150 ok", "553 Could not create file"});
    ASSERT_TRUE(upload());
    const QString lastSuccess = runner.lastUploadTime();
    feedback.steps.clear();
    EXPECT_FALSE(upload());
    EXPECT_EQ(feedback.logTexts().last(), QStringLiteral("Upload failed (553 Could not create file)"));
    EXPECT_EQ(feedback.steps.mid(0, 3),
              (QStringList{QStringLiteral("status: Uploading."), QStringLiteral("status: Uploading.."),
                           QStringLiteral("status: The picture could not be uploaded")}));
    EXPECT_EQ(runner.lastUploadTime(), lastSuccess);
    EXPECT_TRUE(connection.isSessionOpen()); // the connection stays open between uploads
}

TEST_F(UploadWorkerTest, EverySecondFailureReopensTheConnection) {
    struct Case {
        QList<QByteArray> storeReplies; // one per upload
        QStringList log;
    };
    const QString ok = QStringLiteral("Picture uploaded (226 Transfer complete)");
    const QString failed = QStringLiteral("Upload failed (553 No)");
    const QString connected = QStringLiteral("Connected to the server");
    const Case cases[] = {
        // A success between two failures does not reset the count.
        {{"553 No", "150 ok", "553 No"}, {connected, failed, ok, failed, connected}},
        {{"553 No", "553 No", "553 No", "553 No"}, {connected, failed, failed, connected, failed, failed, connected}},
    };
    for (const Case& c : cases) {
        FakeFtpServer own;
        own.setReplies("STOR", c.storeReplies);
        state.settings.server.host = own.hostText();
        connection.forgetSession();
        feedback.log.clear();
        for (qsizetype i = 0; i < c.storeReplies.size(); ++i) {
            upload();
        }
        EXPECT_EQ(feedback.logTexts(), c.log);
        EXPECT_EQ(own.commands().count(QStringLiteral("<connect>")), c.log.count(connected));
    }
}

TEST_F(UploadWorkerTest, AWorkerStartedWhileTheLastOneLogsOutConnectsAfresh) {
    // With log-out after each upload and a short interval, the next worker can start while the one
    // before it is still logging out: its timer step comes before its log-out.
    state.settings.upload.logOutAfterUpload = true;
    server.setSilentOn("QUIT"); // the first log-out waits for the whole time-out
    connection.setTimeoutMs(1000);
    UploadJob job = uploadJob(state.settings, picture, QStringLiteral("jpg"));
    job.baseName = QStringLiteral("first");
    UploadWorker first(connection, job);
    job.baseName = QStringLiteral("second");
    UploadWorker second(connection, job);
    for (UploadWorker* worker : {&first, &second}) {
        worker->setTimerStep([] {});
    }
    first.start();
    ASSERT_TRUE(test::processEventsUntil([&] { return server.commands().contains(QStringLiteral("QUIT")); }));
    second.start();
    server.setSilentOn({});
    ASSERT_TRUE(test::processEventsUntil([&] { return first.isFinished() && second.isFinished(); }));
    QCoreApplication::processEvents();

    EXPECT_TRUE(second.succeeded());
    EXPECT_EQ(server.commands().count(QStringLiteral("STOR second.jpg")), 1);
    const QStringList once = {QStringLiteral("Connected to the server"),
                              QStringLiteral("Picture uploaded (226 Transfer complete)"),
                              QStringLiteral("Disconnected from the server")};
    EXPECT_EQ(feedback.logTexts(), once + once);
    EXPECT_EQ(server.commands().count(QStringLiteral("<connect>")), 2);
}

// A connection the server closed meanwhile (dropped as idle, or the server restarted) is seen before
// it is used, and opened afresh: no upload is lost to it.
TEST_F(UploadWorkerTest, AServerThatDropsIdleClientsCostsNoUpload) {
    server.setCloseAfterStore(true);
    connection.setTimeoutMs(2000);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(upload()) << i;
        QThread::msleep(200); // the server's goodbye arrives
    }
    EXPECT_EQ(feedback.logTexts().count(QStringLiteral("Connected to the server")), 4);
}

TEST_F(UploadWorkerTest, AnUnreachableServerFailsBothStepsAndTriesAgainNextTime) {
    state.settings.server.host = QStringLiteral("127.0.0.1:1");
    EXPECT_FALSE(upload());
    const QString why = QStringLiteral("the server cannot be reached: Connection refused");
    EXPECT_EQ(feedback.logTexts(), (QStringList{QStringLiteral("Could not connect to the server (%1)").arg(why),
                                                QStringLiteral("Upload failed (%1)").arg(why)}));
    EXPECT_FALSE(connection.isSessionOpen());
    EXPECT_EQ(feedback.timerSwitchedOn, 0); // uploading was never switched on
}

// Each failure says what failed, with the server's reply where it gave one, and a failed step ends
// the upload: nothing is stored elsewhere than asked, and nothing more waits on a dead connection.
TEST_F(UploadWorkerTest, EachFailureSaysWhatFailedAndWhyAndEndsTheUpload) {
    state.settings.server.safePublish = true;
    state.settings.upload.logOutAfterUpload = true; // a live connection says QUIT after the upload
    const QString disconnected = QStringLiteral("Disconnected from the server");
    const struct {
        const char* fault;
        std::function<void(FakeFtpServer&)> play;
        QStringList log;
        QString lastCommand;
    } cases[] = {
        {"a refused password",
         [](FakeFtpServer& s) { s.setReplies("PASS", {"530 Login incorrect."}); },
         {QStringLiteral("The server refused the log-in (530 Login incorrect.)"),
          QStringLiteral("Upload failed (530 Login incorrect.)"), disconnected},
         QStringLiteral("PASS ****")},
        {"a directory that is not there",
         [](FakeFtpServer& s) { s.setReplies("CWD", {"550 No such directory"}); },
         {QStringLiteral("Connected to the server"),
          QStringLiteral("The server refused the directory /cam/ (550 No such directory)"),
          QStringLiteral("Upload failed (550 No such directory)"), disconnected},
         QStringLiteral("QUIT")},
        {"a refused store",
         [](FakeFtpServer& s) { s.setReplies("STOR", {"553 Could not create file"}); },
         {QStringLiteral("Connected to the server"), QStringLiteral("Upload failed (553 Could not create file)"),
          disconnected},
         QStringLiteral("QUIT")},
        {"a server that stops answering",
         [](FakeFtpServer& s) { s.setSilentOn("STOR"); },
         {QStringLiteral("Connected to the server"), QStringLiteral("Upload failed (no reply from the server)"),
          disconnected},
         QStringLiteral("STOR kamera.part.jpg")},
    };
    for (const auto& c : cases) {
        FakeFtpServer faulty;
        c.play(faulty);
        state.settings.server.host = faulty.hostText();
        // Each the first failure of a connection of its own, so that none reconnects.
        FtpConnection own{&uiContext, feedback};
        own.setTimeoutMs(300);
        UploadRunner ownRunner{own, feedback};
        feedback.log.clear();
        EXPECT_FALSE(test::uploadAndWait(ownRunner, state.settings, picture, QStringLiteral("kamera"))) << c.fault;
        EXPECT_EQ(feedback.logTexts(), c.log) << c.fault;
        EXPECT_EQ(faulty.commands().last(), c.lastCommand) << c.fault;
    }
}

// A server that accepts the connection and never greets: once the greeting has been waited for 10 s,
// the wait is logged once and told (which server, which step, since when) while the step's own time-out
// runs on, and its end is told when that time-out ends it.
TEST_F(UploadWorkerTest, AWaitOfMoreThanTenSecondsIsLoggedOnceAndToldWithItsStepAndBeginning) {
    server.setGreeting({});
    connection.setTimeoutMs(13000);
    bool finished = false;
    bool succeeded = true;
    QObject::connect(&runner, &UploadRunner::workerFinished, [&](bool ok) {
        finished = true;
        succeeded = ok;
    });
    const QDateTime start = QDateTime::currentDateTime();
    runner.start(uploadJob(state.settings, picture, QStringLiteral("jpg")));
    EXPECT_FALSE(test::processEventsUntil([&] { return finished || !feedback.waits.isEmpty(); }, 8000));
    EXPECT_FALSE(connection.serverWait());

    ASSERT_TRUE(test::processEventsUntil([&] { return !feedback.waits.isEmpty(); }, 4000));
    const std::optional<ServerWait> wait = connection.serverWait();
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->server, server.hostText());
    EXPECT_EQ(wait->step, ServerStep::Greeting);
    EXPECT_LE(start.msecsTo(wait->since), 1000);
    EXPECT_GE(start.msecsTo(wait->since), 0);
    ASSERT_TRUE(feedback.waits.first());
    EXPECT_EQ(feedback.waits.first()->since, wait->since);
    EXPECT_EQ(feedback.waits.first()->step, ServerStep::Greeting);
    const QString logged = QStringLiteral("Waiting for %1 to answer (since %2): greeting")
                               .arg(server.hostText(), timeText(wait->since.time(), ClockSeparator));
    EXPECT_EQ(feedback.logTexts(), QStringList{logged});

    ASSERT_TRUE(test::processEventsUntil([&] { return finished; }, 10000));
    EXPECT_FALSE(succeeded);
    EXPECT_GE(start.msecsTo(QDateTime::currentDateTime()), 12900); // the step's time-out is kept
    EXPECT_EQ(feedback.waits.size(), 2);
    EXPECT_FALSE(feedback.waits.last());
    EXPECT_FALSE(connection.serverWait());
    EXPECT_EQ(feedback.logTexts(), (QStringList{logged,
                                                QStringLiteral("Could not connect to the server (no reply "
                                                               "from the server)"),
                                                QStringLiteral("Upload failed (no reply from the server)")}));
}

TEST_F(UploadWorkerTest, TheTimerFollowsTheUsersSwitch) {
    // Switched off while the worker ran: the worker leaves the timer off.
    runner.setUploadingOn(true);
    EXPECT_EQ(feedback.timerSwitchedOn, 1);
    server.setSilentOn("STOR");
    connection.setTimeoutMs(500);
    runner.start(uploadJob(state.settings, picture, QStringLiteral("jpg")));
    runner.setUploadingOn(false);
    ASSERT_TRUE(test::processEventsUntil([&] { return !runner.isWorkerRunning(); }));
    EXPECT_EQ(feedback.timerSwitchedOn, 1);

    // Switched on while a worker runs: the timer starts when that worker is done, not before.
    runner.start(uploadJob(state.settings, picture, QStringLiteral("jpg")));
    runner.setUploadingOn(true);
    EXPECT_EQ(feedback.timerSwitchedOn, 1);
    ASSERT_TRUE(test::processEventsUntil([&] { return !runner.isWorkerRunning(); }));
    EXPECT_EQ(feedback.timerSwitchedOn, 2);
    test::processEventsUntil([&] { return runner.latestWorker() == nullptr; });
}

TEST_F(UploadWorkerTest, AWorkerPublishesWithTheSettingsItStartedWith) {
    // The windows may change the settings while a transfer runs; the picture under way still goes
    // whole to the server, folder and name it started with, and logs out as it was asked to.
    state.settings.upload.logOutAfterUpload = true;
    runner.start(uploadJob(state.settings, picture, QStringLiteral("jpg")));
    state.settings.server = {QStringLiteral("127.0.0.1:1"), QStringLiteral("other"), QString(),
                             QStringLiteral("/else/"), false};
    state.settings.upload = {};
    state.settings.upload.remoteBaseName = QStringLiteral("renamed");
    ASSERT_TRUE(test::processEventsUntil([&] { return runner.latestWorker() == nullptr; }));

    EXPECT_EQ(server.received(), "picture bytes");
    EXPECT_TRUE(server.commands().contains(QStringLiteral("CWD /cam/")));
    EXPECT_TRUE(server.commands().contains(QStringLiteral("STOR kamera.jpg")));
    EXPECT_EQ(server.commands().last(), QStringLiteral("QUIT"));
    EXPECT_FALSE(connection.isSessionOpen());
}

} // namespace
} // namespace skyloupe
