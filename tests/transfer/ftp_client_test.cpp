/*
 * Drives FtpClient against FakeFtpServer, a scripted server on a loopback port that records every
 * command it receives, and checks the exact command sequence, the stored bytes and the failures
 * the client reports. Each test sets the server's replies or faults first, then calls login(),
 * changeWorkingDir() and storeFile() in that order, and reads commands(), received() or
 * dataEnding() afterwards. Tests that need another address family or greeting build their own
 * server and point the client at it through configure(). The HostAndPort test at the end covers
 * splitHostAndPort alone, with no server.
 */
#include "fake_ftp_server.h"
#include "test_support.h"
#include "transfer/ftp_client.h"
#include "upload_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace skyloupe {
namespace {

using test::FakeFtpServer;

class FtpClientTest : public testing::Test {
protected:
    // Each test starts with the shared client aimed at the shared server in active mode, which is
    // the client's mode unless passiveMode is set.
    void SetUp() override {
        picture = dir.filePath(QStringLiteral("temp.jpg"));
        // The explicit length of 52 keeps the bytes after the embedded NUL. With CR LF, a lone LF
        // and a NUL inside, any line-end translation or string truncation would make received()
        // differ from contents.
        contents = QByteArray("\xFF\xD8 a small picture \r\n with line ends \n and \x00 bytes\xFF\xD9", 52);
        test::writeFile(picture, contents);
        // The client stores straight from the picture file (directFile), so storeFile takes only
        // the remote name.
        configure(client, server);
    }

    // Settings for a log-in to `to` and a store of the picture.
    void configure(FtpClient& one, const FakeFtpServer& to) const {
        // hostText() carries the fake server's port, so the client reaches the free port the
        // server picked.
        one.targetHost = to.hostText();
        one.userName = QStringLiteral("anna");
        one.password = QStringLiteral("s3cret");
        one.timeoutMs = 5000;
        one.directFile = true;
        one.directFileName = picture;
    }

    // The commands after the log-in's own.
    static QStringList commandsAfterLogin(const FakeFtpServer& from) {
        QStringList all = from.commands();
        const qsizetype cwd = all.indexOf(QStringLiteral("CWD /cam/"));
        // For example, the commands <connect>, USER…, CWD /cam/, PORT…, TYPE I, REST 0, STOR give
        // the four entries from PORT onwards.
        return cwd < 0 ? all : all.mid(cwd + 1);
    }

