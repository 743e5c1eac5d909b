/*
 * Checks safe publishing, in which each picture is stored under the temporary name made by
 * temporaryUploadName and then renamed to its public name. A scripted FakeFtpServer checks the
 * exact commands on the wire. The same tests check how refusals of RNFR, RNTO and of the transfer
 * itself are handled, and which answers are remembered for later uploads. Tests with RealFtpServer
 * check the files on disk: when the server dies in the middle of a transfer, and while another
 * thread keeps reading the public file. The fixture keeps one FtpConnection across uploads, so
 * cases that switch servers call forgetSession and clear the log first.
 */
#include "core/program_state.h"
#include "fake_ftp_server.h"
#include "imaging/jpeg_encoder.h"
#include "test_support.h"
#include "transfer/ftp_connection.h"
#include "transfer/real_ftp_server.h"
#include "transfer/upload_worker.h"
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

// Shared by the fake-server and the real-server tests. SetUp writes a small local picture, and
// useServer must be called before any upload.
class SafePublishTest : public testing::Test {
protected:
    void SetUp() override {
        picture = dir.filePath(QStringLiteral("temp.jpg"));
        test::writeFile(picture, "\xFF\xD8 a picture \xFF\xD9");
    }

    // Passive mode with safe publishing on. The directory "/" is what makes the log-in end with
    // the "CWD /" that the command checks search for.
    void useServer(const QString& host) {
        state.settings.server = {host, QStringLiteral("camera"), QStringLiteral("test-only-password"),
                                 QStringLiteral("/"), true};
        state.settings.server.safePublish = true;
    }
    bool upload(const QString& file) {
        // Every upload gets the base name "kamera", so the public name is kamera.jpg and the
        // temporary one is kamera.part.jpg.
        return test::uploadAndWait(runner, state.settings, file, QStringLiteral("kamera"));
    }

    test::FreshUploadState state;
    QTemporaryDir dir;
    QString picture;
    test::RecordedFeedback feedback;
    QObject uiContext;
    FtpConnection connection{&uiContext, feedback};
    UploadRunner runner{connection, feedback};
};

// ".part" goes before the last extension, so web.cam.bmp becomes web.cam.part.bmp. A name with no
// extension gets ".part" at its end, and ".jpg", which is only a dot and an extension, is treated
// as having none.
TEST(TemporaryUploadName, KeepsTheExtensionLast) {
    const std::pair<const char*, const char*> cases[] = {{"kamera.jpg", "kamera.part.jpg"},
                                                         {"web.cam.bmp", "web.cam.part.bmp"},
                                                         {"kamera", "kamera.part"},
                                                         {".jpg", ".jpg.part"}};
    for (const auto& [name, temporary] : cases) {
        EXPECT_EQ(temporaryUploadName(QString::fromUtf8(name)), QString::fromUtf8(temporary)) << name;
    }
}

