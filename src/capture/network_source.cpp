#include "capture/network_source.h"

#include "core/certificate_fingerprint.h"

#include <QString>

#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// (Qt's "signals" keyword would rename a member of GIO's declarations.)
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace skyloupe {

bool isWholeJpeg(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && (data[size - 1] == '\r' || data[size - 1] == '\n' || data[size - 1] == ' ')) {
        --size;
    }
    return size >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

class CameraCertificateCheck {
public:
    explicit CameraCertificateCheck(QString trusted) : m_trusted(std::move(trusted)) {}

    // Whether the certificate `der` is trusted by fingerprint; set only when a fingerprint is.
    std::optional<bool> trustedByFingerprint(const QByteArray& der) {
        if (m_trusted.isEmpty()) {
            return std::nullopt;
        }
        const bool trusted = certificateFingerprint(der) == m_trusted;
        if (!trusted) {
            refuse(der);
        }
        return trusted;
    }
    // A new connection: what an earlier one refused no longer counts.
    void forget() {
        const std::lock_guard lock(m_mutex);
        m_refused.clear();
    }
    void refuse(const QByteArray& der) {
        const std::lock_guard lock(m_mutex);
        m_refused = certificateFingerprint(der);
    }
    QString refused() const {
        const std::lock_guard lock(m_mutex);
        return m_refused;
    }

private:
    const QString m_trusted;
    mutable std::mutex m_mutex;
    QString m_refused;
};

std::shared_ptr<CameraCertificateCheck> cameraCertificateCheck(const QString& trustedFingerprint) {
    return std::make_shared<CameraCertificateCheck>(normalisedFingerprint(trustedFingerprint));
}

QString refusedCertificate(const CameraCertificateCheck& check) {
    return check.refused();
}

void forgetRefusedCertificate(CameraCertificateCheck& check) {
    check.forget();
}

} // namespace skyloupe

// A TLS database that accepts a certificate by its trusted fingerprint, and otherwise asks the
// system's own database (the authorities and the host name), remembering what it refused.
// NOLINTBEGIN(bugprone-reserved-identifier, cppcoreguidelines-pro-type-cstyle-cast)
struct SkyloupeCertificateDatabase {
    GTlsDatabase parent_instance;
    std::shared_ptr<skyloupe::CameraCertificateCheck>* check;
};
struct SkyloupeCertificateDatabaseClass {
    GTlsDatabaseClass parent_class;
};

G_DEFINE_TYPE(SkyloupeCertificateDatabase, skyloupe_certificate_database, G_TYPE_TLS_DATABASE)

namespace {

QByteArray derOf(GTlsCertificate* certificate) {
    GByteArray* der = nullptr;
    g_object_get(certificate, "certificate", &der, nullptr);
    QByteArray bytes = der ? QByteArray(reinterpret_cast<const char*>(der->data), int(der->len)) : QByteArray();
    if (der) {
        g_byte_array_unref(der);
    }
    return bytes;
}

GTlsCertificateFlags verifyChain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                 GSocketConnectable* identity, GTlsInteraction* interaction,
                                 GTlsDatabaseVerifyFlags flags, GCancellable* cancellable, GError** error) {
    skyloupe::CameraCertificateCheck& check = **reinterpret_cast<SkyloupeCertificateDatabase*>(database)->check;
    const QByteArray der = derOf(chain);
    if (const std::optional<bool> trusted = check.trustedByFingerprint(der)) {
        return *trusted ? GTlsCertificateFlags(0) : G_TLS_CERTIFICATE_UNKNOWN_CA;
    }
    GTlsDatabase* system = g_tls_backend_get_default_database(g_tls_backend_get_default());
    if (!system) {
        check.refuse(der);
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    }
    const GTlsCertificateFlags found =
        g_tls_database_verify_chain(system, chain, purpose, identity, interaction, flags, cancellable, error);
    g_object_unref(system);
    if (found != 0) {
        check.refuse(der);
    }
    return found;
}

} // namespace