    FakeFtpServer server;
    QTemporaryDir dir;
    QString picture;
    QByteArray contents;
    FtpClient client;
};

// Every log-in opens with these commands. The fake server masks the password. REST 0, REST 1, REST
// 0 probes whether the server takes restarts, and canResume() reports the outcome.
const QStringList LoginSequence = {
    QStringLiteral("<connect>"), QStringLiteral("USER anna"), QStringLiteral("PASS ****"),
    QStringLiteral("TYPE I"),    QStringLiteral("STRU F"),    QStringLiteral("MODE S"),
    QStringLiteral("REST 0"),    QStringLiteral("REST 1"),    QStringLiteral("REST 0"),
};

TEST_F(FtpClientTest, PassiveUploadPutsTheExactSequenceOnTheWire) {
    // The reply names another host: the data connection still goes to the server itself.
    server.setPassiveAddress("10,9,8,7");
    client.passiveMode = true;
    ASSERT_TRUE(client.login());
    EXPECT_TRUE(client.canResume());
    client.changeWorkingDir(QStringLiteral("/cam/"));
    ASSERT_TRUE(client.storeFile(QStringLiteral("kamera.jpg")));
    EXPECT_EQ(client.replyText(), QStringLiteral("226 Transfer complete"));
    client.logout();

    const QStringList expected =
        LoginSequence + QStringList{QStringLiteral("CWD /cam/"),       QStringLiteral("PASV"),
                                    QStringLiteral("TYPE I"),          QStringLiteral("REST 0"),
                                    QStringLiteral("STOR kamera.jpg"), QStringLiteral("QUIT")};
    // QUIT is the last command, so logout() ends the session politely when the server answered
    // everything.
    EXPECT_EQ(server.commands(), expected);
    EXPECT_EQ(server.password(), "s3cret");
    EXPECT_EQ(server.received(), contents);
}

TEST_F(FtpClientTest, ActiveUploadOffersThePortOfTheControlConnectionsAddress) {
    ASSERT_TRUE(client.login());
    client.changeWorkingDir(QStringLiteral("/cam/"));
    ASSERT_TRUE(client.storeFile(QStringLiteral("kamera.jpg")));
    const QStringList after = commandsAfterLogin(server);
    ASSERT_EQ(after.size(), 4);
    // The last two numbers are the port's high and low byte. For example, 31,144 means 31*256+144
    // = 8080. The address must be the control connection's own, 127.0.0.1.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^PORT 127,0,0,1,\\d+,\\d+$")).match(after[0]).hasMatch())
        << after[0].toStdString();
    EXPECT_EQ(after.mid(1),
              (QStringList{QStringLiteral("TYPE I"), QStringLiteral("REST 0"), QStringLiteral("STOR kamera.jpg")}));
    EXPECT_EQ(server.received(), contents);
}

TEST_F(FtpClientTest, OverIPv6OnlyTheDataConnectionUsesTheExtendedCommands) {
    // A server reached over IPv4 gets PASV or PORT even when its name also has an IPv6 address
    // ("localhost" where it names both); a server reached over IPv6 alone gets EPSV or EPRT.
    const struct {
        FakeFtpServer::Family family;
        bool passive;
        // The 2 in EPRT is the protocol family number for IPv6, followed by the address ::1 and
        // the decimal port.
        const char* dataCommand; // a pattern
    } cases[] = {
        {FakeFtpServer::Family::IPv6, true, "^EPSV$"},
        {FakeFtpServer::Family::IPv6, false, "^EPRT \\|2\\|::1\\|\\d+\\|$"},
        {FakeFtpServer::Family::Both, true, "^PASV$"},
        {FakeFtpServer::Family::Both, false, "^PORT 127,0,0,1,\\d+,\\d+$"},
    };
    for (const auto& c : cases) {
        // A new server for each case. configure() re-targets the reused client, and its next
        // login() drops any earlier connection.
        FakeFtpServer own(c.family);
        configure(client, own);
        client.passiveMode = c.passive;
        ASSERT_TRUE(client.login()) << own.hostText().toStdString();
        client.changeWorkingDir(QStringLiteral("/cam/"));
        EXPECT_TRUE(client.storeFile(QStringLiteral("kamera.jpg"))) << c.dataCommand;
        const QStringList after = commandsAfterLogin(own);
        // The four commands are the data command, TYPE I, REST 0 and STOR, in that order.
        ASSERT_EQ(after.size(), 4) << after.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.dataCommand)).match(after[0]).hasMatch())
            << after[0].toStdString();
        EXPECT_EQ(after.mid(1),
                  (QStringList{QStringLiteral("TYPE I"), QStringLiteral("REST 0"), QStringLiteral("STOR kamera.jpg")}));
        EXPECT_EQ(own.received(), contents);
    }
}

TEST_F(FtpClientTest, ActiveModeTakesTheDataConnectionOnlyFromTheServer) {
    // A short time-out keeps the stranger-only case from waiting long before storeFile gives up.
    client.timeoutMs = 1000;
    const struct {
        QList<QByteArray> sources; // where the server's data connections come from, in order
        bool stored;
    } cases[] = {
        {{"127.0.0.2", "127.0.0.1"}, true}, // a stranger first is refused and the wait goes on
        {{"127.0.0.2"}, false},             // only a stranger: the wait ends with the time-out
    };
    // Both cases use the same server. The list of sources set here replaces the previous one, and
    // login() opens a fresh control connection for each case.
    for (const auto& c : cases) {
        server.setActiveSources(c.sources);
        ASSERT_TRUE(client.login());
        EXPECT_EQ(client.storeFile(QStringLiteral("a.jpg")), c.stored) << c.sources.first().constData();
        // When nothing is stored, received() stays empty, so the stranger's connection was never
        // read as the store's data.
        EXPECT_EQ(server.received(), c.stored ? contents : QByteArray());
    }
}

