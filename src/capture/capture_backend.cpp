/*
 * Builds and runs the GStreamer pipeline of one camera and hands out its frames. The constructor
 * assembles a source, a valve called the gate, decoding, a converter to BGRx and an appsink, in
 * one of five shapes: local device, test pattern, RTSP stream, HTTP picture stream or polled HTTP
 * camera. It then starts the pipeline and blocks until the first frame or a failure. Probes on the
 * gate's input count every produced frame even while the gate drops them, and the bus handler
 * turns errors into fail() or interrupt(). A keeper thread polls or restarts network cameras,
 * grabFrame opens the gate while it waits, and the newest converted sample is shared under
 * m_mutex. close stops the keeper before the pipeline.
 */
#include "capture/capture_backend.h"

#include "capture/network_source.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

namespace skyloupe {

// std::call_once marks the flag done only when the lambda returns: after a throw, a later call
// tries gst_init_check again.
void initialiseGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libcamera's device provider logs its start on standard error unless told otherwise.
        if (!qEnvironmentVariableIsSet("LIBCAMERA_LOG_LEVELS")) {
            // Set before gst_init_check so the provider sees it; a value the user already set is
            // kept.
            qputenv("LIBCAMERA_LOG_LEVELS", "*:ERROR");
        }
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            // GStreamer may report failure without an error object; the text then says "unknown
            // error".
            const std::string message = error ? error->message : "unknown error";
            g_clear_error(&error);
            throw std::runtime_error("GStreamer cannot start: " + message);
        }
    });
}

namespace {

// The frames the converter hands over: 32-bit, blue first, which the live picture paints without
// another conversion (QImage::Format_RGB32 on a little-endian machine).
constexpr const char* ConvertedFormat = "BGRx";

// Appends `format` once.
void addFormat(std::vector<CaptureFormat>& formats, CaptureFormat format) {
    // Formats of zero width or height are dropped, and a format equal to one already listed adds
    // nothing, so several rates that all round to 30 give one entry.
    if (format.width > 0 && format.height > 0 && std::find(formats.begin(), formats.end(), format) == formats.end()) {
        formats.push_back(std::move(format));
    }
}

// The frame rate may be absent, one fraction, a list or a range. Absent keeps the format's own
// rate; a fraction is divided down, so 30000/1001 gives 29, and a zero denominator gives 30; a
// list recurses into each element; a range uses its top, capped at 30, so 0/1 to 60/1 gives 30.
// Any other kind of value adds nothing.
void addFramerates(std::vector<CaptureFormat>& formats, CaptureFormat format, const GValue* rates) {
    if (!rates) {
        addFormat(formats, format);
    } else if (GST_VALUE_HOLDS_FRACTION(rates)) {
        const int denominator = gst_value_get_fraction_denominator(rates);
        format.framesPerSecond = denominator ? gst_value_get_fraction_numerator(rates) / denominator : 30;
        addFormat(formats, format);
    } else if (GST_VALUE_HOLDS_LIST(rates)) {
        for (guint i = 0; i < gst_value_list_get_size(rates); ++i) {
            addFramerates(formats, format, gst_value_list_get_value(rates, i));
        }
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(rates)) {
        const GValue* highest = gst_value_get_fraction_range_max(rates);
        const int denominator = gst_value_get_fraction_denominator(highest);
        format.framesPerSecond =
            std::min(30, denominator ? gst_value_get_fraction_numerator(highest) / denominator : 30);
        addFormat(formats, format);
    }
}

// The test pattern's size when no format is requested; it is also one of the sizes
// supportedFormats offers for it.
const QSize TestPatternSize(640, 480);

} // namespace

QString CaptureFormat::text() const {
    // For example "640 × 480, YUY2, 30 fps".
    return QStringLiteral("%1 × %2, %3, %4 fps").arg(width).arg(height).arg(pixelFormat).arg(framesPerSecond);
}

// videotestsrc's pattern names; a requested test-pattern format names its pattern in pixelFormat,
// and any name not listed here draws "smpte".
QStringList testPatterns() {
    return {QStringLiteral("smpte"), QStringLiteral("bar"),      QStringLiteral("checkers-8"),
            QStringLiteral("ball"),  QStringLiteral("gradient"), QStringLiteral("snow")};
}

// The test pattern has no device and no device path; its stable id keys its remembered format like
// a camera's.
CaptureDriver testPatternDriver() {
    CaptureDriver driver;
    driver.name = QStringLiteral("Test pattern");
    driver.version = QStringLiteral("(built in)");
    driver.stableId = QStringLiteral("test-pattern");
    return driver;
}

// The test pattern offers four sizes at 15 and 30 frames a second, eight formats in all. A device
// offers each of its caps structures; a structure whose width or height is a range rather than a
// single integer is skipped, since gst_structure_get_int fails on it.
std::vector<CaptureFormat> supportedFormats(const CaptureDriver& driver) {
    std::vector<CaptureFormat> formats;
    if (driver.isTestPattern()) {
        for (const QSize size : {QSize(320, 240), TestPatternSize, QSize(1280, 720), QSize(1920, 1080)}) {
            for (int rate : {15, 30}) {
                formats.push_back({size.width(), size.height(), QStringLiteral("BGR"), rate});
            }
        }
        return formats;
    }
    // gst_device_get_caps may return null; the loop's test and the unref below both allow for
    // that.
    GstCaps* caps = gst_device_get_caps(driver.device.get());
    for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        CaptureFormat format;
        const QString kind = QString::fromUtf8(gst_structure_get_name(structure));
        format.pixelFormat = kind == QLatin1String("image/jpeg")
                                 ? QStringLiteral("MJPG")
                                 : QString::fromUtf8(gst_structure_get_string(structure, "format"));
        if (!gst_structure_get_int(structure, "width", &format.width) ||
            !gst_structure_get_int(structure, "height", &format.height)) {
            continue;
        }
        addFramerates(formats, format, gst_structure_get_value(structure, "framerate"));
    }
    if (caps) {
        gst_caps_unref(caps);
    }
    return formats;
}

