#include "capture/capture_backend.h"
#include "cycle/dated_copy.h"
#include "imaging/bmp_codec.h"
#include "imaging/image_support.h"
#include "imaging/jpeg_encoder.h"
#include "test_support.h"
#include "timelapse/timelapse_video.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace skyloupe {
namespace {

const QDateTime FirstMoment(QDate(2024, 5, 1), QTime(8, 0));

// A flat grey picture: the same level in blue, green and red.
Bitmap greyPicture(int width, int height, int level) {
    const auto grey = static_cast<std::uint8_t>(level);
    return test::filledPicture(width, height, {grey, grey, grey});
}

QByteArray jpegOf(const Bitmap& picture) {
    return encodeJpeg(picture, JpegOptions{90, false});
}

// Gives `path` (not a link it may be) the write time `written`, to the nanosecond.
void setWritten(const QString& path, const QDateTime& written, long extraNanoseconds = 0) {
    const timespec time{static_cast<time_t>(written.toSecsSinceEpoch()), extraNanoseconds};
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

// A dated copy named for `named` and written at `written`.
QString writeCopy(const QString& folder, const QString& extension, const QDateTime& named, const QDateTime& written,
                  const QByteArray& contents) {
    QString path = datedCopyPath(folder, QStringLiteral("x") + extension, named);
    test::writeFile(path, contents);
    setWritten(path, written);
    return path;
}

// What a video holds, read back through GStreamer.
struct DecodedVideo {
    int frames = 0;
    QSize size;
    int framesPerSecond = 0; // the numerator over a denominator of 1; 0 for any other rate
    std::vector<double> meanLuma;
    QString error;
};

DecodedVideo decodeVideo(const QString& path) {
    initialiseGStreamer();
    DecodedVideo video;
    GError* error = nullptr;
    const QByteArray description = "filesrc name=file ! decodebin ! videoconvert ! video/x-raw,format=GRAY8 ! "
                                   "appsink name=frames sync=false";
    GstElement* pipeline = gst_parse_launch(description.constData(), &error);
    if (!pipeline) {
        video.error = QString::fromUtf8(error->message);
        g_clear_error(&error);
        return video;
    }
    GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(file, "location", QFile::encodeName(path).constData(), nullptr);
    gst_object_unref(file);
    GstElement* frames = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // A sample in ten seconds at most, so that a broken file ends the test instead of hanging it.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(frames), 10 * GST_SECOND)) {
        const GstStructure* format = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int width = 0;
        int height = 0;
        int numerator = 0;
        int denominator = 0;
        gst_structure_get_int(format, "width", &width);
        gst_structure_get_int(format, "height", &height);
        gst_structure_get_fraction(format, "framerate", &numerator, &denominator);
        video.size = QSize(width, height);
        video.framesPerSecond = denominator == 1 ? numerator : 0;
        GstMapInfo map;
        gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
        double sum = 0;
        for (int y = 0; y < height; ++y) {
            const guint8* row = map.data + std::size_t(y) * GST_ROUND_UP_4(std::size_t(width));
            for (int x = 0; x < width; ++x) {
                sum += row[x];
            }
        }
        gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        video.meanLuma.push_back(sum / (double(width) * height));
        ++video.frames;
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        gst_message_parse_error(message, &error, nullptr);
        video.error = QString::fromUtf8(error->message);
        g_clear_error(&error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_object_unref(frames);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return video;
}

// The four-letter types of an MP4 file's top-level boxes, in order.
QStringList topLevelBoxes(const QString& path) {
    const QByteArray data = test::readFile(path);
    QStringList types;
    qint64 at = 0;
    while (at + 8 <= data.size()) {
        const auto byte = [&](qint64 i) { return quint64(quint8(data[i])); };
        quint64 size = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        types.append(QString::fromLatin1(data.mid(at + 4, 4)));
        if (size == 1 && at + 16 <= data.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) {
                size = size << 8 | byte(at + i);
            }
        } else if (size == 0) {
            size = quint64(data.size() - at);
        }
        if (size < 8) {
            types.append(QStringLiteral("(broken)"));
            break;
        }
        at += qint64(size);
    }
    return types;
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TEST(Timelapse, DatedCopiesInTheOrderTheyWereWrittenOneFrameEach) {
    QTemporaryDir copies;
    QTemporaryDir videos;
    constexpr int Pictures = 300;
    QStringList broken;
    for (int i = 0; i < Pictures; ++i) {
        // The names' moments are in another order than the write times, which rise with the grey.
        const QDateTime named = FirstMoment.addSecs(qint64(i) * 7 % Pictures * 10);
        const QDateTime written = FirstMoment.addSecs(qint64(i) * 10);
        const int level = 20 + i * 200 / (Pictures - 1);
        if (i == 100) {
            const QByteArray whole = jpegOf(greyPicture(64, 48, level));
            broken.append(
                writeCopy(copies.path(), QStringLiteral(".jpg"), named, written, whole.left(whole.size() / 2)));
        } else if (i == 200) {
            broken.append(writeCopy(copies.path(), QStringLiteral(".bmp"), named, written, "BM not a picture at all"));
        } else if (i % 50 == 25) {
            writeCopy(copies.path(), QStringLiteral(".bmp"), named, written, encodeBmp(greyPicture(64, 48, level)));
        } else {
            const QSize size = i == 150 ? QSize(80, 60) : QSize(64, 48);
            writeCopy(copies.path(), QStringLiteral(".jpg"), named, written,
                      jpegOf(greyPicture(size.width(), size.height(), level)));
        }
    }
    // Not dated copies of this program: a user's picture, a note, a folder and a link with a copy's name.
    const QString holiday = QDir(copies.path()).filePath(QStringLiteral("holiday.jpg"));
    test::writeFile(holiday, jpegOf(greyPicture(64, 48, 255)));
    test::writeFile(QDir(copies.path()).filePath(QStringLiteral("notes.txt")), "bring the tripod");
    const QDateTime later = FirstMoment.addDays(1);
    ASSERT_TRUE(QDir().mkpath(datedCopyPath(copies.path(), QStringLiteral("x.jpg"), later)));
    const QString link = datedCopyPath(copies.path(), QStringLiteral("x.jpg"), later.addSecs(10));
    ASSERT_TRUE(QFile::link(holiday, link));
    setWritten(link, FirstMoment.addSecs(5));

    const QString output = QDir(videos.path()).filePath(QStringLiteral("day.mp4"));
    QStringList skipped;
    qsizetype progressCalls = 0;
    std::pair<qsizetype, qsizetype> lastProgress;
    TimelapseCallbacks callbacks;
    callbacks.pictureSkipped = [&](const QString& path, const QString& reason) {
        skipped.append(path);
        EXPECT_FALSE(reason.isEmpty());
    };
    callbacks.progress = [&](qsizetype done, qsizetype total) {
        ++progressCalls;
        lastProgress = {done, total};
    };
    const Result<TimelapseSummary> summary =
        makeTimelapse({copies.path(), output, 10, std::nullopt, std::nullopt}, callbacks);
    ASSERT_TRUE(summary.ok()) << summary.reason().toStdString();
    EXPECT_EQ(summary->frames, Pictures - 2);
    EXPECT_EQ(summary->skipped, 2);
    EXPECT_EQ(summary->size, QSize(64, 48));
    EXPECT_EQ(skipped, broken);
    EXPECT_EQ(progressCalls, Pictures);
    EXPECT_EQ(lastProgress, std::make_pair(qsizetype(Pictures), qsizetype(Pictures)));
    EXPECT_EQ(entriesOf(videos.path()), QStringList{QStringLiteral("day.mp4")}) << "nothing else is left";

    const QStringList boxes = topLevelBoxes(output);
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.first(), QStringLiteral("ftyp"));
    ASSERT_TRUE(boxes.contains(QStringLiteral("moov")) && boxes.contains(QStringLiteral("mdat")))
        << boxes.join(u' ').toStdString();
    EXPECT_LT(boxes.indexOf(QStringLiteral("moov")), boxes.indexOf(QStringLiteral("mdat"))) << "the index first";

    const DecodedVideo video = decodeVideo(output);
    EXPECT_TRUE(video.error.isEmpty()) << video.error.toStdString();
    EXPECT_EQ(video.frames, Pictures - 2);
    EXPECT_EQ(video.framesPerSecond, 10);
    EXPECT_EQ(video.size, QSize(64, 48));
    ASSERT_EQ(video.meanLuma.size(), std::size_t(Pictures - 2));
    constexpr double CodecTolerance = 4;
    for (std::size_t i = 1; i < video.meanLuma.size(); ++i) {
        EXPECT_GE(video.meanLuma[i], video.meanLuma[i - 1] - CodecTolerance) << "frame " << i;
    }
    EXPECT_GT(video.meanLuma.back() - video.meanLuma.front(), 150) << "dark to bright, the link's picture left out";
}

TEST(Timelapse, OddSizesBecomeTheEvenSizeBelow) {
    QTemporaryDir copies;
    writeCopy(copies.path(), QStringLiteral(".jpg"), FirstMoment, FirstMoment, jpegOf(greyPicture(65, 49, 100)));
    writeCopy(copies.path(), QStringLiteral(".bmp"), FirstMoment.addSecs(10), FirstMoment.addSecs(10),
              encodeBmp(greyPicture(31, 17, 120)));
    const QString output = QDir(copies.path()).filePath(QStringLiteral("odd.mp4"));
    const Result<TimelapseSummary> summary = makeTimelapse({copies.path(), output, 25, std::nullopt, std::nullopt});
    ASSERT_TRUE(summary.ok()) << summary.reason().toStdString();
    EXPECT_EQ(summary->size, QSize(64, 48));
    const DecodedVideo video = decodeVideo(output);
    EXPECT_EQ(video.frames, 2);
    EXPECT_EQ(video.size, QSize(64, 48));
}

// Three days with two copies each, written at noon.
class TimelapseCommandTest : public testing::Test {
protected:
    void SetUp() override {
        for (int day = 0; day < 3; ++day) {
            for (int picture = 0; picture < 2; ++picture) {
                const QDateTime moment(FirstMoment.date().addDays(day), QTime(12, 0, picture * 10));
                writeCopy(copies.path(), QStringLiteral(".jpg"), moment, moment,
                          jpegOf(greyPicture(64, 48, 40 + day * 80)));
            }
        }
    }

    static test::ProgramRun timelapse(const QStringList& arguments, const QStringList& environment = {}) {
        return test::runProgram(QStringList{QStringLiteral("--timelapse")} + arguments, environment);
    }

    test::IsolatedHome home;
    QTemporaryDir copies;
    QTemporaryDir videos;
};

TEST_F(TimelapseCommandTest, FromAndToChooseTheDaysTheCopiesWereWritten) {
    const QString output = QDir(videos.path()).filePath(QStringLiteral("two-days.mp4"));
    const test::ProgramRun run =
        timelapse({copies.path(), output, QStringLiteral("--from"), QStringLiteral("2024-05-02"),
                   QStringLiteral("--to"), QStringLiteral("2024-05-03"), QStringLiteral("--fps"), QStringLiteral("5")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.output,
              QStringLiteral("Wrote %1: 4 pictures at 5 frames per second, 64×48 (0 skipped)\n").arg(output));
    EXPECT_TRUE(run.errors.isEmpty()) << "no progress line off a terminal: " << run.errors.toStdString();
    const DecodedVideo video = decodeVideo(output);
    ASSERT_EQ(video.meanLuma.size(), 4u);
    EXPECT_GT(video.meanLuma.front(), 90) << "the first day is left out";
    EXPECT_EQ(video.framesPerSecond, 5);
}

TEST_F(TimelapseCommandTest, AFailureLeavesNoFileBehind) {
    QTemporaryDir empty;
    const QString notAFolder = QDir(videos.path()).filePath(QStringLiteral("file"));
    test::writeFile(notAFolder, "a file, not a folder");
    const QString emptyPlugins = QDir(home.path()).filePath(QStringLiteral("no-plugins"));
    QDir().mkpath(emptyPlugins);
    const QString output = QDir(videos.path()).filePath(QStringLiteral("out.mp4"));
    const struct {
        const char* what;
        QStringList arguments;
        QStringList environment;
        QString said;
    } cases[] = {
        {"no dated copies", {empty.path(), output}, {}, QStringLiteral("holds no dated copies")},
        {"none in the days asked for",
         {copies.path(), output, QStringLiteral("--from"), QStringLiteral("2024-06-01")},
         {},
         QStringLiteral("written on 2024-06-01 or later")},
        {"the output folder cannot be written in",
         {copies.path(), notAFolder + QStringLiteral("/out.mp4")},
         {},
         QStringLiteral("cannot be written")},
        {"no H.264 encoder",
         {copies.path(), output},
         {QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0=") + emptyPlugins,
          QStringLiteral("GST_REGISTRY_1_0=") + QDir(home.path()).filePath(QStringLiteral("registry.bin"))},
         QStringLiteral("install the Debian package gstreamer1.0-plugins-ugly")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        const test::ProgramRun run = timelapse(item.arguments, item.environment);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(item.said)) << run.errors.toStdString();
        EXPECT_EQ(entriesOf(videos.path()), QStringList{QStringLiteral("file")});
    }
}

TEST_F(TimelapseCommandTest, WrongUseShowsTheUsageAndGivesTwo) {
    const QString output = QDir(videos.path()).filePath(QStringLiteral("out.mp4"));
    const QString folder = copies.path();
    const struct {
        QStringList arguments;
        const char* said;
    } cases[] = {
        {{}, "a folder and an output file are needed"},
        {{folder}, "a folder and an output file are needed"},
        {{folder, output, QStringLiteral("extra")}, "a folder and an output file are needed"},
        {{folder, QDir(videos.path()).filePath(QStringLiteral("out.avi"))}, "must end in .mp4"},
        {{folder, output, QStringLiteral("--fps"), QStringLiteral("0")}, "--fps takes a whole number from 1 to 120"},
        {{folder, output, QStringLiteral("--fps"), QStringLiteral("121")}, "--fps takes a whole number"},
        {{folder, output, QStringLiteral("--fps"), QStringLiteral("ten")}, "--fps takes a whole number"},
        {{folder, output, QStringLiteral("--fps")}, "'--fps' needs a value"},
        {{folder, output, QStringLiteral("--from"), QStringLiteral("2024-13-01")}, "--from takes a date as YYYY-MM-DD"},
        {{folder, output, QStringLiteral("--to"), QStringLiteral("3.5.2024")}, "--to takes a date as YYYY-MM-DD"},
        {{folder, output, QStringLiteral("--from"), QStringLiteral("2024-05-03"), QStringLiteral("--to"),
          QStringLiteral("2024-05-01")},
         "--from 2024-05-03 is after --to 2024-05-01"},
        {{folder, output, QStringLiteral("--speed"), QStringLiteral("1")}, "unknown option '--speed'"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.arguments.join(QLatin1Char(' ')).toStdString());
        const test::ProgramRun run = timelapse(item.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(item.said))) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QStringLiteral("usage: skyloupe-uploader --timelapse FOLDER OUTPUT.mp4")));
    }
    EXPECT_EQ(entriesOf(videos.path()), QStringList{});
}

} // namespace
} // namespace skyloupe