// The cases time the whole reply, not the gap between lines. 30 lines every 150 ms take 4.5 s, and
// 12 preliminary "120" lines every 500 ms take 6 s, both far beyond 800 ms. The third case sends
// one continuation line more than the reader allows, with no pause at all.
TEST_F(FtpClientTest, RepliesThatNeverEndFailWithinTheTimeOut) {
    // Each line comes well within the time-out; the reply as a whole does not, or is too long.
    client.timeoutMs = 800;
    // The result is `count` copies of `line` followed by a final "220 Ready", which would end the
    // greeting if it ever arrived in time.
    const auto greeting = [](const QByteArray& line, int count) {
        return QList<QByteArray>(count, line) << "220 Ready";
    };
    const struct {
        QList<QByteArray> lines;
        int pauseMs;
    } cases[] = {
        {greeting("220-Welcome", 30), 150},
        {greeting("120 In a moment", 12), 500},
        {greeting("220-Welcome", FtpReplyReader::MaxReplyLines + 1), 0},
    };
    for (const auto& c : cases) {
        FakeFtpServer own;
        own.setGreeting(c.lines, c.pauseMs);
        client.targetHost = own.hostText();
        EXPECT_FALSE(client.login()) << c.lines.first().constData() << " every " << c.pauseMs << " ms";
        // The client gives up during the greeting, so USER is never sent and only the connection
        // is recorded.
        EXPECT_EQ(own.commands(), QStringList{QStringLiteral("<connect>")});
    }
}

TEST_F(FtpClientTest, AServerThatStopsReadingTheDataIsGivenUpAndLeftWithoutQuit) {
    // The file is 32 MiB (32 << 20) and the server stops reading after 1 MiB. The rest cannot fit
    // in the socket buffers, so the client's sending blocks until the time-out.
    test::writeFile(picture, QByteArray(32 << 20, 'x'));
    client.timeoutMs = 500;
    client.passiveMode = true;
    server.stallAfter(1 << 20);
    ASSERT_TRUE(client.login());
    EXPECT_FALSE(client.storeFile(QStringLiteral("big.jpg")));
    // A reply code of 0 means the store ended with no reply from the server, not with a refusal.
    EXPECT_EQ(client.replyCode(), 0);
    // The server, which answers nothing now, is not kept waiting for QUIT's reply.
    client.logout();
    // dataEnding() changes on the server thread, so the test polls with processEventsUntil rather
    // than checking once.
    ASSERT_TRUE(test::processEventsUntil([&] { return server.dataEnding() != FakeFtpServer::DataEnding::None; }));
    EXPECT_EQ(server.commands().last(), QStringLiteral("STOR big.jpg"));
    // A transfer given up is reset, so the server does not take what came for the whole file.
    EXPECT_EQ(server.dataEnding(), FakeFtpServer::DataEnding::Reset);
}

