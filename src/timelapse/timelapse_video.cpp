#include "timelapse/timelapse_video.h"

#include "capture/capture_backend.h"
#include "capture/gst_pointer.h"
#include "cycle/dated_copy.h"
#include "imaging/bmp_codec.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/picture_effects.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe {

namespace {

// The pictures waiting in the video's input at most, so that memory does not grow with their number.
constexpr guint64 QueuedFrames = 3;
// x264's preset: a day of full-HD pictures in minutes on two cores, at a quality (constant rate
// factor) where the sky's gradients show no steps. Threads share each frame in slices and look five
// frames ahead, so that the encoder holds few full-HD frames: about 150 MB less than x264's frame
// threads with the preset's look-ahead, at the same speed.
constexpr const char* EncoderSpeed = "veryfast";
constexpr guint EncoderQuality = 23;
constexpr gint EncoderLookaheadFrames = 5;

struct NeededElement {
    const char* factory;
    const char* package;
    const char* role;
};
constexpr NeededElement NeededElements[] = {
    {"x264enc", "gstreamer1.0-plugins-ugly", "The H.264 encoder"},
    {"mp4mux", "gstreamer1.0-plugins-good", "The MP4 writer"},
    {"videoconvert", "gstreamer1.0-plugins-base", "The colour converter"},
    {"appsrc", "gstreamer1.0-plugins-base", "The picture feed"},
};

// Names the Debian package of the first element GStreamer lacks; empty when it has them all.
QString missingElement() {
    for (const NeededElement& needed : NeededElements) {
        if (GstElementFactory* factory = gst_element_factory_find(needed.factory)) {
            gst_object_unref(factory);
            continue;
        }
        return QStringLiteral("%1 (%2) is not installed; install the Debian package %3")
            .arg(QString::fromUtf8(needed.role), QString::fromUtf8(needed.factory), QString::fromUtf8(needed.package));
    }
    return {};
}

struct DatedCopy {
    QString path;
    qint64 writtenNanoseconds; // since the epoch
};

// The dated copies in `folder` written on the days asked for, oldest first.
Result<std::vector<DatedCopy>> datedCopies(const TimelapseRequest& request) {
    const QDir folder(request.folder);
    if (!QFileInfo(request.folder).isDir()) {
        return Failure{QStringLiteral("the folder \"%1\" does not exist").arg(request.folder)};
    }
    std::vector<DatedCopy> copies;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (!datedCopyMoment(name).isValid()) {
            continue;
        }
        const QString path = folder.filePath(name);
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        const qint64 written = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
        const QDate day = QDateTime::fromMSecsSinceEpoch(written / 1'000'000).date();
        if ((request.from && day < *request.from) || (request.to && day > *request.to)) {
            continue;
        }
        copies.push_back({path, written});
    }
    std::sort(copies.begin(), copies.end(), [](const DatedCopy& a, const DatedCopy& b) {
        return a.writtenNanoseconds != b.writtenNanoseconds ? a.writtenNanoseconds < b.writtenNanoseconds
                                                            : a.path < b.path;
    });
    return copies;
}

QString daysText(const TimelapseRequest& request) {
    const auto day = [](const QDate& date) { return date.toString(Qt::ISODate); };
    if (request.from && request.to) {
        return QStringLiteral(" written from %1 to %2").arg(day(*request.from), day(*request.to));
    }
    if (request.from) {
        return QStringLiteral(" written on %1 or later").arg(day(*request.from));
    }
    if (request.to) {
        return QStringLiteral(" written on %1 or earlier").arg(day(*request.to));
    }
    return {};
}

// A dated copy as a 24-bit picture; throws ImageError saying why it cannot be read.
Bitmap readDatedCopy(const QString& path) {
    if (path.endsWith(QStringLiteral(".jpg"))) {
        return readJpegFile(path);
    }
    Bitmap bitmap = readBmpFile(path);
    bitmap.convertToBgr24();
    return bitmap;
}

QString errorText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    QString text = QString::fromUtf8(error ? error->message : "the video cannot be written");
    g_clear_error(&error);
    g_free(debug);
    return text;
}

// An error ends the feed, so that a push waiting for room in it returns instead of waiting for ever.
GstBusSyncReply endFeedOnError(GstBus*, GstMessage* message, gpointer feed) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_app_src_end_of_stream(GST_APP_SRC(feed));
    }
    return GST_BUS_PASS;
}

[[noreturn]] void fail(const QString& reason) {
    throw std::runtime_error(reason.toStdString());
}

// Writes frames into an MP4 file through GStreamer: appsrc, videoconvert, x264enc, mp4mux and a
// file beside the output, which becomes the output only when the video is whole. Everything it
// wrote is removed again unless finish() succeeded.
class VideoWriter {
public:
    VideoWriter(const QString& output, QSize frameSize, int framesPerSecond)
        : m_output(output), m_frameSize(frameSize), m_framesPerSecond(framesPerSecond) {
        createPartFile();
        try {
            build();
        } catch (const std::runtime_error&) {
            stop();
            throw;
        }
    }