// Each case drives two uploads against its own scripted server. It checks the upload results, the
// commands after the log-in for both uploads, and the log, which together show whether a refusal
// was remembered between the two uploads.
TEST_F(SafePublishTest, PutsTheExactSequenceOnTheWireForEachServer) {
    const QString store = QStringLiteral("STOR kamera.part.jpg");
    const QString rnfr = QStringLiteral("RNFR kamera.part.jpg");
    const QString rnto = QStringLiteral("RNTO kamera.jpg");
    const QString deletePublic = QStringLiteral("DELE kamera.jpg");
    const QString deleteTemporary = QStringLiteral("DELE kamera.part.jpg");
    // Sent before every STOR; REST 0 makes the file start from its first byte.
    const QStringList data = {QStringLiteral("PASV"), QStringLiteral("TYPE I"), QStringLiteral("REST 0")};
    const QString uploaded = QStringLiteral("Picture uploaded (226 Transfer complete)");
    // %1 takes the server's refusal, such as "450 Busy".
    const QString notRenamed = QStringLiteral("Upload failed (the picture could not be given its public name: %1)");
    // In the 502 case the temporary file is deleted and the same picture stored again under its
    // public name, so the first upload still succeeds and the second skips the temporary name. The
    // 450 and 421 cases fail both uploads and delete the temporary file each time.
    const struct {
        const char* server;
        // Scripts the fake server's replies before the first upload.
        std::function<void(FakeFtpServer&)> setUp;
        QStringList firstUpload; // the commands after the log-in's CWD
        QStringList secondUpload;
        // Expected result of both uploads.
        bool stored;
        QStringList log; // after "Connected to the server"
    } cases[] = {
        {"renames over the public file",
         [](FakeFtpServer&) {},
         data + QStringList{store, rnfr, rnto},
         data + QStringList{store, rnfr, rnto},
         true,
         {uploaded, uploaded}},
        // Learnt once: from then on the public file is deleted just before the rename.
        {"refuses to rename over an existing file",
         [](FakeFtpServer& server) {
             // The replies are given to RNTO in turn. The first rename is refused with 553, the
             // public file is deleted and the retried rename gets 250.
             server.setReplies("RNTO", {"553 File exists", "250 Renamed"});
         },
         data + QStringList{store, rnfr, rnto, deletePublic, rnfr, rnto},
         data + QStringList{store, deletePublic, rnfr, rnto},
         true,
         {uploaded, uploaded}},
        {"has no RNFR",
         [](FakeFtpServer& server) { server.setReplies("RNFR", {"502 Command not implemented"}); },
         data + QStringList{store, rnfr, deleteTemporary} + data + QStringList{QStringLiteral("STOR kamera.jpg")},
         data + QStringList{QStringLiteral("STOR kamera.jpg")},
         true,
         {QStringLiteral("The server cannot rename files; pictures go straight under their public name (502 Command "
                         "not implemented)"),
          uploaded, uploaded}},
        // A passing refusal fails that upload and never touches the public picture.
        {"is busy when asked to rename",
         [](FakeFtpServer& server) { server.setReplies("RNTO", {"450 Busy"}); },
         data + QStringList{store, rnfr, rnto, deleteTemporary},
         data + QStringList{store, rnfr, rnto, deleteTemporary},
         false,
         {notRenamed.arg(QStringLiteral("450 Busy")), notRenamed.arg(QStringLiteral("450 Busy")),
          QStringLiteral("Connected to the server")}},
        {"closes when asked to rename",
         [](FakeFtpServer& server) { server.setReplies("RNFR", {"421 Closing"}); },
         data + QStringList{store, rnfr, deleteTemporary},
         data + QStringList{store, rnfr, deleteTemporary},
         false,
         {notRenamed.arg(QStringLiteral("421 Closing")), notRenamed.arg(QStringLiteral("421 Closing")),
          QStringLiteral("Connected to the server")}},
        {"drops the transfer",
         [](FakeFtpServer& server) { server.dropDataAfter(4); },
         data + QStringList{store, deleteTemporary},
         data + QStringList{store, deleteTemporary},
         false,
         {QStringLiteral("Upload failed (426 Connection closed; transfer aborted)"),
          QStringLiteral("Upload failed (426 Connection closed; transfer aborted)"),
          QStringLiteral("Connected to the server")}}, // every second failure reconnects
    };
    // A new FakeFtpServer for each case. forgetSession makes the shared connection open a new
    // session with this case's server, and clearing the log keeps each case's lines apart.
    for (const auto& c : cases) {
        FakeFtpServer server;
        c.setUp(server);
        useServer(server.hostText());
        connection.forgetSession();
        feedback.log.clear();
        EXPECT_EQ(upload(picture), c.stored) << c.server;
        // Commands up to and including "CWD /" belong to the log-in. If CWD were absent, indexOf
        // would give -1 and afterLogin 0, so the whole list would be compared and the check would
        // fail.
        const qsizetype afterLogin = server.commands().indexOf(QStringLiteral("CWD /")) + 1;
        EXPECT_EQ(server.commands().mid(afterLogin), c.firstUpload) << c.server;
        // The number of commands sent so far; the second upload's commands are cut from here.
        const qsizetype afterFirst = server.commands().size();
        EXPECT_EQ(upload(picture), c.stored) << c.server;
        // Compared only over the expected length, since the reconnection after a second failure
        // adds log-in commands after the upload's own.
        EXPECT_EQ(server.commands().mid(afterFirst, c.secondUpload.size()), c.secondUpload) << c.server;
        // Every case's log starts with one connection line, as the first upload opens the session.
        EXPECT_EQ(feedback.logTexts(), QStringList{QStringLiteral("Connected to the server")} + c.log) << c.server;
    }
}