static void skyloupe_certificate_database_finalize(GObject* object) {
    delete reinterpret_cast<SkyloupeCertificateDatabase*>(object)->check;
    G_OBJECT_CLASS(skyloupe_certificate_database_parent_class)->finalize(object);
}

static void skyloupe_certificate_database_class_init(SkyloupeCertificateDatabaseClass* type) {
    G_OBJECT_CLASS(type)->finalize = skyloupe_certificate_database_finalize;
    G_TLS_DATABASE_CLASS(type)->verify_chain = verifyChain;
}

static void skyloupe_certificate_database_init(SkyloupeCertificateDatabase* database) {
    database->check = nullptr;
}
// NOLINTEND(bugprone-reserved-identifier, cppcoreguidelines-pro-type-cstyle-cast)

namespace skyloupe {

namespace {

QByteArray locationOf(const QUrl& address) {
    return address.adjusted(QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded).toUtf8();
}

} // namespace

GstPointer<GstElement> makeHttpSource(const QUrl& address, const NetworkAccess& access,
                                      const std::shared_ptr<CameraCertificateCheck>& check) {
    GstPointer<GstElement> source = makeElement("souphttpsrc");
    const QByteArray user = address.userName().toUtf8();
    const QByteArray password = access.password.toUtf8();
    g_object_set(source.get(), "location", locationOf(address).constData(), "timeout",
                 guint(NetworkAnswerTimeout.count()), "user-agent", "skyloupe-uploader", "automatic-redirect", TRUE,
                 "ssl-strict", TRUE, "retries", 1, nullptr);
    // Nothing of the requests, the log-in's headers among them, goes to GStreamer's debug log.
    gst_util_set_object_arg(G_OBJECT(source.get()), "http-log-level", "none");
    if (!user.isEmpty()) {
        // A camera that logs in is not followed elsewhere: the log-in would be answered to
        // whichever host, and over whichever scheme, the redirection names.
        g_object_set(source.get(), "user-id", user.constData(), "user-pw", password.constData(), "automatic-redirect",
                     FALSE, nullptr);
    }
    if (address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        auto* database =
            static_cast<SkyloupeCertificateDatabase*>(g_object_new(skyloupe_certificate_database_get_type(), nullptr));
        database->check = new std::shared_ptr<CameraCertificateCheck>(check);
        g_object_set(source.get(), "tls-database", database, nullptr);
        g_object_unref(database);
    }
    return source;
}

GstPointer<GstElement> makeRtspSource(const QUrl& address, const NetworkAccess& access) {
    GstPointer<GstElement> source = makeElement("rtspsrc");
    const QByteArray user = address.userName().toUtf8();
    const QByteArray password = access.password.toUtf8();
    constexpr guint64 microseconds = 1000000;
    // (UDP first: rtspsrc tries the transports in that order.)
    gst_util_set_object_arg(G_OBJECT(source.get()), "protocols", "udp+tcp");
    g_object_set(source.get(), "location", locationOf(address).constData(), "timeout", 2 * microseconds, "tcp-timeout",
                 guint64(NetworkAnswerTimeout.count()) * microseconds, "latency", 200u, nullptr);
    if (!user.isEmpty()) {
        g_object_set(source.get(), "user-id", user.constData(), "user-pw", password.constData(), nullptr);
    }
    return source;
}

// Every RtspConnections alive, and the hook that hands each new connection to the one for its camera.
struct RtspConnectionRegistry {
    static RtspConnectionRegistry& instance() {
        static RtspConnectionRegistry registry;
        return registry;
    }
    std::mutex mutex;
    std::vector<RtspConnections*> watches;
    quint64 lastSocket = 0;

    // The number of the socket that a weak reference reports gone.
    struct Gone {
        quint64 socket;
    };

