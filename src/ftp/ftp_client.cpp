/*
 * Uploads one local file over FTP with plain POSIX sockets. login resolves the host, connects the
 * control socket, reads the greeting, logs in and tests whether REST works. storeFile then opens a
 * data connection (passive: to the control connection's peer at the port from PASV; active: a
 * listener announced by PORT), sends STOR, streams the file and reads the final reply. Every wait
 * polls in 200 ms slices so that abort()'s atomic flag is seen, and abort also shuts down the data
 * socket being streamed. finish stores each reply's code and last line, or an empty reply when a
 * read failed.
 */
#include "ftp/ftp_client.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe {

namespace {

// A blocked call looks at the abort flag this often.
constexpr int PollSliceMs = 200;

// Ignoring SIGPIPE for the whole process means a write to a socket the server has closed fails
// with an error instead of ending the program; call_once makes later clients skip the call.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Owns one descriptor, with -1 meaning none, and closes it when destroyed or reset unless
// release() has handed it out; copying is deleted so that no descriptor is closed twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // After this the caller owns the descriptor and must close it.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace

// Worked cases: "[::1]:2121" gives "::1" and "2121"; "[::1]" gives "::1" and defaultPort;
// "host:2121" gives "host" and "2121"; a bare "::1" fails both patterns, because the host part of
// withPort may hold no colon, so it is kept whole with defaultPort.
HostAndPort splitHostAndPort(const QString& text, const QString& defaultPort) {
    const QString trimmed = text.trimmed();
    static const QRegularExpression bracketed(QStringLiteral("^\\[([^\\]]+)\\](?::(\\d+))?$"));
    static const QRegularExpression withPort(QStringLiteral("^([^:]+):(\\d+)$"));
    if (const QRegularExpressionMatch match = bracketed.match(trimmed); match.hasMatch()) {
        return {match.captured(1), match.captured(2).isEmpty() ? defaultPort : match.captured(2)};
    }
    if (const QRegularExpressionMatch match = withPort.match(trimmed); match.hasMatch()) {
        return {match.captured(1), match.captured(2)};
    }
    return {trimmed, defaultPort};
}

TFTPSend::TFTPSend() {
    ignoreBrokenPipes();
}

TFTPSend::~TFTPSend() {
    closeControl();
}

// Nothing here clears the flag; command checks it first, so every later command fails at once.
void TFTPSend::abort() {
    m_aborted = true;
    // Waits notice the flag by themselves; a send in progress is woken here.
    if (const int data = m_activeData.load(); data >= 0) {
        ::shutdown(data, SHUT_RDWR);
    }
}

void TFTPSend::finish(const Reply& reply) {
    m_resultCode = reply.code;
    m_resultString = reply.lastLine;
}

// Buffered reply bytes are dropped as well, so a new connection never reads the end of an old
// reply.
void TFTPSend::closeControl() {
    if (m_control >= 0) {
        ::close(m_control);
        m_control = -1;
    }
    m_replies.clear();
}

namespace {

// Waits until `fd` is ready for `events`, in slices so that an abort is noticed. False on time-out,
// error or abort.
bool waitFor(int fd, short events, int timeoutMs, const std::atomic<bool>& aborted) {
    // A negative timeout waits with no limit. With 500 ms the slices are 200, 200 and 100, then
    // false. An EINTR slice still counts against the time left.
    int left = timeoutMs;
    while (!aborted) {
        const int slice = timeoutMs < 0 ? PollSliceMs : std::min(left, PollSliceMs);
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, slice);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (timeoutMs >= 0) {
            left -= slice;
            if (left <= 0) {
                return false;
            }
        }
    }
    return false;
}

} // namespace

// The connect is non-blocking only so that its wait can be sliced and aborted; returns a
// descriptor that the caller owns, or -1.
int TFTPSend::connectTo(const sockaddr* address, unsigned length) {
    FileDescriptor fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return -1;
    }
    if (::connect(fd.get(), address, length) != 0) {
        if (errno != EINPROGRESS) {
            return -1;
        }
        // The control connection may take as long as the system allows; a data connection Timeout.
        const int limit = m_control < 0 ? -1 : Timeout;
        if (!waitFor(fd.get(), POLLOUT, limit, m_aborted)) {
            return -1;
        }
        int error = 0;
        socklen_t size = sizeof(error);
        // Once the socket is writable, SO_ERROR holds the outcome of the non-blocking connect.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            return -1;
        }
    }
    // Blocking mode again: reads are guarded by waitFor, and sends on the data socket are limited
    // by SO_SNDTIMEO in streamFile.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // Commands and replies are short exchanges: no waiting for more bytes to fill a segment.
    const int noDelay = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    return fd.release();
}

