#include "test_support.h"
#include "transfer/server_connection.h"
#include "transfer/upload_worker.h"
#include "upload_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace skyloupe {
namespace {

class FolderPublishTest : public testing::Test {
protected:
    void SetUp() override {
        picture = work.filePath(QStringLiteral("temp.jpg"));
        test::writeFile(picture, "\xFF\xD8 a picture \xFF\xD9");
        state.settings.server.protocol = qint32(TransferProtocol::Folder);
        state.settings.server.directory = site.path();
    }
    bool upload(const QString& file) {
        return test::uploadAndWait(runner, state.settings, file, QStringLiteral("kamera"));
    }
    QString published() const { return site.filePath(QStringLiteral("kamera.jpg")); }

    test::FreshUploadState state;
    QTemporaryDir work;
    QTemporaryDir site; // a web server's document root
    QString picture;
    test::RecordedFeedback feedback;
    QObject uiContext;
    ServerConnection connection{&uiContext, feedback};
    UploadRunner runner{connection, feedback};
};

// The picture is written whole under its public name, readable by the web server whatever the
// umask or the mode of the picture it replaces, with nothing else left in the folder.
TEST_F(FolderPublishTest, PublishesThePictureWholeAndReadableByTheWebServer) {
    ASSERT_TRUE(upload(picture));
    EXPECT_EQ(test::readFile(published()), test::readFile(picture));
    test::writeFile(picture, QByteArray(300000, 'x'));
    ASSERT_TRUE(QFile::setPermissions(published(), QFile::ReadOwner | QFile::WriteOwner));
    const mode_t umask = ::umask(077);
    const bool second = upload(picture);
    ::umask(umask);
    ASSERT_TRUE(second);
    EXPECT_EQ(test::readFile(published()), test::readFile(picture));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(published()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(QDir(site.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kamera.jpg")});
    EXPECT_EQ(feedback.logTexts().constFirst(), QStringLiteral("Connected to the server"));
    EXPECT_TRUE(feedback.logTexts().constLast().startsWith(QStringLiteral("Picture uploaded (") + published() +
                                                           QStringLiteral(", 300000 bytes)")))
        << feedback.logTexts().join(QLatin1Char('\n')).toStdString();
}

// A link planted at the public name by someone else who writes to the folder is replaced, never
// followed: the file it points to is left alone.
TEST_F(FolderPublishTest, ALinkAtThePublicNameIsReplacedNotFollowed) {
    const QString elsewhere = work.filePath(QStringLiteral("precious.txt"));
    test::writeFile(elsewhere, "keep me");
    ASSERT_TRUE(QFile::link(elsewhere, published()));
    ASSERT_TRUE(upload(picture));
    EXPECT_EQ(test::readFile(elsewhere), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(published()).isSymLink());
    EXPECT_EQ(test::readFile(published()), test::readFile(picture));
}

// A folder that is not there (a share not mounted) or not a full path fails the upload with the
// reason, and the next picture looks again.
TEST_F(FolderPublishTest, AFolderThatCannotTakeThePictureFailsWithTheReason) {
    const struct {
        const char* what;
        QString folder;
        QString reason;
    } cases[] = {
        {"not there", site.filePath(QStringLiteral("gone")), QStringLiteral("no such folder")},
        {"relative", QStringLiteral("www/camera"), QStringLiteral("not a full path to a folder")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        feedback.log.clear();
        state.settings.server.directory = c.folder;
        EXPECT_FALSE(upload(picture));
        EXPECT_TRUE(feedback.logTexts().contains(
            QStringLiteral("The server refused the directory %1 (%2)").arg(c.folder, c.reason)))
            << feedback.logTexts().join(QLatin1Char('\n')).toStdString();
    }
    // The folder is there again: the next picture arrives.
    state.settings.server.directory = site.path();
    EXPECT_TRUE(upload(picture));
    EXPECT_TRUE(QFile::exists(published()));
}

// A picture of `size` bytes that says its size at both ends, so that a reader tells a whole one.
QByteArray sizedPicture(int size) {
    const QByteArray mark = QByteArray::number(size);
    return mark + QByteArray(size - 2 * mark.size(), 'x') + mark;
}

bool isWholeSizedPicture(const QByteArray& bytes) {
    const QByteArray mark = QByteArray::number(bytes.size());
    return bytes.size() > 2 * mark.size() && bytes.startsWith(mark) && bytes.endsWith(mark);
}

// A reader that fetches the public picture while pictures of changing sizes are published never sees
// a missing or partial one.
TEST_F(FolderPublishTest, AReaderNeverSeesAPartOfAPicture) {
    test::writeFile(picture, sizedPicture(100));
    ASSERT_TRUE(upload(picture));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    std::thread reader([&] {
        while (!done) {
            QFile file(published());
            if (!file.open(QIODevice::ReadOnly)) {
                ++broken;
                continue;
            }
            ++reads;
            if (!isWholeSizedPicture(file.readAll())) {
                ++broken;
            }
        }
    });
    for (int size = 1000; size < 3000000; size = size * 3 / 2) {
        test::writeFile(picture, sizedPicture(size));
        ASSERT_TRUE(upload(picture));
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(broken.load(), 0);
}

} // namespace
} // namespace skyloupe