    static void socketGone(gpointer data, GObject*) {
        const auto* gone = static_cast<Gone*>(data);
        RtspConnectionRegistry& registry = instance();
        {
            const std::lock_guard lock(registry.mutex);
            for (RtspConnections* watch : registry.watches) {
                std::erase_if(watch->m_sockets, [&](const std::pair<quint64, int>& socket) {
                    if (socket.first != gone->socket) {
                        return false;
                    }
                    ::close(socket.second);
                    return true;
                });
            }
        }
        delete gone;
    }

    // GSocketClient's "event": a connection made (to any host, by any element) is looked at once.
    static gboolean clientEvent(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
        if (count < 4 || g_value_get_enum(&values[1]) != G_SOCKET_CLIENT_CONNECTED) {
            return TRUE;
        }
        auto* connectable = static_cast<GSocketConnectable*>(g_value_get_object(&values[2]));
        auto* stream = static_cast<GIOStream*>(g_value_get_object(&values[3]));
        if (!G_IS_NETWORK_ADDRESS(connectable) || !G_IS_SOCKET_CONNECTION(stream)) {
            return TRUE;
        }
        const QString host = QString::fromUtf8(g_network_address_get_hostname(G_NETWORK_ADDRESS(connectable)));
        const int port = g_network_address_get_port(G_NETWORK_ADDRESS(connectable));
        GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
        RtspConnectionRegistry& registry = instance();
        const std::lock_guard lock(registry.mutex);
        quint64 number = 0;
        for (RtspConnections* watch : registry.watches) {
            if (watch->m_port != port || watch->m_host.compare(host, Qt::CaseInsensitive) != 0) {
                continue;
            }
            // (A duplicate of our own: shutting it down acts on the connection, and its number is
            // never another file's while we hold it.)
            const int duplicate = ::fcntl(g_socket_get_fd(socket), F_DUPFD_CLOEXEC, 0);
            if (duplicate < 0) {
                continue;
            }
            if (number == 0) {
                number = ++registry.lastSocket;
                g_object_weak_ref(G_OBJECT(socket), &socketGone, new Gone{number});
            }
            watch->m_sockets.emplace_back(number, duplicate);
        }
        return TRUE;
    }

    RtspConnectionRegistry() {
        g_type_class_unref(g_type_class_ref(G_TYPE_SOCKET_CLIENT));
        g_signal_add_emission_hook(g_signal_lookup("event", G_TYPE_SOCKET_CLIENT), 0, &clientEvent, nullptr, nullptr);
    }
};

RtspConnections::RtspConnections(const QUrl& address) : m_host(address.host()), m_port(address.port(554)) {
    RtspConnectionRegistry& registry = RtspConnectionRegistry::instance();
    const std::lock_guard lock(registry.mutex);
    registry.watches.push_back(this);
}

RtspConnections::~RtspConnections() {
    RtspConnectionRegistry& registry = RtspConnectionRegistry::instance();
    const std::lock_guard lock(registry.mutex);
    std::erase(registry.watches, this);
    for (const auto& socket : m_sockets) {
        ::close(socket.second);
    }
}

quint64 RtspConnections::bytesReceived() const {
    RtspConnectionRegistry& registry = RtspConnectionRegistry::instance();
    const std::lock_guard lock(registry.mutex);
    quint64 received = 0;
    for (const auto& socket : m_sockets) {
        tcp_info info{};
        socklen_t size = sizeof(info);
        if (::getsockopt(socket.second, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
            size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received)) {
            received += info.tcpi_bytes_received;
        }
    }
    return received;
}

void RtspConnections::cut() const {
    RtspConnectionRegistry& registry = RtspConnectionRegistry::instance();
    const std::lock_guard lock(registry.mutex);
    for (const auto& socket : m_sockets) {
        ::shutdown(socket.second, SHUT_RDWR);
    }
}

QString pictureTooLargeText() {
    return QStringLiteral("the camera sent more than %1 MiB without a whole picture, more than any picture it may "
                          "send")
        .arg(LargestCameraPicture >> 20);
}

QString redirectionTarget(GstMessage* message) {
    const GstStructure* headers = gst_message_get_structure(message);
    guint status = 0;
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT || !headers ||
        !gst_structure_has_name(headers, "http-headers") ||
        !gst_structure_get_uint(headers, "http-status-code", &status) || status < 300 || status >= 400) {
        return {};
    }
    GstStructure* response = nullptr;
    if (!gst_structure_get(headers, "response-headers", GST_TYPE_STRUCTURE, &response, nullptr) || !response) {
        return {};
    }
    QString location;
    for (const char* name : {"Location", "location"}) {
        if (const char* value = gst_structure_get_string(response, name); value && location.isEmpty()) {
            location = QString::fromUtf8(value);
        }
    }
    gst_structure_free(response);
    return location;
}

