/*
 * Wraps OpenSSL for the FTP client's TLS. TlsContext holds the shared client settings. Each
 * TlsStream is made from a context for one connected socket, then driven step by step through
 * handshake, read, write and close, and each step reports what the non-blocking socket must wait
 * for. After the handshake, checkServer decides whether the certificate is accepted, and session
 * hands out the control connection's session for the data connections to resume. Every step clears
 * OpenSSL's error queue first, so a failure names only its own errors.
 */
#include "transfer/ftp_tls.h"

#include <QStringList>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>

namespace skyloupe {

namespace {

// OpenSSL's words for the errors queued by the last step, oldest first; the queue is emptied.
QString takeErrors() {
    QStringList texts;
    // ERR_get_error returns 0 once the queue is empty; ERR_error_string_n cuts each text to fit
    // the buffer, null included.
    while (const unsigned long error = ERR_get_error()) {
        char text[256] = {};
        ERR_error_string_n(error, text, sizeof(text));
        texts << QString::fromLatin1(text);
    }
    return texts.join(QStringLiteral("; "));
}

bool isAddress(const QByteArray& host) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, host.constData(), bytes) == 1 || ::inet_pton(AF_INET6, host.constData(), bytes) == 1;
}

} // namespace

TlsContext::TlsContext() : m_context(SSL_CTX_new(TLS_client_method())) {
    if (!m_context) {
        return;
    }
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    // The chain and the host name are checked by every handshake; whether a failed check ends the
    // connection is decided afterwards (checkServer), so that a trusted fingerprint can stand in.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_default_verify_paths(m_context);
    // Partial writes let write report how much of a buffer went out; a moving buffer lets a write
    // that had to wait be retried from another address with the same data.
    SSL_CTX_set_mode(m_context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Setup may leave errors queued; they are dropped so that a stream's first takeErrors does not
    // report them.
    ERR_clear_error();
}

TlsContext::~TlsContext() {
    SSL_CTX_free(m_context);
}

void SessionRelease::operator()(SSL_SESSION* session) const {
    SSL_SESSION_free(session);
}

TlsStream::TlsStream(const TlsContext& context, int fd, const QString& host, SSL_SESSION* resume)
    : m_ssl(context.isValid() ? SSL_new(context.get()) : nullptr) {
    if (!m_ssl) {
        m_failure = takeErrors();
        return;
    }
    const QByteArray name = host.toUtf8();
    bool prepared = SSL_set_fd(m_ssl, fd) == 1;
    // An address is checked against the certificate's IP entries and goes without server name
    // indication; a name is checked as a host name and is also sent as the server name.
    if (isAddress(name)) {
        prepared = prepared && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.constData()) == 1;
    } else {
        prepared = prepared && SSL_set1_host(m_ssl, name.constData()) == 1 &&
                   SSL_set_tlsext_host_name(m_ssl, const_cast<char*>(name.constData())) == 1;
    }
    if (resume) {
        prepared = prepared && SSL_set_session(m_ssl, resume) == 1;
    }
    if (!prepared) {
        m_failure = takeErrors();
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return;
    }
    // Makes the stream a client, so the first handshake starts the TLS exchange.
    SSL_set_connect_state(m_ssl);
}

TlsStream::~TlsStream() {
    SSL_free(m_ssl);
}

TlsStream::Want TlsStream::wantOf(int result) {
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return Want::Read;
    case SSL_ERROR_WANT_WRITE:
        return Want::Write;
    // The server sent its TLS close: an orderly end, kept apart from Failed.
    case SSL_ERROR_ZERO_RETURN:
        return Want::Closed;
    default:
        m_failure = takeErrors();
        if (m_failure.isEmpty()) {
            // A failure with an empty error queue, such as a dropped socket, still gets a reason.
            m_failure = QStringLiteral("the connection was closed");
        }
        return Want::Failed;
    }
}

TlsStream::Want TlsStream::handshake() {
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    return result == 1 ? Want::Done : wantOf(result);
}

TlsStream::Io TlsStream::read(char* buffer, std::size_t size) {
    ERR_clear_error();
    std::size_t got = 0;
    const int result = SSL_read_ex(m_ssl, buffer, size, &got);
    return result == 1 ? Io{got, Want::Done} : Io{0, wantOf(result)};
}

TlsStream::Io TlsStream::write(const char* data, std::size_t size) {
    ERR_clear_error();
    std::size_t sent = 0;
    const int result = SSL_write_ex(m_ssl, data, size, &sent);
    return result == 1 ? Io{sent, Want::Done} : Io{0, wantOf(result)};
}

TlsStream::Want TlsStream::close() {
    ERR_clear_error();
    const int result = SSL_shutdown(m_ssl);
    // SSL_shutdown returns 0 once the close is sent but the server's close has not come back, and
    // 1 when both have; each counts as Done.
    return result >= 0 ? Want::Done : wantOf(result);
}

QString TlsStream::serverFingerprint() const {
    // The get0 call adds no reference, so the certificate is not freed here; i2d_X509 given a null
    // pointer allocates the DER bytes, which are freed after certificateFingerprint has read them.
    const X509* certificate = SSL_get0_peer_certificate(m_ssl);
    if (!certificate) {
        return {};
    }
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate, &der);
    if (size <= 0) {
        return {};
    }
    QString fingerprint = certificateFingerprint(QByteArray(reinterpret_cast<const char*>(der), size));
    OPENSSL_free(der);
    return fingerprint;
}

CertificateCheck TlsStream::checkServer(const QString& trustedFingerprint) const {
    CertificateCheck check;
    check.fingerprint = serverFingerprint();
    if (check.fingerprint.isEmpty()) {
        check.problem = QStringLiteral("the server sent no certificate");
        return check;
    }
    // A fingerprint made only of blanks counts as none. A set fingerprint replaces the chain and
    // host name check entirely, so a self-signed certificate passes when it matches.
    if (!trustedFingerprint.trimmed().isEmpty()) {
        check.accepted = normalisedFingerprint(trustedFingerprint) == check.fingerprint;
        if (!check.accepted) {
            check.problem = QStringLiteral("the certificate is not the one whose fingerprint is trusted");
        }
        return check;
    }
    // The handshake ran with SSL_VERIFY_NONE and so completed even when the check failed; that
    // check's result is read here.
    const long result = SSL_get_verify_result(m_ssl);
    check.accepted = result == X509_V_OK;
    if (!check.accepted) {
        check.problem = QString::fromLatin1(X509_verify_cert_error_string(result));
    }
    return check;
}

bool TlsStream::resumedSession() const {
    return SSL_session_reused(m_ssl) == 1;
}

SSL_SESSION* TlsStream::session() const {
    // get1 adds a reference, which the caller must drop, for instance by holding it in a
    // TlsSession.
    return SSL_get1_session(m_ssl);
}

} // namespace skyloupe
