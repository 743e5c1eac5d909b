/*
 * Tests publishing a picture under a temporary name and then renaming it to its public one.
 * temporaryUploadName puts ".part" before the last extension. Against the scripted fake server,
 * the fixture checks the exact commands and log lines for four servers: one that renames, one that
 * refuses to rename over an existing file, one without RNFR and one that drops the transfer.
 * Against the real server, a transfer cut mid-file must leave the old public file intact, and a
 * reader polling the public name must only ever see whole pictures.
 */
#include "core/zmienne.h"
#include "fake_ftp_server.h"
#include "ftp/ftp_connection.h"
#include "ftp/real_ftp_server.h"
#include "ftp/sendimage.h"
#include "imaging/jpeg_encoder.h"
#include "test_support.h"
#include "upload_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

namespace skyloupe {
namespace {

using test::FakeFtpServer;

class SafePublishTest : public testing::Test {
protected:
    void SetUp() override {
        picture = dir.filePath(QStringLiteral("temp.jpg"));
        test::writeFile(picture, "\xFF\xD8 a picture \xFF\xD9");
    }

    void useServer(const QString& host) {
        // The braced assignment replaces the whole value, so SafePublish is switched on only after
        // it.
        FtpSettings = {host, QStringLiteral("camera"), QStringLiteral("test-only-password"), QStringLiteral("/"), true};
        FtpSettings.SafePublish = true;
    }
    // Every upload goes out under the public name "kamera" with the file's extension, so temp.jpg
    // is stored as kamera.part.jpg and published as kamera.jpg.
    bool upload(const QString& file) { return test::uploadAndWait(runner, file, QStringLiteral("kamera")); }

    test::FreshUploadState state;
    QTemporaryDir dir;
    QString picture;
    test::RecordedFeedback feedback;
    QObject uiContext;
    // Members are built in declaration order, so uiContext and feedback must stay above
    // connection, and connection above runner, since each is passed to the next one's constructor.
    FtpConnection connection{&uiContext, feedback};
    UploadRunner runner{connection, feedback};
};

TEST(TemporaryUploadName, KeepsTheExtensionLast) {
    const std::pair<const char*, const char*> cases[] = {{"kamera.jpg", "kamera.part.jpg"},
                                                         {"web.cam.bmp", "web.cam.part.bmp"},
                                                         {"kamera", "kamera.part"},
                                                         {".jpg", ".jpg.part"}};
    // Only the last dot marks the extension (web.cam.bmp), a name without one gets ".part"
    // appended, and ".jpg" counts as having no extension.
    for (const auto& [name, temporary] : cases) {
        EXPECT_EQ(temporaryUploadName(QString::fromUtf8(name)), QString::fromUtf8(temporary)) << name;
    }
}

TEST_F(SafePublishTest, PutsTheExactSequenceOnTheWireForEachServer) {
    const QString store = QStringLiteral("STOR kamera.part.jpg");
    const QString rnfr = QStringLiteral("RNFR kamera.part.jpg");
    const QString rnto = QStringLiteral("RNTO kamera.jpg");
    const QStringList data = {QStringLiteral("PASV"), QStringLiteral("TYPE I"), QStringLiteral("REST 0")};
    const QString unsupported =
        QStringLiteral("The server cannot rename files; on this connection pictures go straight under their public "
                       "name (502 Command not implemented)");
    // Per case: how the fake server is scripted, the commands expected after the log-in for the
    // first upload and at the start of the second, whether both uploads succeed, and the log lines
    // between the connect line and the results.
    const struct {
        const char* server;
        std::function<void(FakeFtpServer&)> setUp;
        QStringList firstUpload; // the commands after the log-in's CWD
        QStringList secondUpload;
        bool stored;
        QStringList log;
    } cases[] = {
        {"renames over the public file",
         [](FakeFtpServer&) {},
         data + QStringList{store, rnfr, rnto},
         data + QStringList{store, rnfr, rnto},
         true,
         {}},
        {"refuses to rename over an existing file",
         [](FakeFtpServer& server) {
             // The replies are used in turn, two per upload: the first RNTO is refused, the public
             // file is deleted, and the second RNTO succeeds.
             server.setReplies("RNTO", {"553 File exists", "250 Renamed", "553 File exists", "250 Renamed"});
         },
         data + QStringList{store, rnfr, rnto, QStringLiteral("DELE kamera.jpg"), rnfr, rnto},
         data + QStringList{store, rnfr, rnto, QStringLiteral("DELE kamera.jpg"), rnfr, rnto},
         true,
         {}},
        {"has no RNFR",
         [](FakeFtpServer& server) { server.setReplies("RNFR", {"502 Command not implemented"}); },
         data + QStringList{store, rnfr, QStringLiteral("DELE kamera.part.jpg")} + data +
             QStringList{QStringLiteral("STOR kamera.jpg")},
         data + QStringList{QStringLiteral("STOR kamera.jpg")},
         true,
         {unsupported}},
        {"drops the transfer",
         [](FakeFtpServer& server) { server.dropDataAfter(4); },
         data + QStringList{store, QStringLiteral("DELE kamera.part.jpg")},
         data + QStringList{store, QStringLiteral("DELE kamera.part.jpg")},
         false,
         {}},
    };
    for (const auto& c : cases) {
        FakeFtpServer server;
        c.setUp(server);
        useServer(server.hostText());
        // These globals outlive each case, so clearing FtpConnected makes the first upload log in
        // to the new server, and SendFailures restarts the count behind the reconnect after a
        // second failure.
        FtpConnected = false;
        SendFailures = 0;
        feedback.log.clear();
        EXPECT_EQ(upload(picture), c.stored) << c.server;
        // Everything up to and including "CWD /" belongs to the log-in; had it not been sent,
        // indexOf's -1 would become 0 and the whole list would be compared.
        const qsizetype afterLogin = server.commands().indexOf(QStringLiteral("CWD /")) + 1;
        // Without RNFR, the first upload deletes kamera.part.jpg and sends the picture again under
        // its public name, and the second goes straight to STOR kamera.jpg, because the connection
        // remembers that renaming failed and logs so once.
        EXPECT_EQ(server.commands().mid(afterLogin), c.firstUpload) << c.server;
        const qsizetype afterFirst = server.commands().size();
        EXPECT_EQ(upload(picture), c.stored) << c.server;
        // (A second failure reconnects after that.)
        EXPECT_EQ(server.commands().mid(afterFirst, c.secondUpload.size()), c.secondUpload) << c.server;

        QStringList expectedLog = {QStringLiteral("Connected to the server")};
        expectedLog << c.log;
        const QString result = c.stored ? QStringLiteral("Picture uploaded (226 Transfer complete)")
                                        : QStringLiteral("Upload failed (426 Connection closed; transfer aborted)");
        expectedLog << result << result;
        if (!c.stored) {
            expectedLog << QStringLiteral("Connected to the server"); // every second failure reconnects
        }
        EXPECT_EQ(feedback.logTexts(), expectedLog) << c.server;
    }
}

// The first RNTO meets an existing file, DELE kamera.jpg is sent, and the retry is refused too, so
// the upload fails; the commands are compared from the STOR on to skip the log-in.
TEST_F(SafePublishTest, ARenameThatStillFailsAfterTheDeleteKeepsTheNewPictureUnderTheTemporaryName) {
    FakeFtpServer server;
    server.setReplies("RNTO", {"553 File exists", "550 Permission denied"});
    useServer(server.hostText());
    EXPECT_FALSE(upload(picture));
    const QStringList all = server.commands();
    EXPECT_EQ(all.mid(all.indexOf(QStringLiteral("STOR kamera.part.jpg"))),
              (QStringList{QStringLiteral("STOR kamera.part.jpg"), QStringLiteral("RNFR kamera.part.jpg"),
                           QStringLiteral("RNTO kamera.jpg"), QStringLiteral("DELE kamera.jpg"),
                           QStringLiteral("RNFR kamera.part.jpg"), QStringLiteral("RNTO kamera.jpg")}));
    EXPECT_EQ(feedback.logTexts().last(), QStringLiteral("Upload failed (550 Permission denied)"));
}

// A picture of its own size and contents for each number.
QByteArray pictureNumber(int number) {
    // The width repeats every seven numbers, from 64 to 160 pixels, and each byte is number * 37 +
    // y modulo 256; number 3 gives 112 by 48 with a first row of 111s, and as 37 is odd, numbers 0
    // to 99 all get different first rows.
    Bitmap bitmap(64 + number % 7 * 16, 48);
    for (int y = 0; y < bitmap.height(); ++y) {
        std::fill_n(bitmap.row(y), bitmap.width() * 3, static_cast<unsigned char>(number * 37 + y));
    }
    return encodeJpeg(bitmap, {80, false});
}

// A small picture is published first; then a large upload is cut by stopping the server once the
// temporary file holds 1 MiB, and kamera.jpg must still hold the first picture byte for byte.
TEST_F(SafePublishTest, ATransferDroppedMidFileLeavesThePublicFileWhole) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    useServer(server.host());
    const QByteArray first = pictureNumber(1);
    test::writeFile(picture, first);
    ASSERT_TRUE(upload(picture));