// Once the public picture is deleted for the rename, a refused rename must not leave the public name
// empty: the picture goes straight under it. A permanent refusal is remembered, so the next upload
// stores under the public name at once; a passing one is asked again.
TEST_F(SafePublishTest, ARenameRefusedAfterTheDeleteStillLeavesTheWholePictureUnderThePublicName) {
    const QString store = QStringLiteral("STOR kamera.part.jpg");
    const QString rnfr = QStringLiteral("RNFR kamera.part.jpg");
    const QString rnto = QStringLiteral("RNTO kamera.jpg");
    const QString deletePublic = QStringLiteral("DELE kamera.jpg");
    const QString deleteTemporary = QStringLiteral("DELE kamera.part.jpg");
    const QString storePublic = QStringLiteral("STOR kamera.jpg");
    const QStringList data = {QStringLiteral("PASV"), QStringLiteral("TYPE I"), QStringLiteral("REST 0")};
    const QString uploaded = QStringLiteral("Picture uploaded (226 Transfer complete)");
    // Both cases start the same way: a first 553 gets the public file deleted before a second
    // rename, and that rename is refused too. They differ in whether the refusal is kept for the
    // next upload.
    const struct {
        const char* server;
        // Replies given to RNTO in turn.
        QList<QByteArray> rntoReplies;
        // Only the second upload's commands.
        QStringList secondUpload;
        QStringList log; // after "Connected to the server"
    } cases[] = {
        {"refuses every rename",
         {"553 not allowed"},
         data + QStringList{storePublic},
         {QStringLiteral("The server cannot rename files; pictures go straight under their public name (553 not "
                         "allowed)"),
          uploaded, uploaded}},
        {"refuses the rename after the delete for now",
         {"553 File exists", "450 Busy"},
         data + QStringList{store, deletePublic, rnfr, rnto} + data + QStringList{storePublic, deleteTemporary},
         {uploaded, uploaded}},
    };
    // Of different lengths and contents, so comparing received() with each shows which picture the
    // last STOR carried and that nothing of the first is left.
    const QByteArray first = "\xFF\xD8 the first picture \xFF\xD9";
    const QByteArray second = "\xFF\xD8 the second, longer picture \xFF\xD9";
    for (const auto& c : cases) {
        // Names the case in every failure message inside the loop.
        SCOPED_TRACE(c.server);
        FakeFtpServer server;
        server.setReplies("RNTO", c.rntoReplies);
        useServer(server.hostText());
        connection.forgetSession();
        feedback.log.clear();
        test::writeFile(picture, first);
        EXPECT_TRUE(upload(picture));
        const qsizetype afterLogin = server.commands().indexOf(QStringLiteral("CWD /")) + 1;
        // After the refused second rename, the picture is sent again under its public name and the
        // temporary file is deleted. The public name is therefore left empty only between the DELE
        // and the new STOR.
        const QStringList firstUpload = data + QStringList{store, rnfr, rnto, deletePublic, rnfr, rnto} + data +
                                        QStringList{storePublic, deleteTemporary};
        EXPECT_EQ(server.commands().mid(afterLogin), firstUpload);
        // The last STOR must be the public name, since the data checked next came through it.
        EXPECT_EQ(server.commands().filter(QStringLiteral("STOR ")).last(), storePublic);
        EXPECT_TRUE(server.received() == first);

        const qsizetype afterFirst = server.commands().size();
        test::writeFile(picture, second);
        EXPECT_TRUE(upload(picture));
        // Under "553 not allowed" the second upload goes straight to the public name. Under "450
        // Busy" it runs the whole delete and rename sequence again, because only a permanent
        // refusal is remembered.
        EXPECT_EQ(server.commands().mid(afterFirst), c.secondUpload);
        EXPECT_EQ(server.commands().filter(QStringLiteral("STOR ")).last(), storePublic);
        EXPECT_TRUE(server.received() == second);
        EXPECT_EQ(feedback.logTexts(), QStringList{QStringLiteral("Connected to the server")} + c.log);
    }
}

// What a server answered about renaming holds while its host, user and directory stay the same, also
// across log-ins; another directory is asked afresh.
TEST_F(SafePublishTest, AServerThatCannotRenameIsRememberedAcrossLogIns) {
    // Every RNFR gets 502, which the connection takes to mean the server cannot rename at all.
    FakeFtpServer server;
    server.setReplies("RNFR", {"502 Command not implemented"});
    useServer(server.hostText());
    // Logging out after each upload makes every upload log in anew, so the remembered answer must
    // outlive the session.
    state.settings.upload.logOutAfterUpload = true;
    // Reads the server's STOR commands afresh on each call.
    const auto storesOf = [&server] { return server.commands().filter(QStringLiteral("STOR ")); };
    ASSERT_TRUE(upload(picture));
    ASSERT_TRUE(upload(picture));
    // Only the first upload tries the temporary name. Both later uploads store under the public
    // name directly, and the notice is logged once, not once per upload.
    EXPECT_EQ(storesOf(), (QStringList{QStringLiteral("STOR kamera.part.jpg"), QStringLiteral("STOR kamera.jpg"),
                                       QStringLiteral("STOR kamera.jpg")}));
    EXPECT_EQ(feedback.logTexts().filter(QStringLiteral("cannot rename")).size(), 1);

    // A new directory on the same host and user; the first upload there tries the temporary name
    // again before falling back.
    state.settings.server.directory = QStringLiteral("/other/");
    ASSERT_TRUE(upload(picture));
    EXPECT_EQ(storesOf().mid(3),
              (QStringList{QStringLiteral("STOR kamera.part.jpg"), QStringLiteral("STOR kamera.jpg")}));
}