void GstObjectUnref::operator()(void* object) const {
    gst_object_unref(object);
}

void GstSampleUnref::operator()(GstSample* sample) const {
    gst_sample_unref(sample);
}

// gst_object_ref_sink turns a new element's floating reference into one the pointer owns, so the
// pointer keeps its reference after a bin takes its own. Null stays null.
GstPointer<GstElement> ownElement(GstElement* element) {
    return GstPointer<GstElement>(element ? GST_ELEMENT(gst_object_ref_sink(element)) : nullptr);
}

GstPointer<GstElement> makeElement(const char* factory) {
    GstPointer<GstElement> element = ownElement(gst_element_factory_make(factory, nullptr));
    if (!element) {
        // A factory that is not installed gives null, and the message names it.
        throw std::runtime_error(std::string("The GStreamer element ") + factory + " is missing");
    }
    return element;
}

namespace {

// Sets a capsfilter's caps and lets go of them.
void setCaps(GstElement* filter, GstCaps* caps) {
    // The capsfilter takes its own reference to the caps, so callers pass freshly made caps and
    // keep nothing.
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

// An MJPG format from a device asks for JPEG pictures at its size and whole frame rate, so 1280 ×
// 720 at 30 gives framerate 30/1. The test pattern is always asked for in BGRx, since its
// pixelFormat names a pattern; any other device format is asked for raw, under its own format
// name.
GstCaps* capsFor(const CaptureFormat& format, bool testPattern) {
    if (!testPattern && format.pixelFormat == QLatin1String("MJPG")) {
        return gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, format.width, "height", G_TYPE_INT, format.height,
                                   "framerate", GST_TYPE_FRACTION, format.framesPerSecond, 1, nullptr);
    }
    const QByteArray pixelFormat = testPattern ? QByteArray(ConvertedFormat) : format.pixelFormat.toUtf8();
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, pixelFormat.constData(), "width", G_TYPE_INT,
                               format.width, "height", G_TYPE_INT, format.height, "framerate", GST_TYPE_FRACTION,
                               format.framesPerSecond, 1, nullptr);
}

// Links a new pad to `next`'s input while that is free; for a pad with caps, only one of video or pictures.
void linkNewPad(GstElement*, GstPad* pad, gpointer next) {
    // A pad with no caps yet is linked straight away. An RTP pad is taken only when it carries
    // video, so an audio stream cannot take the next element's input. Once one pad is linked,
    // later pads find the input taken and are left alone.
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        const QString kind = QString::fromUtf8(gst_structure_get_name(structure));
        const char* media = gst_structure_get_string(structure, "media");
        const bool wanted = kind.startsWith(QLatin1String("video/")) || kind.startsWith(QLatin1String("image/")) ||
                            (kind == QLatin1String("application/x-rtp") && media && std::strcmp(media, "video") == 0);
        gst_caps_unref(caps);
        if (!wanted) {
            return;
        }
    }
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(next), "sink");
    if (!gst_pad_is_linked(sink)) {
        gst_pad_link(pad, sink);
    }
    gst_object_unref(sink);
}

QString errorText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    // Only the error's message is kept; the debug string is freed unread.
    gst_message_parse_error(message, &error, &debug);
    QString text = QString::fromUtf8(error ? error->message : "capture error");
    g_clear_error(&error);
    g_free(debug);
    return text;
}

// The time between frames that `pad`'s caps promise; zero when they promise none.
std::chrono::steady_clock::duration negotiatedInterval(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    int numerator = 0;
    int denominator = 0;
    if (caps) {
        gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &numerator, &denominator);
        gst_caps_unref(caps);
    }
    if (numerator <= 0 || denominator <= 0) {
        return {};
    }
    return std::chrono::nanoseconds(gst_util_uint64_scale_int(GST_SECOND, denominator, numerator));
}

// False for a JPEG picture in `buffer` that is not whole; true for anything else.
bool wholeIfJpeg(GstPad* pad, GstBuffer* buffer) {
    // Only a pad whose caps say image/jpeg is checked; a buffer that cannot be mapped counts as
    // whole.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const bool jpeg = caps && gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg");
    if (caps) {
        gst_caps_unref(caps);
    }
    GstMapInfo map;
    if (!jpeg || !buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return true;
    }
    const bool whole = isWholeJpeg(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    return whole;
}

} // namespace