    // A large picture, and the server gone while it is on its way.
    QByteArray large(64 << 20, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
    const QString largePicture = dir.filePath(QStringLiteral("large.jpg"));
    test::writeFile(largePicture, large);
    const QString temporary = server.stored(QStringLiteral("kamera.part.jpg"));
    std::thread killer([&] {
        // (Bounded, so that an upload that never starts fails the test instead of hanging it.)
        const QDeadlineTimer bound(60000);
        // Polls each millisecond, and the 60-second bound ends the wait even if the temporary file
        // never reaches 1 << 20 bytes.
        while (QFile(temporary).size() < (1 << 20) && !bound.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server.kill();
    });
    const bool stored = upload(largePicture);
    killer.join();
    EXPECT_FALSE(stored);
    EXPECT_LT(QFile(temporary).size(), large.size());
    EXPECT_TRUE(test::readFile(server.stored(QStringLiteral("kamera.jpg"))) == first);
}

TEST_F(SafePublishTest, AReaderPollingThePublicFileNeverSeesAnIncompletePicture) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    useServer(server.host());
    constexpr int Uploads = 100;
    std::set<QByteArray> complete;
    for (int number = 0; number < Uploads; ++number) {
        complete.insert(pictureNumber(number));
    }
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> incomplete{0};
    std::thread reader([&] {
        const QString published = server.stored(QStringLiteral("kamera.jpg"));
        // The reader keeps opening the public file until the uploads end; an open that fails, as
        // before the first publish, is not counted as a read.
        while (!done) {
            QFile file(published);
            if (file.open(QIODevice::ReadOnly)) {
                ++reads;
                if (complete.count(file.readAll()) == 0) {
                    ++incomplete;
                }
            }
        }
    });
    int stored = 0;
    for (int number = 0; number < Uploads; ++number) {
        test::writeFile(picture, pictureNumber(number));
        stored += upload(picture) ? 1 : 0;
    }
    done = true;
    reader.join();
    EXPECT_EQ(stored, Uploads);
    // Without at least one read, zero incomplete reads would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(incomplete, 0) << "of " << reads << " reads";
}

} // namespace
} // namespace skyloupe