// A picture of its own size and contents for each number.
QByteArray pictureNumber(int number) {
    // The width cycles through 64, 80, …, 160 with number % 7; for example, number 9 gives 64 + 2
    // × 16 = 96.
    Bitmap bitmap(64 + number % 7 * 16, 48);
    for (int y = 0; y < bitmap.height(); ++y) {
        // Three bytes per pixel, with each row filled with one value. Because 37 is odd, number *
        // 37 differs modulo 256 for all numbers below 256, so no two such numbers give the same
        // pixels.
        std::fill_n(bitmap.row(y), bitmap.width() * 3, static_cast<unsigned char>(number * 37 + y));
    }
    return encodeJpeg(bitmap, {80, false});
}

// The first upload publishes a small picture. The second, 64 MiB, is cut off by killing the server
// once its temporary file passes 1 MiB, and the public file must still hold the first picture.
TEST_F(SafePublishTest, ATransferDroppedMidFileLeavesThePublicFileWhole) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    useServer(server.host());
    const QByteArray first = pictureNumber(1);
    test::writeFile(picture, first);
    ASSERT_TRUE(upload(picture));

    // A large picture, and the server gone while it is on its way.
    QByteArray large(64 << 20, Qt::Uninitialized);
    // fillRange counts 32-bit words: 64 MiB / 4 = 16,777,216.
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
    const QString largePicture = dir.filePath(QStringLiteral("large.jpg"));
    test::writeFile(largePicture, large);
    const QString temporary = server.stored(QStringLiteral("kamera.part.jpg"));
    // Runs beside the upload, which blocks this thread. It watches the temporary file on the
    // server's disk and then calls RealFtpServer::kill, which may be called from any thread.
    std::thread killer([&] {
        // (Bounded, so that an upload that never starts fails the test instead of hanging it.)
        const QDeadlineTimer bound(60000);
        // QFile::size is 0 while the file does not yet exist, so the loop covers both the wait for
        // the transfer to start and the wait for it to pass 1 MiB.
        while (QFile(temporary).size() < (1 << 20) && !bound.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server.kill();
    });
    const bool stored = upload(largePicture);
    // Joined before the checks, so the kill has surely happened.
    killer.join();
    EXPECT_FALSE(stored);
    // The temporary file is shorter than the picture, so the kill came in the middle of the
    // transfer.
    EXPECT_LT(QFile(temporary).size(), large.size());
    // The public name was never renamed over, so it holds the first picture byte for byte.
    EXPECT_TRUE(test::readFile(server.stored(QStringLiteral("kamera.jpg"))) == first);
}

// Makes 100 uploads of distinct pictures while a second thread reads kamera.jpg as fast as it can.
// Every successful read must equal one whole picture.
TEST_F(SafePublishTest, AReaderPollingThePublicFileNeverSeesAnIncompletePicture) {
    test::RealFtpServer server;
    ASSERT_TRUE(server.isRunning());
    useServer(server.host());
    constexpr int Uploads = 100;
    // All the whole pictures, built before the reader starts, so that the reader thread only ever
    // looks them up.
    std::set<QByteArray> complete;
    for (int number = 0; number < Uploads; ++number) {
        complete.insert(pictureNumber(number));
    }
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> incomplete{0};
    // An open that fails, for example before the first publication, is not counted as a read.
    std::thread reader([&] {
        const QString published = server.stored(QStringLiteral("kamera.jpg"));
        while (!done) {
            QFile file(published);
            if (file.open(QIODevice::ReadOnly)) {
                ++reads;
                // Any contents that match no whole picture, such as a partly written file, count
                // as incomplete.
                if (complete.count(file.readAll()) == 0) {
                    ++incomplete;
                }
            }
        }
    });
    int stored = 0;
    for (int number = 0; number < Uploads; ++number) {
        test::writeFile(picture, pictureNumber(number));
        // Counts successes instead of asserting, so the reader thread is always stopped and
        // joined.
        stored += upload(picture) ? 1 : 0;
    }
    done = true;
    reader.join();
    EXPECT_EQ(stored, Uploads);
    // At least one read happened, so an incomplete count of zero means something.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(incomplete, 0) << "of " << reads << " reads";
}

} // namespace
} // namespace skyloupe