CaptureSession::CaptureSession(const CaptureDriver& driver, const std::optional<CaptureFormat>& requested,
                               const NetworkAccess& access) {
    initialiseGStreamer();
    // If any makeElement below throws, the constructor ends without its destructor, and these
    // holders release what was made so far.
    m_pipeline = ownElement(gst_pipeline_new("capture"));
    GstBin* const bin = GST_BIN(m_pipeline.get());
    // Each element is held here until the pipeline holds it too, so that a throw leaks none.
    const GstPointer<GstElement> filter = makeElement("capsfilter");
    const GstPointer<GstElement> convert = makeElement("videoconvert");
    const GstPointer<GstElement> converted = makeElement("capsfilter");
    const GstPointer<GstElement> sink = makeElement("appsink");
    const GstPointer<GstElement> gate = makeElement("valve");
    // A plain pointer: the pipeline holds the gate once it is added, so it stays valid until close
    // resets the pipeline and clears it.
    m_gate = gate.get();
    // The gate starts closed: frames are counted at its input but not decoded or converted until a
    // preview or a waiting grab opens it through updateGate.
    g_object_set(m_gate, "drop", TRUE, nullptr);
    setCaps(converted.get(), gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, ConvertedFormat, nullptr));
    // The appsink keeps one buffer, drops older ones and does not wait for the clock, so m_latest
    // is always the newest converted frame; emit-signals is what makes new-sample fire.
    g_object_set(sink.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "emit-signals", TRUE, nullptr);
    // newSample runs on a GStreamer streaming thread with this session as its data.
    g_signal_connect(sink.get(), "new-sample", G_CALLBACK(&CaptureSession::newSample), this);
    gst_bin_add_many(bin, m_gate, convert.get(), converted.get(), sink.get(), nullptr);
    // The tail shared by every source: converter, BGRx filter, appsink. Each branch below links
    // its source into the gate and the converter.
    gst_element_link_many(convert.get(), converted.get(), sink.get(), nullptr);

    if (driver.isNetworkCamera()) {
        try {
            openNetworkCamera(driver, access, convert.get());
        } catch (const std::runtime_error&) {
            // A throwing constructor never reaches the destructor, so the pipeline built so far is
            // stopped here before the error goes on.
            close();
            throw;
        }
    } else if (driver.isTestPattern()) {
        // Without a requested format: 640 × 480, the smpte pattern, 30 frames a second.
        const CaptureFormat format = requested.value_or(
            CaptureFormat{TestPatternSize.width(), TestPatternSize.height(), QStringLiteral("smpte"), 30});
        // The pattern is drawn once and repeated at the frame rate, in the format the converter hands over.
        const GstPointer<GstElement> source = makeElement("videotestsrc");
        const QByteArray pattern =
            testPatterns().contains(format.pixelFormat) ? format.pixelFormat.toUtf8() : QByteArrayLiteral("smpte");
        gst_util_set_object_arg(G_OBJECT(source.get()), "pattern", pattern.constData());
        g_object_set(source.get(), "num-buffers", 1, nullptr);
        setCaps(filter.get(), capsFor(format, true));
        const GstPointer<GstElement> freeze = makeElement("imagefreeze");
        // is-live makes imagefreeze behave as a live source.
        g_object_set(freeze.get(), "is-live", TRUE, nullptr);
        gst_bin_add_many(bin, source.get(), filter.get(), freeze.get(), nullptr);
        // No decoder is needed here: the pattern is already in the converter's output format.
        gst_element_link_many(source.get(), filter.get(), freeze.get(), m_gate, convert.get(), nullptr);
    } else {
        const GstPointer<GstElement> source = ownElement(gst_device_create_element(driver.device.get(), nullptr));
        if (!source) {
            close();
            throw std::runtime_error("The camera cannot be opened");
        }
        const GstPointer<GstElement> decode = makeElement("decodebin");
        // Without a requested format the filter has no caps and passes whatever the device
        // negotiates.
        if (requested) {
            setCaps(filter.get(), capsFor(*requested, false));
        }
        gst_bin_add_many(bin, source.get(), filter.get(), decode.get(), nullptr);
        gst_element_link_many(source.get(), filter.get(), m_gate, decode.get(), nullptr);
        // decodebin makes its output pads only once it knows the stream, so the converter is
        // linked when a pad appears.
        g_signal_connect(decode.get(), "pad-added", G_CALLBACK(linkNewPad), convert.get());
    }
    {
        // Probes on the gate's input see every frame the source produces, even while the gate
        // drops them; the opening wait and the stall checks rely on this while nobody watches.
        const GstPointer<GstPad> gateInput(gst_element_get_static_pad(m_gate, "sink"));
        gst_pad_add_probe(gateInput.get(), GST_PAD_PROBE_TYPE_BUFFER,
                          reinterpret_cast<GstPadProbeCallback>(&CaptureSession::frameProduced), this, nullptr);
        // The gate drops the end of a stream with the frames while it is closed: it is seen here.
        gst_pad_add_probe(gateInput.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                          reinterpret_cast<GstPadProbeCallback>(&CaptureSession::streamEnded), this, nullptr);
        const GstPointer<GstBus> bus(gst_element_get_bus(m_pipeline.get()));
        // A sync handler runs on the thread that posts the message, so errors are seen without any
        // main loop; busMessage drops every message.
        gst_bus_set_sync_handler(bus.get(), reinterpret_cast<GstBusSyncHandler>(&CaptureSession::busMessage), this,
                                 nullptr);
    }

    // A device that is busy or gone may still start, and fail only when it is asked for pictures:
    // opening is done when the first frame has come.
    QString failure;
    // A start that fails at once ends the wait before it begins; a start that goes on
    // asynchronously is judged by the frames that come.
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failure = QStringLiteral("The capture device does not start");
    }
    if (m_source == Source::PolledCamera) {
        m_keeper = std::thread([this] { keepPolling(); });
    }
    {
        std::unique_lock lock(m_mutex);
        // Two timeouts: one for a local device or the test pattern, a longer one for a network
        // camera.
        const auto timeout = m_source == Source::Local ? OpenTimeout : NetworkOpenTimeout;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool arrived = false;
        // For RTSP the wait is cut into slices so that the bytes received are checked every
        // RtspCheckInterval; otherwise it is one wait until the deadline.
        while (failure.isEmpty() && !arrived && std::chrono::steady_clock::now() < deadline) {
            // (An RTSP camera's answers are looked at as they come.)
            const auto slice = m_rtspConnections ? std::chrono::steady_clock::duration(RtspCheckInterval)
                                                 : deadline - std::chrono::steady_clock::now();
            // Both a frame and a failure end the wait; which of them it was is decided just below.
            arrived = m_frameArrived.waitAtMost(lock, std::min(slice, deadline - std::chrono::steady_clock::now()),
                                                [this] { return m_failed || m_framesProduced > 0; });
            if (!arrived && rtspAnswerTooLarge()) {
                // (said before rtspsrc's own error about the connection shut down)
                m_failed = true;
                m_failure = pictureTooLargeText();
            }
        }
        if (failure.isEmpty() && !arrived) {
            failure = m_source == Source::Local
                          ? QStringLiteral("The capture device delivered no picture")
                          : QStringLiteral("the camera sent no picture within %1 seconds")
                                .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
        }
        // A recorded failure's own text takes the place of the generic texts above.
        if (m_failed) {
            failure = m_failure;
        }
    }
    if (!failure.isEmpty()) {
        close();
        // close runs first because the destructor will not run after the constructor throws.
        throwOpeningFailure(failure);
    }
    // From here on, errors on a network camera interrupt and reopen it instead of failing the
    // session.
    m_opened = true;
    if (m_source == Source::StreamingCamera) {
        m_keeper = std::thread([this] { keepStreaming(); });
    }
}

