#include "transfer/ftp_client.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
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
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe {

namespace {

// After a transfer that failed, the server's final reply is awaited this long at most. A server that
// dropped or refused the data says so at once; one that stopped reading may never answer again.
constexpr int LateReplyMs = 5000;

void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The address at the other end (getpeername) or at this end (getsockname) of a connected socket.
std::optional<sockaddr_storage> addressOf(int socket, int (*get)(int, sockaddr*, socklen_t*)) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (socket < 0 || get(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    return address;
}

void setPort(sockaddr_storage& address, quint16 port) {
    if (address.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    }
}

// The argument of PORT ("h1,h2,h3,h4,p1,p2") for a listening IPv4 address, of EPRT
// ("|2|address|port|") for an IPv6 one.
QString activeArgument(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof(text));
        return QStringLiteral("|2|%1|%2|").arg(QString::fromLatin1(text)).arg(ntohs(ipv6.sin6_port));
    }
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
    const quint32 host = ntohl(ipv4.sin_addr.s_addr);
    const quint16 port = ntohs(ipv4.sin_port);
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(host >> 24)
        .arg((host >> 16) & 0xFF)
        .arg((host >> 8) & 0xFF)
        .arg(host & 0xFF)
        .arg(port / 256)
        .arg(port % 256);
}

bool sameHost(const sockaddr_storage& one, const sockaddr_storage& other) {
    if (one.ss_family != other.ss_family) {
        return false;
    }
    if (one.ss_family == AF_INET6) {
        return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6&>(one).sin6_addr,
                                  &reinterpret_cast<const sockaddr_in6&>(other).sin6_addr);
    }
    return reinterpret_cast<const sockaddr_in&>(one).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(other).sin_addr.s_addr;
}

// Ends a data connection with a reset. An orderly close is how a server learns that the file is
// complete, so a transfer cut short must not end that way.
void resetConnection(UniqueFd& connection) {
    const linger now{1, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    connection.reset();
}

} // namespace

bool isSafeFtpArgument(const QString& text) {
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0); });
}

FtpClient::FtpClient() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    ignoreBrokenPipes();
}

FtpClient::~FtpClient() {
    closeControl();
}

void FtpClient::abort() {
    m_aborted = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof(one));
}

void FtpClient::finish(const Reply& reply) {
    m_replyCode = reply.code;
    m_replyText = reply.lastLine;
}

bool FtpClient::fail(Failure failure, const QString& detail) {
    if (m_failure == Failure::None) {
        m_failure = failure;
        m_failureDetail = detail;
    }
    return false;
}

void FtpClient::beginStep() {
    m_failure = Failure::None;
    m_failureDetail.clear();
}

void FtpClient::closeControl() {
    if (m_controlTls) {
        // The TLS close, if it can go out at once: the server needs it for nothing.
        m_controlTls->close();
        m_controlTls.reset();
    }
    m_control.reset();
    m_replies.clear();
}