    ~VideoWriter() { stop(); }

    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Adds `picture` as the next frame: as it is when it has the frame's size or is one pixel wider or
    // higher (an odd side rounded down), scaled to the frame otherwise.
    void addFrame(Bitmap& picture) {
        const int extraWidth = picture.width() - m_frameSize.width();
        const int extraHeight = picture.height() - m_frameSize.height();
        if (extraWidth < 0 || extraWidth > 1 || extraHeight < 0 || extraHeight > 1) {
            resizeBitmap(picture, m_frameSize.width(), m_frameSize.height());
        }
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frameBytes(), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        const std::size_t rowBytes = std::size_t(m_frameSize.width()) * 3;
        for (int y = 0; y < m_frameSize.height(); ++y) {
            std::memcpy(map.data + std::size_t(y) * frameStride(), picture.row(y), rowBytes);
        }
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(m_frames, GST_SECOND, m_framesPerSecond);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(GST_SECOND, 1, m_framesPerSecond);
        // Waits while the feed holds its few frames; the buffer is the feed's from here.
        if (gst_app_src_push_buffer(GST_APP_SRC(m_feed), buffer) != GST_FLOW_OK) {
            failWithBusError(QStringLiteral("the video stopped taking pictures"));
        }
        ++m_frames;
    }

    // Ends the video, waits until it is written and puts it in place of the output.
    void finish() {
        gst_app_src_end_of_stream(GST_APP_SRC(m_feed));
        const auto ended = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
        GstMessage* message = gst_bus_timed_pop_filtered(m_bus.get(), GST_CLOCK_TIME_NONE, ended);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            const QString reason = errorText(message);
            gst_message_unref(message);
            fail(reason);
        }
        gst_message_unref(message);
        // Stopped, the file sink has closed the file.
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        const int fd = ::open(m_partFile.constData(), O_RDONLY | O_CLOEXEC);
        const bool flushed = fd >= 0 && ::fsync(fd) == 0;
        const int flushError = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!flushed) {
            fail(QStringLiteral("\"%1\" cannot be flushed to disk: %2")
                     .arg(m_output, QString::fromLocal8Bit(std::strerror(flushError))));
        }
        if (::rename(m_partFile.constData(), QFile::encodeName(m_output).constData()) != 0) {
            fail(QStringLiteral("\"%1\" cannot be written: %2")
                     .arg(m_output, QString::fromLocal8Bit(std::strerror(errno))));
        }
        m_finished = true;
    }