// When the certificate check refused a certificate, the exception carries it along with the
// failure text; otherwise a plain runtime_error is thrown.
void CaptureSession::throwOpeningFailure(const QString& failure) const {
    if (const QString refused = m_certificateCheck ? refusedCertificate(*m_certificateCheck) : QString();
        !refused.isEmpty()) {
        throw UntrustedCertificate(failure, refused);
    }
    throw std::runtime_error(failure.toStdString());
}

// Records the address, access and certificate check that the keeper threads use later, then
// chooses among RTSP, HTTP stream and polled HTTP by the scheme and by the camera's first answer.
void CaptureSession::openNetworkCamera(const CaptureDriver& driver, const NetworkAccess& access, GstElement* convert) {
    GstBin* const bin = GST_BIN(m_pipeline.get());
    m_address = driver.address;
    m_access = access;
    m_certificateCheck = cameraCertificateCheck(access.trustedFingerprint);
    m_settleFrames = 0; // a network camera's pictures are settled when they are sent
    if (driver.address.scheme().compare(QLatin1String("rtsp"), Qt::CaseInsensitive) == 0) {
        // Video is decoded as it comes (each frame needs the ones before); the gate then drops
        // what nobody asked for before it is converted.
        m_source = Source::StreamingCamera;
        // m_rtspConnections counts the bytes received and can cut the connections;
        // rtspAnswerTooLarge and cutRtspConnections use it.
        m_rtspConnections = std::make_unique<RtspConnections>(driver.address);
        const GstPointer<GstElement> source = makeRtspSource(driver.address, access);
        const GstPointer<GstElement> decode = makeElement("decodebin");
        gst_bin_add_many(bin, source.get(), decode.get(), nullptr);
        // In the RTSP chain the gate sits after the decoder, so its probes count decoded frames
        // and whole-JPEG checks never apply to it.
        gst_element_link(m_gate, convert);
        // Both handlers run for each new source pad: the first counts its bytes, the second links
        // it to the decoder.
        g_signal_connect(source.get(), "pad-added", G_CALLBACK(&CaptureSession::watchNewPad), this);
        g_signal_connect(source.get(), "pad-added", G_CALLBACK(linkNewPad), decode.get());
        g_signal_connect(decode.get(), "pad-added", G_CALLBACK(linkNewPad), m_gate);
        return;
    }
    // An HTTP camera answers one picture per request, or a stream of pictures: its first answer tells.
    const Result<CameraAnswer> answer = askCamera(driver.address, access, m_certificateCheck, m_cancelled);
    if (!answer) {
        // Through throwOpeningFailure, so a refused certificate on the first request reaches the
        // caller with the failure.
        throwOpeningFailure(answer.reason());
    }
    // Whole pictures pass the gate, and only those it lets through are decoded.
    const GstPointer<GstElement> decode = makeElement("jpegdec");
    gst_bin_add(bin, decode.get());
    // Gate, then JPEG decoder, then converter: pictures are checked whole and counted before
    // anything is decoded.
    gst_element_link_many(m_gate, decode.get(), convert, nullptr);
    if (answer->isStream) {
        m_source = Source::StreamingCamera;
        const GstPointer<GstElement> source = makeHttpSource(driver.address, access, m_certificateCheck);
        // do-timestamp stamps each buffer with the time it arrives.
        g_object_set(source.get(), "is-live", TRUE, "do-timestamp", TRUE, nullptr);
        const GstPointer<GstElement> demux = makeElement("multipartdemux");
        g_object_set(demux.get(), "single-stream", TRUE, nullptr);
        gst_bin_add_many(bin, source.get(), demux.get(), nullptr);
        gst_element_link(source.get(), demux.get());
        // The demuxer holds a part until its boundary comes: a part that never ends is cut here.
        const GstPointer<GstPad> sourceOutput(gst_element_get_static_pad(source.get(), "src"));
        // bytesArrived counts the bytes since the last picture and drops the stream once one part
        // grows past the limit.
        watchBytes(sourceOutput.get());
        g_signal_connect(demux.get(), "pad-added", G_CALLBACK(linkNewPad), m_gate);
        return;
    }
    // A polled camera's pictures are pushed into an appsrc, this first one here and the later ones
    // by keepPolling.
    m_source = Source::PolledCamera;
    const GstPointer<GstElement> feed = makeElement("appsrc");
    m_pictureFeed = feed.get();
    GstCaps* caps = gst_caps_new_empty_simple("image/jpeg");
    g_object_set(feed.get(), "caps", caps, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    gst_bin_add(bin, feed.get());
    gst_element_link(feed.get(), m_gate);
    // The first answer is the first picture, once the pipeline plays.
    GstBuffer* first = gst_buffer_new_memdup(answer->picture.constData(), gsize(answer->picture.size()));
    gst_app_src_push_buffer(GST_APP_SRC(m_pictureFeed), first);
}

CaptureSession::~CaptureSession() {
    close();
}

// Called with m_mutex held. It tracks the bytes received since the last produced frame: a new
// frame, or a count lower than before, moves the baseline. For example, baseline 1,000,000 at
// frame 50 and still frame 50: the connections are cut once more than LargestCameraPicture bytes
// beyond 1,000,000 have come.
bool CaptureSession::rtspAnswerTooLarge() {
    if (!m_rtspConnections) {
        return false;
    }
    const quint64 received = m_rtspConnections->bytesReceived();
    if (m_framesProduced != m_rtspFramesSeen || received < m_rtspBytesAtPicture) {
        m_rtspFramesSeen = m_framesProduced;
        m_rtspBytesAtPicture = received;
        return false;
    }
    if (received - m_rtspBytesAtPicture <= quint64(LargestCameraPicture)) {
        return false;
    }
    m_rtspConnections->cut();
    return true;
}

void CaptureSession::cutRtspConnections() {
    if (m_rtspConnections) {
        m_rtspConnections->cut();
    }
}

// The order matters. The cancel flag ends a camera request in progress, cutting the connections
// ends blocked reads, and the keeper is joined before the pipeline it drives is stopped. The
// connections are cut again because the keeper may have restarted the stream before it stopped.
// The sync handler is removed so nothing calls back into this object afterwards. Every step checks
// its own state, so close may run more than once.
void CaptureSession::close() {
    m_cancelled = true;
    cutRtspConnections();
    if (m_keeper.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_keeperWake.notify_all();
        m_keeper.join();
    }
    if (m_pipeline) {
        cutRtspConnections();
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        const GstPointer<GstBus> bus(gst_element_get_bus(m_pipeline.get()));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        m_pipeline.reset();
        m_gate = nullptr;
        m_pictureFeed = nullptr;
    }
    // Releases the last sample; each QImage from latestFrame holds its own reference to its
    // sample.
    m_latest.reset();
}

// Only the first failure is kept and signalled; later ones return at once. Waiters are woken so
// that a blocked constructor, grabFrame or pollFrame sees it, and the signal is queued to the
// session's own thread because this runs on GStreamer's threads.
void CaptureSession::fail(const QString& message) {
    {
        std::lock_guard lock(m_mutex);
        if (m_failed) {
            return;
        }
        m_failed = true;
        m_failure = message;
    }
    m_frameArrived.notify_all();
    QMetaObject::invokeMethod(
        this, [this, message] { emit failed(message); }, Qt::QueuedConnection);
}

// Every call asks the keeper for a reopen, but only the first message since the last frame is kept
// and signalled; frameProduced clears it and signals resumed. Waiting grabs are woken and return
// the interruption.
void CaptureSession::interrupt(const QString& message) {
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        first = m_interruption.isEmpty();
        if (first) {
            m_interruption = message;
        }
        m_reopenWanted = true;
    }
    m_frameArrived.notify_all();
    m_keeperWake.notify_all();
    if (first) {
        QMetaObject::invokeMethod(
            this, [this, message] { emit interrupted(message); }, Qt::QueuedConnection);
    }
}