// The four cases block the client in the greeting, a command reply, the accept of an active data
// connection, and a send to a stalled server. The ten-minute time-out ensures only abort() can end
// each wait.
TEST_F(FtpClientTest, AbortFromAnotherThreadWakesEveryBlockedCall) {
    test::writeFile(picture, QByteArray(32 << 20, 'x'));
    const struct {
        const char* blockedIn;
        std::function<void(FakeFtpServer&, FtpClient&)> setUp;
        std::function<bool(const FakeFtpServer&)> blocked;
    } cases[] = {
        {"the greeting", [](FakeFtpServer& own, FtpClient&) { own.setGreeting({}); },
         [](const FakeFtpServer& own) { return own.commands().contains(QStringLiteral("<connect>")); }},
        {"a reply", [](FakeFtpServer& own, FtpClient&) { own.setSilentOn("TYPE"); },
         [](const FakeFtpServer& own) { return own.commands().contains(QStringLiteral("TYPE I")); }},
        {"the data connection", [](FakeFtpServer& own, FtpClient&) { own.setActiveSources({}); },
         [](const FakeFtpServer& own) { return own.commands().contains(QStringLiteral("STOR a.jpg")); }},
        {"sending",
         [](FakeFtpServer& own, FtpClient& one) {
             one.passiveMode = true;
             own.stallAfter(1 << 20);
         },
         [](const FakeFtpServer& own) { return own.isStalled(); }},
    };
    for (const auto& c : cases) {
        FakeFtpServer own;
        auto one = std::make_unique<FtpClient>();
        configure(*one, own);
        one->timeoutMs = 10 * 60 * 1000; // longer than the test may take: only the abort ends the wait
        c.setUp(own, *one);
        bool stored = true;
        // login() and storeFile() run on their own thread, so abort() below is called from another
        // thread while they block.
        std::thread user([&] { stored = one->login() && one->storeFile(QStringLiteral("a.jpg")); });
        // The test waits until the server shows the client has reached the blocking step; an abort
        // sent earlier would test nothing.
        ASSERT_TRUE(test::processEventsUntil([&] { return c.blocked(own); })) << c.blockedIn;
        one->abort();
        user.join();
        EXPECT_FALSE(stored) << c.blockedIn;
        // The client is destroyed before dataEnding() is read, so how the cut-off data connection
        // ended is checked after the client is gone.
        one.reset();
        if (own.isStalled()) {
            // The data that was cut off ends in a reset, not as a whole file.
            ASSERT_TRUE(test::processEventsUntil([&] { return own.dataEnding() != FakeFtpServer::DataEnding::None; }));
            EXPECT_EQ(own.dataEnding(), FakeFtpServer::DataEnding::Reset);
        }
    }
}

TEST_F(FtpClientTest, ReadsMultiLineRepliesAndWaitsPastPreliminaryGreetings) {
    // The "120" line is a preliminary reply, so the client must keep waiting. The "220-" lines
    // continue the greeting until the line beginning "220 " ends it.
    server.setGreeting({"120 Service ready in a moment", "220-Welcome", "220-to the fake server", "220 Ready"});
    server.setReplies("USER", {"331-Password please\r\n331 really"});
    // The passive address is then found after the reply's last blank instead of between
    // parentheses.
    server.setPassiveWithoutParentheses(true);
    client.passiveMode = true;
    ASSERT_TRUE(client.login());
    ASSERT_TRUE(client.storeFile(QStringLiteral("a.jpg")));
    EXPECT_EQ(server.received(), contents);
}

// Each case scripts the replies to USER, PASS and ACCT. 230 ends the log-in at once, 331 asks for
// PASS, 332 asks for ACCT, and any other code refuses.
TEST_F(FtpClientTest, LogsInByReplyClass) {
    struct Case {
        QList<QByteArray> user, pass, acct;
        bool loggedIn;
        QStringList sent; // after "<connect>"
    };
    // "ACCT " goes out with an empty account because the configured client has none.
    const Case cases[] = {
        {{"230 Welcome"}, {}, {}, true, {QStringLiteral("USER anna"), QStringLiteral("TYPE I")}},
        {{"331 Password"},
         {"332 Account please"},
         {"230 Ok"},
         true,
         {QStringLiteral("USER anna"), QStringLiteral("PASS ****"), QStringLiteral("ACCT "), QStringLiteral("TYPE I")}},
        {{"331 Password"},
         {"332 Account please"},
         {"530 No"},
         false,
         {QStringLiteral("USER anna"), QStringLiteral("PASS ****"), QStringLiteral("ACCT ")}},
        {{"331 Password"},
         {"530 Login incorrect"},
         {},
         false,
         {QStringLiteral("USER anna"), QStringLiteral("PASS ****")}},
        {{"421 Too many users"}, {}, {}, false, {QStringLiteral("USER anna")}},
    };
    for (const Case& c : cases) {
        FakeFtpServer own;
        own.setReplies("USER", c.user);
        own.setReplies("PASS", c.pass);
        own.setReplies("ACCT", c.acct);
        client.targetHost = own.hostText();
        EXPECT_EQ(client.login(), c.loggedIn);
        if (!c.loggedIn) {
            // Nothing more goes to a server that refused the log-in, not even a store's commands.
            EXPECT_FALSE(client.storeFile(QStringLiteral("a.jpg")));
            // mid(1) drops the "<connect>" marker. On a refusal the whole remaining list must
            // match, so nothing follows the failing step.
            EXPECT_EQ(own.commands().mid(1), c.sent);
        } else {
            // After a successful log-in the list goes on with the restart probes, so only its
            // first entries are compared.
            EXPECT_EQ(own.commands().mid(1, c.sent.size()), c.sent);
        }
    }
}