bool FtpClient::isAlive() {
    if (!m_control.isOpen()) {
        return false;
    }
    char byte = 0;
    const ssize_t peeked = ::recv(m_control.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool isQuiet = peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    // Under TLS the server may send records of its own (session tickets), which are no goodbye.
    if (isQuiet || (peeked > 0 && m_controlTls)) {
        return true;
    }
    closeControl();
    return false;
}

bool FtpClient::waitForTls(int fd, TlsStream::Want want, const QDeadlineTimer& deadline) const {
    switch (want) {
    case TlsStream::Want::Read:
        return waitFor(fd, POLLIN, deadline);
    case TlsStream::Want::Write:
        return waitFor(fd, POLLOUT, deadline);
    default:
        return false;
    }
}

ssize_t FtpClient::receive(int fd, TlsStream* tls, char* buffer, std::size_t size, const QDeadlineTimer& deadline) {
    while (true) {
        if (tls) {
            // Bytes may wait inside the TLS layer while the socket has none: read before waiting.
            const TlsStream::Io io = tls->read(buffer, size);
            if (io.want == TlsStream::Want::Done) {
                return ssize_t(io.bytes);
            }
            if (io.want == TlsStream::Want::Closed) {
                return 0;
            }
            if (!waitForTls(fd, io.want, deadline)) {
                return -1;
            }
            continue;
        }
        if (!waitFor(fd, POLLIN, deadline)) {
            return -1;
        }
        const ssize_t got = ::recv(fd, buffer, size, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return got;
    }
}

// Whatever the server said that nobody read belongs to no command of ours.
void FtpClient::discardUnread() {
    m_replies.clear();
    char chunk[4096];
    if (m_controlTls) {
        while (m_controlTls->read(chunk, sizeof(chunk)).want == TlsStream::Want::Done) {
        }
        return;
    }
    while (::recv(m_control.get(), chunk, sizeof(chunk), MSG_DONTWAIT) > 0) {
    }
}

bool FtpClient::handshake(int fd, TlsStream& tls, const QDeadlineTimer& deadline) {
    if (!tls.isValid()) {
        return false;
    }
    while (true) {
        const TlsStream::Want want = tls.handshake();
        if (want == TlsStream::Want::Done) {
            return true;
        }
        if (!waitForTls(fd, want, deadline)) {
            return false;
        }
    }
}

void FtpClient::refuseTls(TlsRefusal refusal, const QString& problem) {
    m_tlsRefusal = refusal;
    m_tlsProblem = problem;
}

// Puts the control connection into TLS and checks the server's certificate.
bool FtpClient::startControlTls(const QDeadlineTimer& deadline) {
    m_tlsContext = std::make_unique<TlsContext>();
    m_controlTls = std::make_unique<TlsStream>(*m_tlsContext, m_control.get(),
                                               splitHostAndPort(targetHost, targetPort).host, nullptr);
    if (!handshake(m_control.get(), *m_controlTls, deadline)) {
        refuseTls(TlsRefusal::Handshake, m_controlTls->failure());
        return false;
    }
    const CertificateCheck check = m_controlTls->checkServer(trustedFingerprint);
    if (!check.accepted) {
        refuseTls(TlsRefusal::Certificate, check.problem);
        m_refusedFingerprint = check.fingerprint;
        return false;
    }
    m_serverFingerprint = check.fingerprint;
    return true;
}

// Waits until `fd` is ready for `events` (or has failed, which the next call on it tells). False at
// the deadline and after an abort.
bool FtpClient::waitFor(int fd, short events, const QDeadlineTimer& deadline) const {
    const ServerWaitWatch::Waiting waiting(waitWatch);
    return waitForSocket(fd, events, deadline, m_wake.get(), m_aborted);
}

int FtpClient::connectTo(const sockaddr_storage& address, const QDeadlineTimer& deadline) {
    const ServerWaitWatch::Waiting waiting(waitWatch);
    return connectSocket(address, deadline, m_wake.get(), m_aborted);
}

void FtpClient::setStep(ServerStep step) const {
    if (waitWatch) {
        waitWatch->setStep(step);
    }
}

FtpClient::Reply FtpClient::readReply(const QDeadlineTimer& deadline) {
    while (true) {
        if (std::optional<Reply> reply = m_replies.takeReply()) {
            finish(*reply);
            return *reply;
        }
        if (!m_control.isOpen() || m_replies.overlong()) {
            break;
        }
        char chunk[4096];
        const ssize_t got = receive(m_control.get(), m_controlTls.get(), chunk, sizeof(chunk), deadline);
        if (got <= 0) {
            break;
        }
        m_replies.append(QByteArrayView(chunk, got));
    }
    // A reply that did not come in time, or not whole, leaves the connection unusable: whatever
    // comes of it later would be taken for the answer to another command. It is given up at once,
    // so that no later command waits the whole time-out again on a dead connection.
    closeControl();
    finish({});
    fail(Failure::NoReply);
    return {};
}

// Sends all of `data` on the non-blocking socket `fd`; fails when no byte could go out for timeoutMs.
bool FtpClient::sendAll(int fd, TlsStream* tls, const char* data, std::size_t size) {
    while (tls && size > 0) {
        const TlsStream::Io io = tls->write(data, size);
        data += io.bytes;
        size -= io.bytes;
        if (io.want != TlsStream::Want::Done && !waitForTls(fd, io.want, QDeadlineTimer(timeoutMs))) {
            return false;
        }
    }
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        // Nothing went out: try again after a signal, or with the send buffer full once there is room.
        const bool again =
            sent < 0 && (errno == EINTR || (errno == EAGAIN && waitFor(fd, POLLOUT, QDeadlineTimer(timeoutMs))));
        if (!again) {
            return false;
        }
    }
    return true;
}

FtpClient::Reply FtpClient::command(const QString& text) {
    if (!m_control.isOpen() || m_aborted || !isSafeFtpArgument(text)) {
        finish({});
        fail(!m_control.isOpen() ? Failure::NotConnected : Failure::NoReply);
        return {};
    }
    discardUnread();
    const QByteArray line = text.toUtf8() + "\r\n";
    if (!sendAll(m_control.get(), m_controlTls.get(), line.constData(), static_cast<std::size_t>(line.size()))) {
        closeControl();
        finish({});
        fail(Failure::NoReply);
        return {};
    }
    return readReply(QDeadlineTimer(timeoutMs));
}

bool FtpClient::login() {
    beginStep();
    closeControl();
    m_canResume = false;
    m_tlsContext.reset();
    m_serverFingerprint.clear();
    m_refusedFingerprint.clear();
    refuseTls(TlsRefusal::None, {});
    finish({});
    setStep(ServerStep::Connect);
    const std::vector<sockaddr_storage> addresses = addressesOf(splitHostAndPort(targetHost, targetPort));
    QString unreachable = QStringLiteral("the host name is not known");
    for (const sockaddr_storage& server : addresses) {
        // The control connection may take as long as the system allows.
        m_control.reset(connectTo(server, QDeadlineTimer(QDeadlineTimer::Forever)));
        if (m_control.isOpen()) {
            break;
        }
        unreachable = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!m_control.isOpen()) {
        return fail(Failure::Unreachable, unreachable);
    }

    // The greeting, with any preliminary replies before it, is one reply as far as time goes.
    setStep(ServerStep::Greeting);
    const QDeadlineTimer greeting(timeoutMs);
    if (tlsMode == FtpTls::Implicit && !startControlTls(greeting)) {
        closeControl();
        return false;
    }
    Reply reply = readReply(greeting);
    while (reply.code / 100 == 1) {
        reply = readReply(greeting);
    }
    if (tlsMode == FtpTls::Explicit && reply.code / 100 == 2) {
        // Nothing but this command goes out before the connection is in TLS.
        reply = command(QStringLiteral("AUTH TLS"));
        if (reply.code / 100 != 2) {
            refuseTls(TlsRefusal::NotOffered, reply.lastLine);
            closeControl();
            return false;
        }
        if (!startControlTls(QDeadlineTimer(timeoutMs))) {
            closeControl();
            return false;
        }
    }
    bool loggedIn = false;
    setStep(ServerStep::LogIn);
    if (reply.code / 100 == 2) {
        reply = command(QStringLiteral("USER ") + userName);
        if (reply.code / 100 == 2) {
            loggedIn = true;
        } else if (reply.code / 100 == 3) {
            reply = command(QStringLiteral("PASS ") + password);
            if (reply.code / 100 == 2) {
                loggedIn = true;
            } else if (reply.code / 100 == 3) {
                loggedIn = command(QStringLiteral("ACCT ")).code / 100 == 2;
            }
        }
    }
    if (loggedIn && tlsMode != FtpTls::None) {
        // Every data connection in TLS too; a server that will not have that gets no data.
        reply = command(QStringLiteral("PBSZ 0"));
        if (reply.code / 100 == 2) {
            reply = command(QStringLiteral("PROT P"));
        }
        if (reply.code / 100 != 2) {
            refuseTls(TlsRefusal::NotOffered, reply.lastLine);
            loggedIn = false;
        }
    }
    if (!loggedIn) {
        if (reply.code / 100 == 4 || reply.code / 100 == 5) {
            fail(Failure::LoginRefused);
        }
        closeControl();
        return false;
    }
    command(QStringLiteral("TYPE I"));
    command(QStringLiteral("STRU F"));
    command(QStringLiteral("MODE S"));
    if (command(QStringLiteral("REST 0")).code == 350 && command(QStringLiteral("REST 1")).code == 350) {
        command(QStringLiteral("REST 0"));
        m_canResume = true;
    }
    return true;
}

bool FtpClient::changeWorkingDir(const QString& directory) {
    beginStep();
    setStep(ServerStep::Folder);
    return command(QStringLiteral("CWD ") + directory).code / 100 == 2;
}

void FtpClient::logout() {
    beginStep();
    setStep(ServerStep::LogOut);
    command(QStringLiteral("QUIT"));
    closeControl();
    m_canResume = false;
}

FtpClient::Renamed FtpClient::renameFile(const QString& from, const QString& to) {
    beginStep();
    setStep(ServerStep::Rename);
    if (command(QStringLiteral("RNFR ") + from).code != 350) {
        return Renamed::FromRefused;
    }
    return command(QStringLiteral("RNTO ") + to).code / 100 == 2 ? Renamed::Yes : Renamed::ToRefused;
}

bool FtpClient::deleteFile(const QString& name) {
    beginStep();
    setStep(ServerStep::Delete);
    return command(QStringLiteral("DELE ") + name).code / 100 == 2;
}

// Steps of a store that set up the data connection. Passive: returns the connected data socket.
// Active: returns -1 with `listener` listening. Returns -2 when the store fails here. A server
// reached over IPv4 gets PASV or PORT; one reached over IPv6, whose addresses those cannot carry,
// EPSV or EPRT (RFC 2428).
int FtpClient::openDataConnection(int& listener) {
    std::optional<sockaddr_storage> server = addressOf(m_control.get(), ::getpeername);
    if (!server) {
        finish({});
        fail(Failure::NotConnected);
        return -2;
    }
    const bool extended = server->ss_family == AF_INET6;
    if (passiveMode) {
        const Reply reply = command(extended ? QStringLiteral("EPSV") : QStringLiteral("PASV"));
        if (reply.code / 100 != 2) {
            return -2;
        }
        const std::optional<quint16> port =
            extended ? extendedPassiveReplyPort(reply.lastLine) : passiveReplyPort(reply.lastLine);
        if (!port) {
            return -2;
        }
        // The data connection goes to the server this program is talking to, whatever address the
        // reply names: a reply must not be able to send it to another host.
        setPort(*server, *port);
        const int data = connectTo(*server, QDeadlineTimer(timeoutMs));
        if (data < 0) {
            fail(Failure::DataConnection, QString::fromLocal8Bit(std::strerror(errno)));
            return -2;
        }
        return data;
    }
    std::optional<sockaddr_storage> local = addressOf(m_control.get(), ::getsockname);
    if (!local) {
        return -2;
    }
    setPort(*local, 0);
    UniqueFd socket(::socket(local->ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    socklen_t length = lengthOf(*local);
    if (socket.get() < 0 || ::bind(socket.get(), asSockaddr(*local), length) != 0 || ::listen(socket.get(), 1) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&*local), &length) != 0) {
        fail(Failure::DataConnection, QString::fromLocal8Bit(std::strerror(errno)));
        return -2;
    }
    const QString verb = extended ? QStringLiteral("EPRT ") : QStringLiteral("PORT ");
    if (command(verb + activeArgument(*local)).code / 100 != 2) {
        return -2;
    }
    listener = socket.release();
    return -1;
}

// The data connection of an active store, as the server opens it. Like the passive one, it must be
// the server's: a connection from any other host is closed and the wait goes on. -1 when none came
// within timeoutMs.
int FtpClient::acceptFromServer(int listener) {
    const std::optional<sockaddr_storage> server = addressOf(m_control.get(), ::getpeername);
    if (!server) {
        return -1;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (waitFor(listener, POLLIN, deadline)) {
        sockaddr_storage from{};
        socklen_t length = sizeof(from);
        UniqueFd data(::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (data.get() >= 0 && sameHost(from, *server)) {
            return data.release();
        }
        if (data.get() < 0 && errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
            return -1;
        }
    }
    return -1;
}

// The file goes out unchanged through one buffer of fixed size, whatever the file's size. (Plain
// reads and sends keep pace with a loopback server better than sendfile does.)
bool FtpClient::streamFile(int fileFd, int dataFd, TlsStream* tls) {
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
        if (!sendAll(dataFd, tls, buffer.data(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
    return true;
}

bool FtpClient::storeFile(const QString& remoteName) {
    beginStep();
    setStep(ServerStep::Transfer);
    UniqueFd file(::open(QFile::encodeName(directFileName).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!directFile || file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        return fail(Failure::LocalFile, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(Failure::LocalFile, QStringLiteral("not a regular file"));
    }
    int listenerFd = -1;
    const int opened = openDataConnection(listenerFd);
    if (opened == -2) {
        return false;
    }
    UniqueFd data(opened);
    UniqueFd listener(listenerFd);
    command(QStringLiteral("TYPE I"));
    if (m_canResume && command(QStringLiteral("REST 0")).code / 100 != 3) {
        return false;
    }
    if (command(QStringLiteral("STOR ") + remoteName).code / 100 != 1) {
        return false;
    }
    if (listener.get() >= 0) {
        data.reset(acceptFromServer(listener.get()));
        if (data.get() < 0) {
            return fail(Failure::DataConnection, QStringLiteral("the server did not connect"));
        }
    }
    // In TLS the data connection takes up the control connection's session again (servers require
    // that, so that no one else can slip in a connection of their own), and must come from the
    // same server.
    std::unique_ptr<TlsStream> tls;
    if (m_controlTls) {
        const TlsSession session(m_controlTls->session());
        tls = std::make_unique<TlsStream>(*m_tlsContext, data.get(), splitHostAndPort(targetHost, targetPort).host,
                                          session.get());
    }
    bool sent = true;
    if (tls && !handshake(data.get(), *tls, QDeadlineTimer(timeoutMs))) {
        sent = fail(Failure::DataTls, tls->failure());
    } else if (tls && tls->serverFingerprint() != m_serverFingerprint) {
        sent = fail(Failure::DataCertificate);
    } else if (!streamFile(file.get(), data.get(), tls.get()) || !closeDataCleanly(data.get(), tls.get())) {
        sent = fail(Failure::TransferCut);
    }
    if (!sent) {
        resetConnection(data);
        // A server with no word about it within a few seconds is left (see readReply).
        readReply(QDeadlineTimer(std::min(timeoutMs, LateReplyMs)));
        return false;
    }
    data.reset();
    return readReply(QDeadlineTimer(timeoutMs)).code / 100 == 2;
}

// The end of a data connection whose file went out whole, so that the server gets every byte. In TLS
// the close goes out first: it tells the server that the file is complete, where a bare end of the
// connection might be an attacker's. Then this side stops sending, and the connection stays open
// until the server has read everything and closed its side, or has given its final reply on the
// control connection: a socket closed with the server's late bytes (a TLS 1.3 session ticket) unread
// ends in a reset, which throws away whatever the server had not read yet.
bool FtpClient::closeDataCleanly(int dataFd, TlsStream* tls) {
    const QDeadlineTimer deadline(timeoutMs);
    if (tls) {
        TlsStream::Want want = tls->close();
        while (want != TlsStream::Want::Done) {
            if (!waitForTls(dataFd, want, deadline)) {
                return false;
            }
            want = tls->close();
        }
    }
    ::shutdown(dataFd, SHUT_WR);
    char chunk[4096];
    while (!m_aborted) {
        pollfd entries[3] = {{dataFd, POLLIN, 0}, {m_control.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        int ready = 0;
        {
            const ServerWaitWatch::Waiting waiting(waitWatch);
            ready = ::poll(entries, 3, pollTimeout(deadline));
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || entries[1].revents != 0) {
            return ready > 0; // the final reply is there (or the control connection failed); at the deadline: lost
        }
        if (entries[0].revents != 0) {
            // What the server sends now (session tickets, its own TLS close) is read and dropped.
            const ssize_t got = ::recv(dataFd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                return true; // the server has closed its side: it has read everything
            }
        }
    }
    return false;
}

} // namespace skyloupe