// Runs on whichever thread posted the message. A local device fails on any error, and so does a
// network camera before it has opened (the constructor then throws); after opening, a network
// camera is interrupted and reopened.
int CaptureSession::busMessage(GstBus*, GstMessage* message, void* self) {
    auto* session = static_cast<CaptureSession*>(self);
    const bool network = session->m_source != Source::Local;
    // (a polled camera's decoder that failed on a picture is started again before the next one)
    const bool reopens = network && session->m_opened;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        const QString text =
            network ? networkFailureText(message, session->m_certificateCheck.get()) : errorText(message);
        if (reopens) {
            session->interrupt(text);
        } else {
            session->fail(text);
        }
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        session->endOfStream();
    }
    // A message dropped here is the handler's to release; each one holds its source, and so the pipeline.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// A streaming camera that ends its stream after opening is reopened; in every other case the end
// is a failure.
void CaptureSession::endOfStream() {
    if (m_source == Source::StreamingCamera && m_opened) {
        interrupt(QStringLiteral("the camera ended its stream"));
    } else {
        fail(QStringLiteral("The device stopped delivering pictures"));
    }
}

// The event is always let through; only end-of-stream is acted on.
int CaptureSession::streamEnded(GstPad*, GstPadProbeInfo* info, void* self) {
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
        static_cast<CaptureSession*>(self)->endOfStream();
    }
    return GST_PAD_PROBE_OK;
}

void CaptureSession::watchNewPad(GstElement*, GstPad* pad, void* self) {
    static_cast<CaptureSession*>(self)->watchBytes(pad);
}