TEST_F(FtpClientTest, AServerWithoutRestartsGetsNoRestBeforeTheStore) {
    // The fake repeats its last reply, so every REST gets 502.
    server.setReplies("REST", {"502 Not implemented"});
    ASSERT_TRUE(client.login());
    EXPECT_FALSE(client.canResume());
    ASSERT_TRUE(client.storeFile(QStringLiteral("a.jpg")));
    const QStringList sent = server.commands();
    EXPECT_EQ(sent.count(QStringLiteral("REST 0")), 1);
    EXPECT_EQ(sent.last(), QStringLiteral("STOR a.jpg"));
    EXPECT_EQ(sent[sent.size() - 2], QStringLiteral("TYPE I"));
}

TEST_F(FtpClientTest, FailedStoresSendNothingAfterTheFailingStep) {
    // The restart probes pass, the restart before the store is refused: no STOR.
    server.setReplies("REST", {"350 a", "350 b", "350 c", "550 Not now"});
    ASSERT_TRUE(client.login());
    EXPECT_FALSE(client.storeFile(QStringLiteral("a.jpg")));
    EXPECT_EQ(server.commands().last(), QStringLiteral("REST 0"));
    EXPECT_EQ(client.replyText(), QStringLiteral("550 Not now"));

    // A refused STOR keeps the server's reply for the log.
    server.setReplies("REST", {"350 ok"});
    server.setReplies("STOR", {"553 Could not create file"});
    EXPECT_FALSE(client.storeFile(QStringLiteral("a.jpg")));
    EXPECT_EQ(client.replyText(), QStringLiteral("553 Could not create file"));
    EXPECT_EQ(server.commands().last(), QStringLiteral("STOR a.jpg"));

    // A missing local file: nothing at all is sent.
    const qsizetype before = server.commands().size();
    client.directFileName = dir.filePath(QStringLiteral("missing.jpg"));
    EXPECT_FALSE(client.storeFile(QStringLiteral("a.jpg")));
    client.directFileName = dir.path(); // a folder cannot be sent either
    EXPECT_FALSE(client.storeFile(QStringLiteral("a.jpg")));
    EXPECT_EQ(server.commands().size(), before);
}

TEST_F(FtpClientTest, ADataConnectionDroppedMidFileFailsTheStore) {
    // An 8 MiB file with the data connection dropped after 100000 bytes, so the drop always falls
    // mid-file.
    test::writeFile(picture, QByteArray(8 << 20, 'x'));
    server.dropDataAfter(100000);
    client.passiveMode = true;
    ASSERT_TRUE(client.login());
    EXPECT_FALSE(client.storeFile(QStringLiteral("big.jpg")));
    // The reply text is kept from the server's "426 Connection closed".
    EXPECT_TRUE(client.replyText().startsWith(QStringLiteral("426"))) << client.replyText().toStdString();
}

