#include "fake_ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

namespace skyloupe::test {

namespace {

// Waits up to `timeoutMs` for input, giving up when `stopping` is set.
bool readable(int fd, int timeoutMs, const std::atomic<bool>& stopping) {
    for (int waited = 0; waited < timeoutMs && !stopping; waited += 50) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) {
            return true;
        }
    }
    return false;
}

// A socket listening on the loopback address of `family` at `port` (0: a free one, then set).
// -1 when the port is taken.
int listenOnLoopback(int family, quint16& port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_addr = in6addr_loopback;
        ipv6->sin6_port = htons(port);
        length = sizeof(*ipv6);
        const int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
    } else {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
        ipv4->sin_family = AF_INET;
        ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ipv4->sin_port = htons(port);
        length = sizeof(*ipv4);
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

int familyOf(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family;
}

// The data address of "PORT h1,h2,h3,h4,p1,p2" or "EPRT |2|IPv6 address|port|".
std::optional<sockaddr_storage> activeTargetOf(const QByteArray& verb, const QByteArray& argument) {
    sockaddr_storage target{};
    if (verb == "PORT") {
        const QList<QByteArray> numbers = argument.split(',');
        if (numbers.size() != 6) {
            return std::nullopt;
        }
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&target);
        ipv4->sin_family = AF_INET;
        ipv4->sin_addr.s_addr = htonl(quint32(numbers[0].toUInt() << 24 | numbers[1].toUInt() << 16 |
                                              numbers[2].toUInt() << 8 | numbers[3].toUInt()));
        ipv4->sin_port = htons(quint16(numbers[4].toUInt() * 256 + numbers[5].toUInt()));
        return target;
    }
    if (argument.isEmpty()) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = argument.mid(1).split(argument[0]);
    if (fields.size() < 3 || fields[0] != "2") {
        return std::nullopt;
    }
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&target);
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(quint16(fields[2].toUInt()));
    return ::inet_pton(AF_INET6, fields[1].constData(), &ipv6->sin6_addr) == 1 ? std::optional(target) : std::nullopt;
}

// A data connection to `target` from the local address `source` (any when empty); -1 when it fails.
int connectFrom(const QByteArray& source, const sockaddr_storage& target) {
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage local{};
    local.ss_family = target.ss_family;
    void* address = target.ss_family == AF_INET6
                        ? static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr)
                        : static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
    const socklen_t length = target.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const bool bound = source.isEmpty() || (::inet_pton(target.ss_family, source.constData(), address) == 1 &&
                                            ::bind(fd, reinterpret_cast<sockaddr*>(&local), length) == 0);
    if (fd < 0 || !bound || ::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

} // namespace

FakeFtpServer::FakeFtpServer(Family family) : m_family(family) {
    // Both: the IPv6 listener takes the IPv4 listener's port; another program may hold it there.
    for (int attempt = 0; attempt < 20 && m_listeners.isEmpty(); ++attempt) {
        m_port = 0;
        const int first = listenOnLoopback(family == Family::IPv6 ? AF_INET6 : AF_INET, m_port);
        const int second = family == Family::Both ? listenOnLoopback(AF_INET6, m_port) : -2;
        if (first >= 0 && second != -1) {
            m_listeners << first;
            if (second >= 0) {
                m_listeners << second;
            }
        } else if (first >= 0) {
            ::close(first);
        }
    }
    if (m_listeners.isEmpty()) {
        throw std::runtime_error("the fake FTP server cannot listen");
    }
    m_thread = std::thread([this] { serve(); });
}

FakeFtpServer::~FakeFtpServer() {
    m_stopping = true;
    m_thread.join();
    for (const int listener : std::as_const(m_listeners)) {
        ::close(listener);
    }
}

QString FakeFtpServer::hostText() const {
    switch (m_family) {
    case Family::IPv4:
        return QStringLiteral("127.0.0.1:%1").arg(m_port);
    case Family::IPv6:
        return QStringLiteral("[::1]:%1").arg(m_port);
    case Family::Both:
        break;
    }
    return QStringLiteral("localhost:%1").arg(m_port);
}

void FakeFtpServer::setGreeting(QList<QByteArray> lines, int pauseMs) {
    std::lock_guard lock(m_mutex);
    m_greeting = std::move(lines);
    m_greetingPauseMs = pauseMs;
}

void FakeFtpServer::setReplies(const QByteArray& verb, QList<QByteArray> replies) {
    std::lock_guard lock(m_mutex);
    m_replies[verb] = std::move(replies);
}

void FakeFtpServer::setFinalReply(const QByteArray& reply) {
    std::lock_guard lock(m_mutex);
    m_finalReply = reply;
}