void CaptureSession::watchBytes(GstPad* pad) {
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      reinterpret_cast<GstPadProbeCallback>(&CaptureSession::bytesArrived), this, nullptr);
}

// The count is atomic because each pad probe runs on its own streaming thread, and frameProduced
// resets it to zero. With Limit = L + 65536, a buffer of 10,000 bytes arriving when the count is L
// + 60,000 crosses the limit: the failure or interruption is reported once and the buffer dropped.
// Every later buffer finds the count already past Limit and is dropped silently until a picture or
// a restart resets it.
int CaptureSession::bytesArrived(GstPad*, GstPadProbeInfo* info, void* self) {
    auto* session = static_cast<CaptureSession*>(self);
    const gsize size = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                           ? gst_buffer_list_calculate_size(GST_PAD_PROBE_INFO_BUFFER_LIST(info))
                           : gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
    // (Room for the parts' headers and boundaries, which never come out as pictures.)
    constexpr qint64 Limit = LargestCameraPicture + (qint64(1) << 16);
    const qint64 before = session->m_bytesSincePicture.fetch_add(qint64(size));
    if (before + qint64(size) <= Limit) {
        return GST_PAD_PROBE_OK;
    }
    if (before <= Limit) {
        // Refused once; what follows is dropped until the stream is opened again.
        if (session->m_opened) {
            session->interrupt(pictureTooLargeText());
        } else {
            session->fail(pictureTooLargeText());
        }
    }
    return GST_PAD_PROBE_DROP;
}

int CaptureSession::frameProduced(GstPad* pad, GstPadProbeInfo* info, void* self) {
    auto* session = static_cast<CaptureSession*>(self);
    const auto now = std::chrono::steady_clock::now();
    // The count is reset even for a picture then dropped as cut short, since its bytes did arrive.
    session->m_bytesSincePicture = 0;
    if (session->m_source == Source::StreamingCamera && !wholeIfJpeg(pad, GST_PAD_PROBE_INFO_BUFFER(info))) {
        return GST_PAD_PROBE_DROP; // a picture cut short is never decoded
    }
    bool resumed = false;
    {
        std::lock_guard lock(session->m_mutex);
        resumed = !session->m_interruption.isEmpty();
        session->m_interruption.clear();
        if (session->m_framesProduced == 0) {
            // The first frame takes the caps' promised interval; later frames measure the gaps
            // instead.
            session->m_negotiatedInterval = negotiatedInterval(pad);
        } else {
            // The longest recent gap, fading slowly, so that a camera that slows down in the dark
            // is waited for at its new pace.
            const auto gap = now - session->m_lastFrameAt;
            // For example, a previous gap of 800 ms and a new one of 100 ms give max(100, 700) =
            // 700 ms; the longest gap fades by an eighth per frame.
            session->m_recentGap = std::max(gap, session->m_recentGap * 7 / 8);
        }
        session->m_lastFrameAt = now;
        ++session->m_framesProduced;
    }
    session->m_frameArrived.notify_all();
    if (resumed) {
        QMetaObject::invokeMethod(
            session, [session] { emit session->resumed(); }, Qt::QueuedConnection);
    }
    return GST_PAD_PROBE_OK;
}

// Called with m_mutex held. For example, at 30 frames a second with gaps of 40 ms the interval is
// 40 ms, giving 60 + 20 = 80 ms for a local device; a network camera waits at least 3 s.
std::chrono::steady_clock::duration CaptureSession::stallLimit() const {
    using namespace std::chrono_literals;
    auto interval = std::max(m_negotiatedInterval, m_recentGap);
    if (interval == interval.zero()) {
        interval = 1s; // neither promised nor seen yet
    }
    // Frames over a network come unevenly: a late one is waited for longer.
    const auto least = m_source == Source::Local ? 0ms : 3000ms;
    return std::max<std::chrono::steady_clock::duration>(interval * 3 / 2 + 20ms, least);
}

// Runs on the appsink's streaming thread, only for frames that passed the gate. The pulled sample
// becomes m_latest, and resetting the holder releases the one before.
int CaptureSession::newSample(GstElement* sink, void* self) {
    auto* session = static_cast<CaptureSession*>(self);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample) {
        return GST_FLOW_OK;
    }
    {
        std::lock_guard lock(session->m_mutex);
        session->m_latest.reset(sample);
        ++session->m_framesConverted;
    }
    session->m_frameArrived.notify_all();
    return GST_FLOW_OK;
}

// Callers hold m_mutex. The gate is open while a preview runs or any grab waits.
void CaptureSession::updateGate() {
    g_object_set(m_gate, "drop", (m_previewActive || m_grabsWaiting > 0) ? FALSE : TRUE, nullptr);
}

void CaptureSession::setPreviewActive(bool active, int framesPerSecond) {
    {
        std::lock_guard lock(m_mutex);
        m_previewActive = active;
        // For example 0 becomes 1 and 120 becomes 60, so the polling interval stays between 16 and
        // 1000 ms.
        m_previewRate = std::clamp(framesPerSecond, 1, 60);
        updateGate();
    }
    // Wakes the polling keeper so that a new preview state or rate takes effect at once.
    m_keeperWake.notify_all();
}