TEST_F(FtpClientTest, AReplyThatNeverComesFailsWithCodeZeroAndNoText) {
    client.timeoutMs = 300;
    // The silent PASV holds the store in its first reply wait until the 300 ms time-out.
    server.setSilentOn("PASV");
    client.passiveMode = true;
    ASSERT_TRUE(client.login());
    EXPECT_FALSE(client.storeFile(QStringLiteral("a.jpg")));
    EXPECT_EQ(client.replyCode(), 0);
    EXPECT_EQ(client.replyText(), QString());
}

TEST_F(FtpClientTest, AStrayLineIsNotTakenForTheNextCommandsReply) {
    // Lines the server sends after a reply, whether they came in the same read or are still waiting
    // in the connection (a stray longer than one read), belong to no command that follows.
    const QByteArray stray = "227 Entering Passive Mode (127,0,0,1,0,1)";
    // The second stray is a 10000-byte continuation line followed by the 227 line, so it spans
    // more than one read. Taking the 227 as PASV's reply would send the data to port 1, and the
    // store would fail.
    const QByteArray strays[] = {stray, "299-" + QByteArray(10000, 'x') + "\r\n" + stray};
    client.passiveMode = true;
    for (const QByteArray& lines : strays) {
        server.setReplies("CWD", {"250 Directory changed\r\n" + lines});
        ASSERT_TRUE(client.login());
        ASSERT_TRUE(client.changeWorkingDir(QStringLiteral("/cam/")));
        EXPECT_TRUE(client.storeFile(QStringLiteral("a.jpg"))) << lines.size();
        EXPECT_EQ(server.received(), contents);
    }
}

TEST_F(FtpClientTest, ACommandThatWouldBeTwoLinesIsNotSent) {
    ASSERT_TRUE(client.login());
    // A CR or LF in an argument fails the call before anything is sent, so no injected DELE
    // reaches the server.
    EXPECT_FALSE(client.changeWorkingDir(QStringLiteral("/cam/\r\nDELE index.html")));
    EXPECT_FALSE(client.storeFile(QStringLiteral("a.jpg\nDELE index.html")));
    // The password with a CR makes login() fail. The loop below checks that neither DELE nor any
    // CWD or STOR came through.
    client.password = QStringLiteral("s3cret\rDELE index.html");
    EXPECT_FALSE(client.login());
    for (const QString& sent : server.commands()) {
        EXPECT_FALSE(sent.contains(QStringLiteral("DELE")) || sent.startsWith(QStringLiteral("CWD")) ||
                     sent.startsWith(QStringLiteral("STOR")))
            << sent.toStdString();
    }
}

// The second login() opens a second connection and sends no QUIT over the first one.
TEST_F(FtpClientTest, ANewLogInDropsTheOldConnectionWithoutQuit) {
    ASSERT_TRUE(client.login());
    ASSERT_TRUE(client.login());
    const QStringList sent = server.commands();
    EXPECT_EQ(sent.count(QStringLiteral("<connect>")), 2);
    EXPECT_FALSE(sent.contains(QStringLiteral("QUIT")));
}

// Surrounding blanks are trimmed and brackets around an IPv6 address are dropped. A bare IPv6
// address, whose colons are not read as a port separator, and a text after the colon that is not a
// number both stay whole as the host, with the default port.
TEST(HostAndPort, ReadsAnOptionalPort) {
    const struct {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        {"ftp.example.org", "ftp.example.org", "21"},
        {" ftp.example.org:2121 ", "ftp.example.org", "2121"},
        {"192.0.2.7:21000", "192.0.2.7", "21000"},
        {"[2001:db8::1]:990", "2001:db8::1", "990"},
        {"[2001:db8::1]", "2001:db8::1", "21"},
        {"2001:db8::1", "2001:db8::1", "21"},
        {"host:port", "host:port", "21"},
    };
    for (const auto& c : cases) {
        const HostAndPort split = splitHostAndPort(QString::fromUtf8(c.text), QStringLiteral("21"));
        EXPECT_EQ(split.host.toStdString(), c.host) << c.text;
        EXPECT_EQ(split.port.toStdString(), c.port) << c.text;
    }
}

} // namespace
} // namespace skyloupe