void FakeFtpServer::setSilentOn(const QByteArray& verb) {
    std::lock_guard lock(m_mutex);
    m_silentVerb = verb;
}

void FakeFtpServer::setPassiveAddress(const QByteArray& commaAddress) {
    std::lock_guard lock(m_mutex);
    m_passiveAddress = commaAddress;
}

void FakeFtpServer::setPassiveWithoutParentheses(bool without) {
    std::lock_guard lock(m_mutex);
    m_passiveWithoutParentheses = without;
}

void FakeFtpServer::dropDataAfter(qint64 bytes) {
    std::lock_guard lock(m_mutex);
    m_dropAfter = bytes;
}

void FakeFtpServer::setCloseAfterStore(bool close) {
    std::lock_guard lock(m_mutex);
    m_closeAfterStore = close;
}

void FakeFtpServer::setActiveSources(QList<QByteArray> addresses) {
    std::lock_guard lock(m_mutex);
    m_activeSources = std::move(addresses);
}

void FakeFtpServer::stallAfter(qint64 bytes) {
    std::lock_guard lock(m_mutex);
    m_stallAfter = bytes;
}

bool FakeFtpServer::isStalled() const {
    std::lock_guard lock(m_mutex);
    return m_stalled;
}

FakeFtpServer::DataEnding FakeFtpServer::dataEnding() const {
    std::lock_guard lock(m_mutex);
    return m_dataEnding;
}

QStringList FakeFtpServer::commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

QByteArray FakeFtpServer::password() const {
    std::lock_guard lock(m_mutex);
    return m_password;
}

QByteArray FakeFtpServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void FakeFtpServer::record(const QString& command) {
    std::lock_guard lock(m_mutex);
    m_commands << command;
}

QByteArray FakeFtpServer::nextReply(const QByteArray& verb) {
    std::lock_guard lock(m_mutex);
    QList<QByteArray>& replies = m_replies[verb];
    if (replies.isEmpty()) {
        static const QMap<QByteArray, QByteArray> defaults = {
            {"USER", "331 Password required"},
            {"PASS", "230 Logged in"},
            {"ACCT", "230 Account ok"},
            {"TYPE", "200 Type set"},
            {"STRU", "200 Structure ok"},
            {"MODE", "200 Mode ok"},
            {"REST", "350 Restarting"},
            {"CWD", "250 Directory changed"},
            {"PORT", "200 PORT ok"},
            {"EPRT", "200 EPRT ok"},
            {"STOR", "150 Opening data connection"},
            {"RNFR", "350 Ready for the new name"},
            {"RNTO", "250 Renamed"},
            {"DELE", "250 Deleted"},
            {"QUIT", "221 Bye"},
        };
        return defaults.value(verb, "502 Command not implemented");
    }
    return replies.size() > 1 ? replies.takeFirst() : replies.first();
}