// Timeout limits each wait for more bytes, not the whole reply. The loop stops without a reply
// when the connection is gone, the reader reports overlong, a wait fails or is aborted, or recv
// reports an error or end of stream.
TFTPSend::Reply TFTPSend::readReply() {
    while (true) {
        if (std::optional<Reply> reply = m_replies.takeReply()) {
            finish(*reply);
            return *reply;
        }
        if (m_control < 0 || m_replies.overlong() || !waitFor(m_control, POLLIN, Timeout, m_aborted)) {
            break;
        }
        char chunk[4096];
        const ssize_t got = ::recv(m_control, chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        m_replies.append(QByteArrayView(chunk, got));
    }
    // What came of a reply that was not completed belongs to no later one.
    m_replies.clear();
    finish({});
    return {};
}

// A send may take only part of the buffer, so this loops until all bytes are out. Any error other
// than EINTR, including the SO_SNDTIMEO expiry, returns false. MSG_NOSIGNAL keeps a closed peer
// from raising SIGPIPE.
bool TFTPSend::sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

TFTPSend::Reply TFTPSend::command(const QString& text) {
    if (m_control < 0 || m_aborted) {
        finish({});
        return {};
    }
    // Whatever the server said that nobody read belongs to no command of ours.
    m_replies.clear();
    // Non-blocking reads drain what is already waiting; the loop also ends at end of stream or on
    // an error.
    char chunk[4096];
    while (::recv(m_control, chunk, sizeof(chunk), MSG_DONTWAIT) > 0) {
    }
    // FTP commands end with CRLF.
    const QByteArray line = text.toUtf8() + "\r\n";
    if (!sendAll(m_control, line.constData(), static_cast<std::size_t>(line.size()))) {
        finish({});
        return {};
    }
    return readReply();
}

bool TFTPSend::login() {
    closeControl();
    m_canResume = false;
    finish({});
    const HostAndPort target = splitHostAndPort(TargetHost, TargetPort);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(target.host.toUtf8().constData(), target.port.toUtf8().constData(), &hints, &addresses) != 0) {
        return false;
    }
    // Tries the resolved addresses in order and stops at the first one that connects.
    for (const addrinfo* address = addresses; address && m_control < 0; address = address->ai_next) {
        m_control = connectTo(address->ai_addr, address->ai_addrlen);
    }
    ::freeaddrinfo(addresses);
    if (m_control < 0) {
        return false;
    }

    Reply reply = readReply();
    // A 1xx greeting is preliminary (the server is not ready yet); the real greeting follows it.
    while (reply.code / 100 == 1) {
        reply = readReply();
    }
    bool loggedIn = false;
    // USER alone may log in (2xx); a 3xx reply asks for PASS, and a further 3xx asks for ACCT,
    // which is sent with an empty account.
    if (reply.code / 100 == 2) {
        reply = command(QStringLiteral("USER ") + UserName);
        if (reply.code / 100 == 2) {
            loggedIn = true;
        } else if (reply.code / 100 == 3) {
            reply = command(QStringLiteral("PASS ") + Password);
            if (reply.code / 100 == 2) {
                loggedIn = true;
            } else if (reply.code / 100 == 3) {
                loggedIn = command(QStringLiteral("ACCT ")).code / 100 == 2;
            }
        }
    }
    if (!loggedIn) {
        closeControl();
        return false;
    }
    // The replies to these three settings are not checked.
    command(QStringLiteral("TYPE I"));
    command(QStringLiteral("STRU F"));
    command(QStringLiteral("MODE S"));
    // Resuming counts as supported only when both REST 0 and REST 1 get 350; if REST 0 fails, REST
    // 1 is never sent. The second REST 0 moves the marker back so the next transfer starts at byte
    // 0.
    if (command(QStringLiteral("REST 0")).code == 350 && command(QStringLiteral("REST 1")).code == 350) {
        command(QStringLiteral("REST 0"));
        m_canResume = true;
    }
    return true;
}

bool TFTPSend::changeWorkingDir(const QString& directory) {
    return command(QStringLiteral("CWD ") + directory).code / 100 == 2;
}

void TFTPSend::logout() {
    command(QStringLiteral("QUIT"));
    closeControl();
    m_canResume = false;
}