QString networkFailureText(GstMessage* message, const CameraCertificateCheck* check, const QString& redirectedTo) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    QString text;
    // souphttpsrc tells the answer's status and where a redirection pointed.
    const GstStructure* details = nullptr;
    gst_message_parse_error_details(message, &details);
    guint status = 0;
    const char* redirection = nullptr;
    if (details) {
        gst_structure_get_uint(details, "http-status-code", &status);
        redirection = gst_structure_get_string(details, "http-redirect-uri");
    }
    const QByteArray target = redirectedTo.isEmpty() && redirection && std::strcmp(redirection, "(NULL)") != 0
                                  ? QByteArray(redirection)
                                  : redirectedTo.toUtf8();
    if (status >= 300 && status < 400) {
        // (Only a camera that logs in is not followed: see makeHttpSource.)
        text = !target.isEmpty()
                   ? QStringLiteral("the camera redirected to %1, and a camera that logs in is not followed to another "
                                    "address: give that address instead")
                         .arg(QString::fromUtf8(target))
                   : QStringLiteral("the camera redirected to another address (%1), and a camera that logs in is not "
                                    "followed there")
                         .arg(QString::fromUtf8(error ? error->message : "redirection"));
    } else if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_SEEK) {
        // (souphttpsrc asks for the rest of an answer that ended early, which a camera does not give)
        text = QStringLiteral("the camera's answer ended before the whole picture came");
    } else if (check && !check->refused().isEmpty()) {
        text = QStringLiteral("the camera's certificate is not trusted (SHA-256 fingerprint %1)").arg(check->refused());
    } else if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED) {
        text = QStringLiteral("the camera refused the log-in (%1)").arg(QString::fromUtf8(error->message));
    } else if (error && error->domain == GST_STREAM_ERROR &&
               (error->code == GST_STREAM_ERROR_TYPE_NOT_FOUND || error->code == GST_STREAM_ERROR_WRONG_TYPE ||
                error->code == GST_STREAM_ERROR_DECODE)) {
        text = QStringLiteral("the camera sent something that is not a picture (%1)")
                   .arg(QString::fromUtf8(error->message));
    } else if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_FOUND) {
        // (no such host, or no such page)
        text = QStringLiteral("the camera cannot be found at this address (%1)").arg(QString::fromUtf8(error->message));
    } else if (error && error->domain == GST_RESOURCE_ERROR &&
               (error->code == GST_RESOURCE_ERROR_OPEN_READ || error->code == GST_RESOURCE_ERROR_OPEN_READ_WRITE)) {
        text = QStringLiteral("the camera does not answer (%1)").arg(QString::fromUtf8(error->message));
    } else if (error && error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_FAILED) {
        // (what souphttpsrc says when no connection could be made)
        text = QStringLiteral("the camera does not answer");
    } else {
        text = QStringLiteral("the camera answered: %1").arg(QString::fromUtf8(error ? error->message : "error"));
    }
    g_clear_error(&error);
    g_free(debug);
    return text;
}