// The camera is asked when a grab is waiting for an answer, or when a preview runs and its next
// picture is due; otherwise the thread sleeps until then, or for up to an hour without a preview,
// and any new ask, preview change or stop wakes it.
void CaptureSession::keepPolling() {
    using namespace std::chrono_literals;
    auto nextPreviewAsk = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const bool asked = m_pollsAsked > m_pollsAnswered;
        const auto now = std::chrono::steady_clock::now();
        if (!asked && !(m_previewActive && now >= nextPreviewAsk)) {
            const quint64 asks = m_pollsAsked;
            const bool previewing = m_previewActive;
            // `now - now` is a zero duration, so a time already past gives a wait of zero rather
            // than a negative one.
            m_keeperWake.waitAtMost(lock, previewing ? std::max(nextPreviewAsk - now, now - now) : 1h, [&] {
                return m_stopping || m_pollsAsked != asks || m_previewActive != previewing;
            });
            continue;
        }
        // Every grab that has asked up to here is answered by this one request.
        const quint64 serving = m_pollsAsked;
        // At 10 frames a second the next preview picture is due 100 ms after this request.
        nextPreviewAsk = now + std::chrono::milliseconds(1000 / m_previewRate);
        const bool restart = std::exchange(m_reopenWanted, false);
        // The lock is let go for the request and the push, so that grabs, probes and the sink are
        // not held up by the network.
        lock.unlock();
        // After an interruption, such as a decoder that failed on a picture, the pipeline is
        // stopped and started before the next picture is pushed.
        if (restart) {
            gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
            gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
        }
        const Result<CameraAnswer> answer = askCamera(m_address, m_access, m_certificateCheck, m_cancelled);
        if (answer && !answer->isStream) {
            GstBuffer* picture = gst_buffer_new_memdup(answer->picture.constData(), gsize(answer->picture.size()));
            gst_app_src_push_buffer(GST_APP_SRC(m_pictureFeed), picture);
        }
        lock.lock();
        // A successful answer clears the failure, a stream answer or a failed request records its
        // text, and pollFrame looks at this once m_pollsAnswered reaches its ask.
        m_pollFailure =
            answer ? (answer->isStream ? QStringLiteral("the camera now sends a stream; choose it again") : QString())
                   : answer.reason();
        m_pollsAnswered = serving;
        lock.unlock();
        m_frameArrived.notify_all();
        lock.lock();
    }
}

// Wakes at least every second (every RtspCheckInterval for RTSP) to check for oversized answers
// and silent streams, and restarts the stream whenever a reopen is wanted.
void CaptureSession::keepStreaming() {
    using namespace std::chrono_literals;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_keeperWake.waitAtMost(lock, m_rtspConnections ? std::chrono::milliseconds(RtspCheckInterval) : 1000ms,
                                [this] { return m_stopping || m_reopenWanted; });
        if (m_stopping) {
            break;
        }
        if (!m_reopenWanted && rtspAnswerTooLarge()) {
            lock.unlock();
            interrupt(pictureTooLargeText());
            lock.lock();
        }
        // (m_lastFrameAt is also set at each start: a stream that stays silent is started again.)
        if (!m_reopenWanted && std::chrono::steady_clock::now() - m_lastFrameAt > NetworkStallLimit) {
            lock.unlock();
            interrupt(QStringLiteral("the camera sent no picture for %1 seconds").arg(NetworkStallLimit.count()));
            lock.lock();
        }
        if (!std::exchange(m_reopenWanted, false)) {
            continue;
        }
        // Stopped and started again after a second, as often as it takes; each failed start is
        // another interruption, which asks for the next.
        lock.unlock();
        cutRtspConnections();
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        lock.lock();
        m_keeperWake.waitAtMost(lock, 1s, [this] { return m_stopping; });
        if (m_stopping) {
            break;
        }
        // Cleared again because interruptions that come while the pipeline stops or during the
        // wait would otherwise cause a second restart at once.
        m_reopenWanted = false;
        m_lastFrameAt = std::chrono::steady_clock::now();
        m_bytesSincePicture = 0;
        lock.unlock();
        // A refusal remembered from the last attempt is forgotten, so only this attempt's refusal
        // is reported.
        forgetRefusedCertificate(*m_certificateCheck);
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
        lock.lock();
    }
}

namespace {

// The sample reference keeps the buffer alive for as long as the frame stays mapped.
struct MappedFrame {
    GstSample* sample = nullptr;
    GstVideoFrame frame;
};

// Unmaps, releases the sample and frees the holder; used both as the QImage's cleanup and by
// convertedFrame.
void releaseMappedFrame(void* info) {
    auto* mapped = static_cast<MappedFrame*>(info);
    gst_video_frame_unmap(&mapped->frame);
    gst_sample_unref(mapped->sample);
    delete mapped;
}

// Maps a converted sample for reading; null when it cannot be read.
MappedFrame* mapSample(GstSample* sample) {
    // Returns null when the caps or buffer are missing or the frame cannot be mapped; on success
    // it takes its own reference, so the caller may release its own.
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
        return nullptr;
    }
    auto* mapped = new MappedFrame;
    if (!gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ)) {
        delete mapped;
        return nullptr;
    }
    mapped->sample = gst_sample_ref(sample);
    return mapped;
}

} // namespace

// No copy is made: the image points into the mapped BGRx plane with its own stride, and
// Format_RGB32 reads that byte order on a little-endian machine. The lock covers only the mapping,
// so m_latest may be replaced while the image lives. A null image is returned before the first
// frame or when mapping fails.
QImage CaptureSession::latestFrame() const {
    std::lock_guard lock(m_mutex);
    if (!m_latest) {
        return {};
    }
    MappedFrame* mapped = mapSample(m_latest.get());
    if (!mapped) {
        return {};
    }
    // The picture is the mapped frame itself; it is released when the last copy of the QImage goes.
    return QImage(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0)),
                  GST_VIDEO_FRAME_WIDTH(&mapped->frame), GST_VIDEO_FRAME_HEIGHT(&mapped->frame),
                  GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0), QImage::Format_RGB32, releaseMappedFrame, mapped);
}