// Steps of a store that set up the data connection. Passive: returns the connected data socket.
// Active: returns -1 with `listener` listening. Returns -2 when the store fails here.
int TFTPSend::openDataConnection(int& listener) {
    if (PassiveMode) {
        const Reply reply = command(QStringLiteral("PASV"));
        if (reply.code / 100 != 2) {
            return -2;
        }
        // Only the port is taken from the reply; the data connection goes to the control
        // connection's peer.
        const std::optional<quint16> port = passiveReplyPort(reply.lastLine);
        sockaddr_storage peer{};
        socklen_t length = sizeof(peer);
        if (!port || ::getpeername(m_control, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            return -2;
        }
        // The data connection goes to the server this program is talking to, whatever address the
        // reply names: a reply must not be able to send it to another host.
        if (peer.ss_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(*port);
        } else {
            reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(*port);
        }
        const int data = connectTo(reinterpret_cast<sockaddr*>(&peer), length);
        return data >= 0 ? data : -2;
    }
    // Active mode works over IPv4 only: the listener binds the control connection's local address
    // with port 0, so the system picks a free port.
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (m_control < 0 || ::getsockname(m_control, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET) {
        return -2;
    }
    local.sin_port = 0;
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::listen(socket.get(), 1) != 0 || ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return -2;
    }
    const quint32 address = ntohl(local.sin_addr.s_addr);
    const quint16 port = ntohs(local.sin_port);
    const QString argument = QStringLiteral("%1,%2,%3,%4,%5,%6")
                                 .arg(address >> 24)
                                 .arg((address >> 16) & 0xFF)
                                 .arg((address >> 8) & 0xFF)
                                 .arg(address & 0xFF)
                                 .arg(port / 256)
                                 .arg(port % 256);
    if (command(QStringLiteral("PORT ") + argument).code / 100 != 2) {
        return -2;
    }
    // On success the caller owns the listener and must close it.
    listener = socket.release();
    return -1;
}

// The file goes out unchanged through one buffer of fixed size, whatever the file's size. (Plain
// reads and sends keep pace with a loopback server better than sendfile does.)
bool TFTPSend::streamFile(int fileFd, int dataFd) {
    // With Timeout 300000 the limit is {300 s, 0 µs}; with 1500 it is {1 s, 500000 µs}. A send
    // blocked longer than this fails.
    timeval limit{Timeout / 1000, static_cast<suseconds_t>(Timeout % 1000) * 1000};
    ::setsockopt(dataFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    // Publishing the socket lets abort() on another thread shut it down; the scope guard clears it
    // on every return path.
    m_activeData = dataFd;
    const auto done = qScopeGuard([this] { m_activeData = -1; });
    std::vector<char> buffer(std::size_t(256) * 1024);
    while (true) {
        if (m_aborted) {
            return false;
        }
        const ssize_t got = ::read(fileFd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        if (!sendAll(dataFd, buffer.data(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
    return true;
}

// The local file is checked before any command goes out: DirectFile must be set and the path must
// open as a regular file.
bool TFTPSend::storeFile(const QString& remoteName) {
    FileDescriptor file(::open(QFile::encodeName(DirectFileName).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!DirectFile || file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    int listenerFd = -1;
    // -2 means failure; in passive mode the data socket is already connected, while in active mode
    // only the listener exists until the server connects after STOR.
    const int opened = openDataConnection(listenerFd);
    if (opened == -2) {
        return false;
    }
    // Both descriptors are owned here, so each one is closed on every return.
    FileDescriptor data(opened);
    FileDescriptor listener(listenerFd);
    command(QStringLiteral("TYPE I"));
    // When resuming is possible, REST 0 makes the store start at byte 0; anything but a 3xx reply
    // ends the store.
    if (m_canResume && command(QStringLiteral("REST 0")).code / 100 != 3) {
        return false;
    }
    // The server must answer STOR with a 1xx before any data is sent.
    if (command(QStringLiteral("STOR ") + remoteName).code / 100 != 1) {
        return false;
    }
    // Active mode: the server connects only after STOR, and the wait for it is limited by Timeout.
    if (listener.get() >= 0) {
        if (!waitFor(listener.get(), POLLIN, Timeout, m_aborted)) {
            return false;
        }
        data.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (data.get() < 0) {
            return false;
        }
    }
    const bool sent = streamFile(file.get(), data.get());
    // In stream mode, closing the data connection marks the end of the file; the final reply is
    // read even when sending failed.
    data.reset();
    const Reply final = readReply();
    return sent && final.code / 100 == 2;
}

} // namespace skyloupe
