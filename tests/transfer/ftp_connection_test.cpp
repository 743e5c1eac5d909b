/*
 * Checks FtpConnection against FakeFtpServer, which records each command it receives, while
 * RecordedFeedback captures the lines the connection logs. Each test starts from the settings
 * SetUp builds: login anna, directory /cam/ and the fifth field set to true. It then changes a
 * field or two, calls connectToServer or store, and compares the log text, whether a session is
 * open and the command list the server saw. The cases cover the log line that tells a test
 * connection from a normal one, what a failed reconnection leaves behind, and the refusals that
 * must happen before any byte reaches the server.
 */
#include "core/program_state.h"
#include "fake_ftp_server.h"
#include "test_support.h"
#include "transfer/ftp_connection.h"
#include "upload_support.h"

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

using test::FakeFtpServer;

// The connection used from the user-interface thread, as the server settings window's test button does.
class FtpConnectionTest : public testing::Test {
protected:
    void SetUp() override {
        // hostText gives the fake server's address and port, so every connection goes to it; tests
        // then overwrite single fields of these settings.
        state.settings.server = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"),
                                 QStringLiteral("/cam/"), true};
    }

    test::FreshUploadState state;
    FakeFtpServer server;
    test::RecordedFeedback feedback;
    QObject uiContext;
    // Built after uiContext, which it is given as context, so uiContext exists first and is
    // destroyed last.
    FtpConnection connection{&uiContext, feedback};
};

TEST_F(FtpConnectionTest, ATestConnectionSaysSoInTheLog) {
    // The same connection is opened twice, the second time while the first session is still open;
    // only the log line is expected to differ.
    const struct {
        bool isTest;
        QString line;
    } cases[] = {
        {true, QStringLiteral("Test connection succeeded")},
        {false, QStringLiteral("Connected to the server")},
    };
    for (const auto& c : cases) {
        // Cleared each round so the expectation sees only this round's line.
        feedback.log.clear();
        EXPECT_TRUE(connection.connectToServer(state.settings.server, c.isTest));
        EXPECT_EQ(feedback.logTexts(), QStringList{c.line});
        EXPECT_TRUE(connection.isSessionOpen());
        // Changing into the configured directory is the last command of a successful connect.
        EXPECT_EQ(server.commands().last(), QStringLiteral("CWD /cam/"));
    }
}

TEST_F(FtpConnectionTest, AFailedReopeningLeavesFtpConnectedAsItWas) {
    // Both starting states: a session already open, and none.
    for (const bool connectedBefore : {true, false}) {
        // Restored each round, because the previous round left the unreachable host in place.
        state.settings.server.host = server.hostText();
        if (connectedBefore) {
            ASSERT_TRUE(connection.connectToServer(state.settings.server, false));
        } else {
            connection.disconnectFromServer();
        }
        // Port 1 on the loopback address is expected to refuse the connection, as the logged
        // reason says.
        state.settings.server.host = QStringLiteral("127.0.0.1:1");
        feedback.log.clear();
        EXPECT_FALSE(connection.connectToServer(state.settings.server, false));
        // The old session survives a failed reopening, and a closed one stays closed.
        EXPECT_EQ(connection.isSessionOpen(), connectedBefore);
        EXPECT_EQ(feedback.logTexts(), QStringList{QStringLiteral("Could not connect to the server (the server "
                                                                  "cannot be reached: Connection refused)")});
    }
}

TEST_F(FtpConnectionTest, AnUnknownPasswordIsNeverSent) {
    state.settings.server.passwordKnown = false;
    EXPECT_FALSE(connection.connectToServer(state.settings.server, false));
    EXPECT_EQ(feedback.logTexts(), QStringList{QStringLiteral("Could not connect to the server (the password is "
                                                              "unknown: the keyring did not answer)")});
    // The server recorded nothing, not even the accepted connection it lists as <connect>
    // elsewhere, so the refusal comes before any socket is opened.
    EXPECT_TRUE(server.commands().isEmpty());
}

TEST_F(FtpConnectionTest, ALineBreakOrANulInASettingIsRefusedBeforeAnythingIsSent) {
    // Each would end the command it goes into and start another.
    const QString injected = QStringLiteral("\r\nDELE index.html");
    // The port is the text after the first colon of hostText, kept so that in the host case only
    // the NUL makes the value invalid.
    const QString port = server.hostText().section(QLatin1Char(':'), 1);
    const QString refused = QStringLiteral("A line break or NUL character cannot be sent to the server (%1)");
    const ServerSettings good = state.settings.server;
    const struct {
        // A pointer to member, so one loop can plant each bad value in a different field of
        // ServerSettings.
        QString ServerSettings::*setting;
        QString value;
        QString label;
    } cases[] = {
        {&ServerSettings::host, QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral(".example.org:") + port,
         QStringLiteral("Host")},
        {&ServerSettings::login, QStringLiteral("anna") + injected, QStringLiteral("User")},
        {&ServerSettings::password, QStringLiteral("s3cret") + injected, QStringLiteral("Password")},
        {&ServerSettings::password, QStringLiteral("s3cret") + QChar(0) + QStringLiteral("DELE index.html"),
         QStringLiteral("Password")},
        {&ServerSettings::directory, QStringLiteral("/cam/\nDELE index.html"), QStringLiteral("Directory")},
    };
    for (const auto& c : cases) {
        // Start from the good settings so only one field is bad per case.
        state.settings.server = good;
        state.settings.server.*c.setting = c.value;
        feedback.log.clear();
        EXPECT_FALSE(connection.connectToServer(state.settings.server, false)) << c.label.toStdString();
        // The label names the field, so the log shows which setting held the bad character.
        EXPECT_EQ(feedback.logTexts(), QStringList{refused.arg(c.label)});
    }
    // The remote file name is refused before connecting.
    state.settings.server = good;
    feedback.log.clear();
    QString lastReply;
    UploadJob job = uploadJob(state.settings, QStringLiteral("unused.jpg"), QStringLiteral("jpg"));
    // A lone carriage return is enough to be refused, like the lone line feed in the directory
    // case.
    job.baseName = QStringLiteral("kamera.jpg\rDELE index");
    // The callback does nothing; store is expected to fail on the name alone.
    EXPECT_FALSE(connection.store(job, lastReply, [] {}));
    EXPECT_EQ(feedback.logTexts(), QStringList{refused.arg(QStringLiteral("File name"))});
    EXPECT_FALSE(connection.isSessionOpen());
    // No connection was opened for the upload, so the server saw nothing at all.
    EXPECT_EQ(server.commands(), QStringList());
}

} // namespace
} // namespace skyloupe