namespace {

// Drops the appsink's buffered samples into `into`; false when they pass `limit` bytes.
bool takeSamples(GstAppSink* sink, QByteArray& into, qsizetype limit) {
    while (GstSample* sample = gst_app_sink_try_pull_sample(sink, 0)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            into.append(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        if (into.size() > limit) {
            return false;
        }
    }
    return into.size() <= limit;
}

} // namespace

Result<CameraAnswer> askCamera(const QUrl& address, const NetworkAccess& access,
                               const std::shared_ptr<CameraCertificateCheck>& check,
                               const std::atomic<bool>& cancelled) {
    using namespace std::chrono_literals;
    initialiseGStreamer();
    forgetRefusedCertificate(*check);
    const GstPointer<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("camera-answer"))));
    GstPointer<GstElement> source = makeHttpSource(address, access, check);
    GstPointer<GstElement> typefind = makeElement("typefind");
    GstPointer<GstElement> sink = makeElement("appsink");
    g_object_set(sink.get(), "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source.get(), typefind.get(), sink.get(), nullptr);
    gst_element_link_many(source.get(), typefind.get(), sink.get(), nullptr);
    auto* appSink = GST_APP_SINK(sink.get());
    const GstPointer<GstBus> bus(gst_element_get_bus(pipeline.get()));

    struct Stop {
        GstElement* pipeline;
        ~Stop() { gst_element_set_state(pipeline, GST_STATE_NULL); }
    } stop{pipeline.get()};
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

    CameraAnswer answer;
    QString redirectedTo;
    const auto deadline = std::chrono::steady_clock::now() + NetworkAnswerTimeout + 2s;
    bool typed = false;
    while (!cancelled) {
        // (Popping discards the messages of other types.)
        while (GstMessage* message =
                   gst_bus_pop_filtered(bus.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT))) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                QString text = networkFailureText(message, check.get(), redirectedTo);
                gst_message_unref(message);
                return Failure{text};
            }
            if (const QString target = redirectionTarget(message); !target.isEmpty()) {
                // (as an address of its own, without a password it may carry)
                redirectedTo =
                    address.adjusted(QUrl::RemoveUserInfo).resolved(QUrl(target)).toDisplayString(QUrl::RemovePassword);
            }
            gst_message_unref(message);
        }
        // The type is known before the first bytes pass, and looked at again once the answer ended.
        const bool ended = gst_app_sink_is_eos(appSink);
        if (!typed) {
            const GstPointer<GstPad> pad(gst_element_get_static_pad(typefind.get(), "src"));
            if (GstCaps* caps = gst_pad_get_current_caps(pad.get())) {
                const QString kind = QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
                gst_caps_unref(caps);
                typed = true;
                if (kind == QLatin1String("multipart/x-mixed-replace")) {
                    answer.isStream = true;
                    return answer;
                }
                if (kind != QLatin1String("image/jpeg")) {
                    return Failure{QStringLiteral("the camera sent something that is not a picture (%1)").arg(kind)};
                }
            } else if (ended) {
                return Failure{QStringLiteral("the camera sent an empty answer")};
            }
        }
        if (!takeSamples(appSink, answer.picture, LargestCameraPicture)) {
            return Failure{pictureTooLargeText()};
        }
        if (ended) {
            if (!isWholeJpeg(reinterpret_cast<const std::uint8_t*>(answer.picture.constData()),
                             std::size_t(answer.picture.size()))) {
                return Failure{QStringLiteral("the camera sent a picture cut short")};
            }
            return answer;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return Failure{QStringLiteral("the camera does not answer (no picture within %1 seconds)")
                               .arg(NetworkAnswerTimeout.count())};
        }
        if (GstSample* sample = gst_app_sink_try_pull_sample(appSink, 20 * GST_MSECOND)) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                answer.picture.append(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
    }
    return Failure{QStringLiteral("cancelled")};
}

} // namespace skyloupe