bool FakeFtpServer::sendLine(int fd, const QByteArray& reply) {
    const QByteArray bytes = reply + "\r\n";
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

void FakeFtpServer::serve() {
    while (!m_stopping) {
        pollfd entries[2]{};
        for (qsizetype i = 0; i < m_listeners.size(); ++i) {
            entries[i] = {m_listeners[i], POLLIN, 0};
        }
        if (::poll(entries, nfds_t(m_listeners.size()), 100) <= 0) {
            continue;
        }
        for (const pollfd& entry : entries) {
            if (entry.revents & POLLIN) {
                if (const int control = ::accept4(entry.fd, nullptr, nullptr, SOCK_CLOEXEC); control >= 0) {
                    serveConnection(control);
                    ::close(control);
                }
            }
        }
    }
}

void FakeFtpServer::waitForEndOrStir(int data, int control) {
    while (!m_stopping) {
        pollfd entries[2] = {{data, POLLRDHUP, 0}, {control, POLLIN | POLLRDHUP, 0}};
        if (::poll(entries, 2, 50) > 0) {
            return;
        }
    }
}

void FakeFtpServer::serveConnection(int control) {
    record(QStringLiteral("<connect>"));
    const int family = familyOf(control);
    QList<QByteArray> greeting;
    int pauseMs = 0;
    {
        std::lock_guard lock(m_mutex);
        greeting = m_greeting;
        pauseMs = m_greetingPauseMs;
    }
    for (qsizetype i = 0; i < greeting.size(); ++i) {
        if (i > 0 && pauseMs > 0 && readable(control, pauseMs, m_stopping)) {
            break; // the client spoke or left before the greeting was done
        }
        if (m_stopping || !sendLine(control, greeting[i])) {
            return;
        }
    }
    QByteArray buffer;
    int passiveListener = -1;
    std::optional<sockaddr_storage> activeTarget;
    auto closePassive = [&] {
        if (passiveListener >= 0) {
            ::close(passiveListener);
            passiveListener = -1;
        }
    };
    while (!m_stopping) {
        const qsizetype end = buffer.indexOf("\r\n");
        if (end < 0) {
            if (!readable(control, 30000, m_stopping)) {
                break;
            }
            char chunk[4096];
            const ssize_t got = ::recv(control, chunk, sizeof(chunk), 0);
            if (got <= 0) {
                break;
            }
            buffer.append(chunk, got);
            continue;
        }
        const QByteArray line = buffer.left(end);
        buffer.remove(0, end + 2);
        const QByteArray verb = line.split(' ').first().toUpper();
        if (verb == "PASS") {
            std::lock_guard lock(m_mutex);
            m_password = line.mid(5);
            m_commands << QStringLiteral("PASS ****");
        } else {
            record(QString::fromUtf8(line));
        }
        bool silent = false;
        {
            std::lock_guard lock(m_mutex);
            silent = verb == m_silentVerb;
        }
        if (silent) {
            continue;
        }
        if ((verb == "PASV" || verb == "PORT") && family == AF_INET6) {
            sendLine(control, "425 Use " + QByteArray(verb == "PASV" ? "EPSV" : "EPRT") + " on IPv6 connections");
            continue;
        }
        if (verb == "PASV" || verb == "EPSV") {
            closePassive();
            quint16 port = 0;
            passiveListener = listenOnLoopback(family, port);
            QByteArray address;
            bool bare = false;
            {
                std::lock_guard lock(m_mutex);
                address = m_passiveAddress;
                bare = m_passiveWithoutParentheses;
            }
            if (verb == "EPSV") {
                sendLine(control, "229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)");
                continue;
            }
            const QByteArray numbers =
                address + "," + QByteArray::number(port / 256) + "," + QByteArray::number(port % 256);
            sendLine(control,
                     bare ? "227 Entering Passive Mode " + numbers : "227 Entering Passive Mode (" + numbers + ")");
            continue;
        }
        if (verb == "PORT" || verb == "EPRT") {
            activeTarget = activeTargetOf(verb, line.mid(5));
        }
        const QByteArray reply = nextReply(verb);
        sendLine(control, reply);
        if (verb == "QUIT") {
            break;
        }
        if (verb != "STOR" || !reply.startsWith('1')) {
            continue;
        }
        QList<QByteArray> sources;
        qint64 dropAfter = -1;
        qint64 stallAfter = -1;
        {
            std::lock_guard lock(m_mutex);
            sources = m_activeSources;
            dropAfter = m_dropAfter;
            stallAfter = m_stallAfter;
            m_dataEnding = DataEnding::None;
        }
        QList<int> strangers; // active data connections from the sources before the last
        int data = -1;
        if (passiveListener >= 0 && readable(passiveListener, 5000, m_stopping)) {
            data = ::accept4(passiveListener, nullptr, nullptr, SOCK_CLOEXEC);
        } else if (activeTarget) {
            for (const QByteArray& source : std::as_const(sources)) {
                if (data >= 0) {
                    strangers << data;
                }
                data = connectFrom(source, *activeTarget);
            }
        }
        closePassive();
        activeTarget.reset();
        QByteArray received;
        bool dropped = false;
        bool stalled = false;
        DataEnding ending = DataEnding::None;
        while (data >= 0) {
            if (!stalled && stallAfter >= 0 && received.size() >= stallAfter) {
                stalled = true;
                {
                    std::lock_guard lock(m_mutex);
                    m_stalled = true;
                }
                waitForEndOrStir(data, control);
            }
            if (!readable(data, 10000, m_stopping)) {
                break;
            }
            char chunk[65536];
            const ssize_t got = ::recv(data, chunk, sizeof(chunk), 0);
            if (got <= 0) {
                ending = got == 0 ? DataEnding::Clean : DataEnding::Reset;
                break;
            }
            received.append(chunk, got);
            if (dropAfter >= 0 && received.size() >= dropAfter) {
                dropped = true;
                break;
            }
        }
        strangers << data;
        for (const int fd : std::as_const(strangers)) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        QByteArray finalReply;
        bool closeAfter = false;
        {
            std::lock_guard lock(m_mutex);
            m_received = received;
            m_dataEnding = ending;
            finalReply = dropped ? QByteArray("426 Connection closed; transfer aborted") : m_finalReply;
            closeAfter = m_closeAfterStore;
        }
        if (stalled) {
            continue; // a server that hung answers nothing about the store
        }
        sendLine(control, finalReply);
        if (closeAfter) {
            break;
        }
    }
    closePassive();
}

} // namespace skyloupe::test
