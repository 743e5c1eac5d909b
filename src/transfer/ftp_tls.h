#pragma once

#include "core/certificate_fingerprint.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using SSL_SESSION = struct ssl_session_st;

namespace skyloupe {

// How an FTP connection is protected: the stored code of the FTPS setting.
enum class FtpTls : qint32 {
    None = 0,     // plain FTP
    Explicit = 1, // "AUTH TLS" on the control port, then TLS on the control and every data connection
    Implicit = 2, // TLS from the first byte, on port 990 unless the host names another
};

// What the check of a server's certificate found.
struct CertificateCheck {
    bool accepted = false;
    QString fingerprint; // of the server's own certificate; empty when it sent none
    QString problem;     // why it was refused (OpenSSL's words); empty when accepted
};

// The TLS client settings of one FTP connection: the system's trusted authorities (OpenSSL's
// default paths, which SSL_CERT_FILE and SSL_CERT_DIR may replace), TLS 1.2 or later.
class TlsContext final {
public:
    TlsContext();
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    bool isValid() const { return m_context != nullptr; }
    SSL_CTX* get() const { return m_context; }

private:
    SSL_CTX* m_context;
};

// TLS over one non-blocking socket, as a client. Nothing here waits: each step says what the socket
// must become ready for before it is tried again, and the caller waits for that.
class TlsStream final {
public:
    enum class Want { Done, Read, Write, Closed, Failed };
    struct Io {
        std::size_t bytes = 0; // moved by this step
        Want want = Want::Done;
    };

    // For `fd` (not owned) to the server named `host` (a name or an address, checked against the
    // certificate). `resume`, when given, is the session of the control connection to take up again.
    TlsStream(const TlsContext& context, int fd, const QString& host, SSL_SESSION* resume);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    bool isValid() const { return m_ssl != nullptr; }
    Want handshake();
    Io read(char* buffer, std::size_t size);
    Io write(const char* data, std::size_t size);
    // Sends the TLS close; Done once it went out.
    Want close();

    // The server's certificate against the trusted authorities and the host name, or, when
    // `trustedFingerprint` is set, against that fingerprint alone.
    CertificateCheck checkServer(const QString& trustedFingerprint) const;
    // The fingerprint of the server's certificate; empty without one.
    QString serverFingerprint() const;
    // Whether the handshake took up the session it was given.
    bool resumedSession() const;
    // The session to take up on the data connections (the caller owns one reference).
    SSL_SESSION* session() const;
    // Why the last step failed, in OpenSSL's words.
    const QString& failure() const { return m_failure; }

private:
    Want wantOf(int result);

    SSL* m_ssl = nullptr;
    QString m_failure;
};

// Releases a session that TlsStream::session gave.
struct SessionRelease {
    void operator()(SSL_SESSION* session) const;
};
using TlsSession = std::unique_ptr<SSL_SESSION, SessionRelease>;

} // namespace skyloupe
