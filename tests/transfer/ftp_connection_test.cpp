#include "core/program_state.h"
#include "fake_ftp_server.h"
#include "transfer/ftp_connection.h"
#include "test_support.h"
#include "upload_support.h"

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

using test::FakeFtpServer;

// The connection used from the user-interface thread, as the FTP settings window's test button does.
class FtpConnectionTest : public testing::Test {
protected:
    void SetUp() override {
        FtpSettings = {server.hostText(), QStringLiteral("anna"), QStringLiteral("s3cret"), QStringLiteral("/cam/"),
                       true};
    }

    test::FreshUploadState state;
    FakeFtpServer server;
    test::RecordedFeedback feedback;
    QObject uiContext;
    FtpConnection connection{&uiContext, feedback};
};

TEST_F(FtpConnectionTest, ATestConnectionSaysSoInTheLog) {
    const struct {
        bool isTest;
        QString line;
    } cases[] = {
        {true, QStringLiteral("Test connection succeeded")},
        {false, QStringLiteral("Connected to the server")},
    };
    for (const auto& c : cases) {
        feedback.log.clear();
        EXPECT_TRUE(connection.ConnectFtp(FtpSettings, c.isTest));
        EXPECT_EQ(feedback.logTexts(), QStringList{c.line});
        EXPECT_TRUE(FtpConnected);
        EXPECT_EQ(server.commands().last(), QStringLiteral("CWD /cam/"));
    }
}

TEST_F(FtpConnectionTest, AFailedReopeningLeavesFtpConnectedAsItWas) {
    for (const bool connectedBefore : {true, false}) {
        FtpSettings.Host = server.hostText();
        if (connectedBefore) {
            ASSERT_TRUE(connection.ConnectFtp(FtpSettings, false));
        } else {
            connection.DisconnectFtp();
        }
        FtpSettings.Host = QStringLiteral("127.0.0.1:1");
        feedback.log.clear();
        EXPECT_FALSE(connection.ConnectFtp(FtpSettings, false));
        EXPECT_EQ(FtpConnected, connectedBefore);
        EXPECT_EQ(feedback.logTexts(), QStringList{QStringLiteral("Could not connect to the server (the server "
                                                                  "cannot be reached: Connection refused)")});
    }
}

TEST_F(FtpConnectionTest, AnUnknownPasswordIsNeverSent) {
    FtpSettings.PasswordKnown = false;
    EXPECT_FALSE(connection.ConnectFtp(FtpSettings, false));
    EXPECT_EQ(feedback.logTexts(), QStringList{QStringLiteral("Could not connect to the server (the password is "
                                                              "unknown: the keyring did not answer)")});
    EXPECT_TRUE(server.commands().isEmpty());
}

TEST_F(FtpConnectionTest, ALineBreakOrANulInASettingIsRefusedBeforeAnythingIsSent) {
    // Each would end the command it goes into and start another.
    const QString injected = QStringLiteral("\r\nDELE index.html");
    const QString port = server.hostText().section(QLatin1Char(':'), 1);
    const QString refused = QStringLiteral("A line break or NUL character cannot be sent to the server (%1)");
    const TFTP good = FtpSettings;
    const struct {
        QString TFTP::*setting;
        QString value;
        QString label;
    } cases[] = {
        {&TFTP::Host, QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral(".example.org:") + port,
         QStringLiteral("Host")},
        {&TFTP::Login, QStringLiteral("anna") + injected, QStringLiteral("User")},
        {&TFTP::Password, QStringLiteral("s3cret") + injected, QStringLiteral("Password")},
        {&TFTP::Password, QStringLiteral("s3cret") + QChar(0) + QStringLiteral("DELE index.html"),
         QStringLiteral("Password")},
        {&TFTP::Directory, QStringLiteral("/cam/\nDELE index.html"), QStringLiteral("Directory")},
    };
    for (const auto& c : cases) {
        FtpSettings = good;
        FtpSettings.*c.setting = c.value;
        feedback.log.clear();
        EXPECT_FALSE(connection.ConnectFtp(FtpSettings, false)) << c.label.toStdString();
        EXPECT_EQ(feedback.logTexts(), QStringList{refused.arg(c.label)});
    }
    // The remote file name is refused before connecting.
    FtpSettings = good;
    feedback.log.clear();
    QString lastReply;
    UploadJob job = uploadJobInForce(QStringLiteral("unused.jpg"), QStringLiteral("jpg"));
    job.BaseName = QStringLiteral("kamera.jpg\rDELE index");
    EXPECT_FALSE(connection.store(job, lastReply, [] {}));
    EXPECT_EQ(feedback.logTexts(), QStringList{refused.arg(QStringLiteral("File name"))});
    EXPECT_FALSE(FtpConnected);
    EXPECT_EQ(server.commands(), QStringList());
}

} // namespace
} // namespace skyloupe