// A polled camera is asked through pollFrame. Otherwise the call waits for a frame converted after
// it began, and past the first m_settleFrames produced frames: with 10 frames converted, it needs
// an 11th. Its waiting opens the gate. A failure comes first, then an interruption, then a
// timeout. The sample is referenced under the lock and converted outside it.
Result<Bitmap> CaptureSession::grabFrame() {
    GstSample* sample = nullptr;
    {
        std::unique_lock lock(m_mutex);
        if (m_source == Source::PolledCamera) {
            Result<GstSample*> polled = pollFrame(lock);
            if (!polled) {
                return Failure{polled.reason()};
            }
            sample = *polled;
        } else {
            const quint64 requestedAfter = m_framesConverted;
            auto grabbed = [&] { return m_framesConverted > requestedAfter && m_framesProduced > m_settleFrames; };
            ++m_grabsWaiting;
            updateGate();
            // Each frame that comes renews the wait; a device that stops delivering ends it.
            while (!m_failed && m_interruption.isEmpty() && !grabbed() &&
                   std::chrono::steady_clock::now() < m_lastFrameAt + stallLimit()) {
                const quint64 produced = m_framesProduced;
                m_frameArrived.waitAtMost(lock, m_lastFrameAt + stallLimit() - std::chrono::steady_clock::now(),
                                          [&] { return m_failed || grabbed() || m_framesProduced != produced; });
            }
            --m_grabsWaiting;
            updateGate();
            if (m_failed) {
                return Failure{m_failure};
            }
            if (!m_interruption.isEmpty()) {
                return Failure{m_interruption + QStringLiteral("; the camera is being opened again")};
            }
            if (!grabbed() || !m_latest) {
                return Failure{QStringLiteral("no frame came in time")};
            }
            sample = gst_sample_ref(m_latest.get());
        }
    }
    return convertedFrame(sample);
}

// Called with m_mutex held, and the wait releases it. Ends on a failure, on a new converted frame,
// or once the keeper has answered this ask with a failure; a successful answer that yields no
// frame is waited for until the deadline of NetworkAnswerTimeout plus 4 s.
Result<GstSample*> CaptureSession::pollFrame(std::unique_lock<std::mutex>& lock) {
    const quint64 requestedAfter = m_framesConverted;
    const quint64 asked = ++m_pollsAsked;
    ++m_grabsWaiting;
    updateGate();
    m_keeperWake.notify_all();
    // The camera's answer, then its picture through the decoder.
    const auto deadline = std::chrono::steady_clock::now() + NetworkAnswerTimeout + std::chrono::seconds(4);
    auto answered = [&] {
        return m_failed || m_framesConverted > requestedAfter || (m_pollsAnswered >= asked && !m_pollFailure.isEmpty());
    };
    m_frameArrived.waitAtMost(lock, deadline - std::chrono::steady_clock::now(), answered);
    --m_grabsWaiting;
    updateGate();
    if (m_failed) {
        return Failure{m_failure};
    }
    if (m_framesConverted > requestedAfter && m_latest) {
        return gst_sample_ref(m_latest.get());
    }
    return Failure{m_pollFailure.isEmpty() ? QStringLiteral("the camera's picture did not come in time")
                                           : m_pollFailure};
}

// Takes over the caller's sample reference. Each 4-byte BGRx pixel gives its first three bytes,
// the unused x dropped, and any bytes beyond width × 3 up to the bitmap's stride are zeroed: a
// width of 5 fills 15 bytes and a stride of 16 leaves one zero byte.
Result<Bitmap> CaptureSession::convertedFrame(GstSample* sample) const {
    MappedFrame* mapped = mapSample(sample);
    gst_sample_unref(sample);
    if (!mapped) {
        return Failure{QStringLiteral("the frame could not be read")};
    }
    const int width = GST_VIDEO_FRAME_WIDTH(&mapped->frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&mapped->frame);
    Bitmap bitmap(width, height, PixelFormat::Bgr24, Bitmap::Content::Unset);
    const auto* pixels = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = pixels + std::ptrdiff_t(y) * stride;
        std::uint8_t* to = bitmap.row(y);
        for (int x = 0; x < width; ++x, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
        std::memset(to, 0, bitmap.stride() - std::size_t(width) * 3);
    }
    releaseMappedFrame(mapped);
    return bitmap;
}

// The size of the newest converted frame, read from its caps; empty before the first frame.
QSize CaptureSession::pictureSize() const {
    std::lock_guard lock(m_mutex);
    if (!m_latest) {
        return {};
    }
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(m_latest.get());
    if (!caps || !gst_video_info_from_caps(&info, caps)) {
        return {};
    }
    return QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
}

// The returned function keeps the session alive for as long as it is kept; a failure is wrapped
// with the camera's name, as in "no picture came from Desk (no frame came in time)".
std::function<Result<Bitmap>()> frameGrabFrom(std::shared_ptr<CaptureSession> session, const QString& cameraName) {
    return [session = std::move(session), cameraName]() -> Result<Bitmap> {
        Result<Bitmap> frame = session->grabFrame();
        if (!frame) {
            return Failure{QStringLiteral("no picture came from %1 (%2)").arg(cameraName, frame.reason())};
        }
        return frame;
    };
}

} // namespace skyloupe