private:
    void build() {
        m_pipeline = ownElement(gst_pipeline_new("timelapse"));
        GstBin* const bin = GST_BIN(m_pipeline.get());
        // Each element is held here until the pipeline holds it too, so that a throw leaks none.
        const GstPointer<GstElement> feed = makeElement("appsrc");
        const GstPointer<GstElement> convert = makeElement("videoconvert");
        const GstPointer<GstElement> planar = makeElement("capsfilter");
        const GstPointer<GstElement> encoder = makeElement("x264enc");
        const GstPointer<GstElement> muxer = makeElement("mp4mux");
        const GstPointer<GstElement> sink = makeElement("filesink");
        m_feed = feed.get();
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
                                            m_frameSize.width(), "height", G_TYPE_INT, m_frameSize.height(),
                                            "framerate", GST_TYPE_FRACTION, m_framesPerSecond, 1, nullptr);
        g_object_set(m_feed, "caps", caps, "format", GST_FORMAT_TIME, "block", TRUE, "max-bytes",
                     QueuedFrames * frameBytes(), nullptr);
        gst_caps_unref(caps);
        caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
        g_object_set(planar.get(), "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_util_set_object_arg(G_OBJECT(encoder.get()), "speed-preset", EncoderSpeed);
        gst_util_set_object_arg(G_OBJECT(encoder.get()), "pass", "qual");
        g_object_set(encoder.get(), "quantizer", EncoderQuality, "sliced-threads", TRUE, "rc-lookahead",
                     EncoderLookaheadFrames, nullptr);
        // The index goes first, so that a browser plays the video while it loads; until then the
        // pictures wait in a file beside the output.
        g_object_set(muxer.get(), "faststart", TRUE, "faststart-file", m_mediaFile.constData(), nullptr);
        g_object_set(sink.get(), "location", m_partFile.constData(), nullptr);
        gst_bin_add_many(bin, m_feed, convert.get(), planar.get(), encoder.get(), muxer.get(), sink.get(), nullptr);
        if (!gst_element_link_many(m_feed, convert.get(), planar.get(), encoder.get(), muxer.get(), sink.get(),
                                   nullptr)) {
            fail(QStringLiteral("the video's GStreamer elements do not fit together"));
        }
        m_bus.reset(gst_element_get_bus(m_pipeline.get()));
        gst_bus_set_sync_handler(m_bus.get(), endFeedOnError, m_feed, nullptr);
        if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            failWithBusError(QStringLiteral("the video cannot start"));
        }
    }

    // Stops the pipeline and removes what it wrote, unless the video was put in place.
    void stop() {
        if (m_pipeline) {
            gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        }
        if (m_bus) {
            gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
        }
        if (!m_finished) {
            ::unlink(m_partFile.constData());
        }
        ::unlink(m_mediaFile.constData()); // the muxer removes it when it stops; gone already then
    }

    gsize frameStride() const { return GST_ROUND_UP_4(gsize(m_frameSize.width()) * 3); }
    gsize frameBytes() const { return frameStride() * gsize(m_frameSize.height()); }

    // A new file beside the output ("OUTPUT.mp4.part-" and a random tail), which the umask gives
    // the permissions of any new file.
    void createPartFile() {
        const QString base = m_output + QStringLiteral(".part-");
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_partFile = QFile::encodeName(base + QString::number(QRandomGenerator::global()->generate(), 36));
            const int fd = ::open(m_partFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                m_mediaFile = m_partFile + ".media";
                return;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        const int error = errno;
        m_partFile.clear();
        fail(
            QStringLiteral("\"%1\" cannot be written: %2").arg(m_output, QString::fromLocal8Bit(std::strerror(error))));
    }

    [[noreturn]] void failWithBusError(const QString& otherwise) {
        GstMessage* message = gst_bus_pop_filtered(m_bus.get(), GST_MESSAGE_ERROR);
        if (!message) {
            fail(otherwise);
        }
        const QString reason = errorText(message);
        gst_message_unref(message);
        fail(reason);
    }

    QString m_output;
    QSize m_frameSize;
    int m_framesPerSecond;
    QByteArray m_partFile;  // becomes the output
    QByteArray m_mediaFile; // the muxer's pictures until it writes them after the index
    GstPointer<GstElement> m_pipeline;
    GstElement* m_feed = nullptr; // the pipeline's
    GstPointer<GstBus> m_bus;
    guint64 m_frames = 0;
    bool m_finished = false;
};

} // namespace

Result<TimelapseSummary> makeTimelapse(const TimelapseRequest& request, const TimelapseCallbacks& callbacks) {
    try {
        if (request.framesPerSecond < MinimumFramesPerSecond || request.framesPerSecond > MaximumFramesPerSecond) {
            return Failure{QStringLiteral("%1 frames per second are asked for; the video takes %2 to %3")
                               .arg(request.framesPerSecond)
                               .arg(MinimumFramesPerSecond)
                               .arg(MaximumFramesPerSecond)};
        }
        initialiseGStreamer();
        if (const QString missing = missingElement(); !missing.isEmpty()) {
            return Failure{missing};
        }
        const Result<std::vector<DatedCopy>> copies = datedCopies(request);
        if (!copies) {
            return Failure{copies.reason()};
        }
        if (copies->empty()) {
            return Failure{
                QStringLiteral("the folder \"%1\" holds no dated copies%2").arg(request.folder, daysText(request))};
        }
        const auto total = static_cast<qsizetype>(copies->size());
        TimelapseSummary summary;
        std::optional<VideoWriter> video;
        for (qsizetype done = 0; done < total; ++done) {
            if (callbacks.isCancelled && callbacks.isCancelled()) {
                return Failure{QStringLiteral("the video was cancelled")};
            }
            const QString& path = (*copies)[static_cast<std::size_t>(done)].path;
            try {
                Bitmap picture = readDatedCopy(path);
                if (!video) {
                    const QSize frameSize(picture.width() & ~1, picture.height() & ~1);
                    if (frameSize.isEmpty()) {
                        throw ImageError("The picture is too small for a video frame");
                    }
                    video.emplace(request.output, frameSize, request.framesPerSecond);
                    summary.size = frameSize;
                }
                video->addFrame(picture);
                ++summary.frames;
            } catch (const ImageError& error) {
                ++summary.skipped;
                if (callbacks.pictureSkipped) {
                    callbacks.pictureSkipped(path, QString::fromUtf8(error.what()));
                }
            }
            if (callbacks.progress) {
                callbacks.progress(done + 1, total);
            }
        }
        if (!video) {
            return Failure{QStringLiteral("none of the %1 dated copies in the folder \"%2\"%3 can be read")
                               .arg(total)
                               .arg(request.folder, daysText(request))};
        }
        video->finish();
        return summary;
    } catch (const std::runtime_error& error) {
        return Failure{QString::fromUtf8(error.what())};
    }
}

} // namespace skyloupe
