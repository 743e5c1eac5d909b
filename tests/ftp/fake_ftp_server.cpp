/*
 * Runs a scripted FTP server for tests: the constructor binds a loopback listener and starts
 * serve() on a background thread, which handles one control connection at a time in
 * serveConnection. Test-thread setters and getters share the script and the recorded results with
 * the serving thread under m_mutex. The destructor sets m_stopping, which every wait checks
 * between 50 ms polls. A STOR that gets a 1xx reply opens a passive or active data connection,
 * keeps its bytes in m_received and sends the final reply.
 */
#include "fake_ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace skyloupe::test {

namespace {

// Waits up to `timeoutMs` for input, giving up when `stopping` is set.
bool readable(int fd, int timeoutMs, const std::atomic<bool>& stopping) {
    // The timeout is counted in 50 ms poll slices rather than by clock, so 30000 means 600 slices.
    // Any poll event counts as readable, including a hang-up; the caller's recv then returns 0 and
    // it stops.
    for (int waited = 0; waited < timeoutMs && !stopping; waited += 50) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) {
            return true;
        }
    }
    return false;
}

// The zeroed sin_port asks the kernel for a free port, and getsockname reads it back into `port`.
// Any failing step throws, so a test fails at construction rather than later.
int listenOnLoopback(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the fake FTP server cannot listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

// The listener exists before the thread starts, so serve() never polls an unset descriptor.
FakeFtpServer::FakeFtpServer() {
    m_listener = listenOnLoopback(m_port);
    m_thread = std::thread([this] { serve(); });
}

// Stop, join, then close: the thread may still be polling m_listener until join returns.
FakeFtpServer::~FakeFtpServer() {
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
}

QString FakeFtpServer::hostText() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void FakeFtpServer::setGreeting(QList<QByteArray> lines) {
    std::lock_guard lock(m_mutex);
    m_greeting = std::move(lines);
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

// operator[] inserts an empty list for an unscripted verb, which then falls back to the defaults;
// for example, NOOP gets the 502 reply. A scripted list loses its head only while more than one
// reply remains, so its last reply repeats for every later occurrence.
QByteArray FakeFtpServer::nextReply(const QByteArray& verb) {
    std::lock_guard lock(m_mutex);
    QList<QByteArray>& replies = m_replies[verb];
    if (replies.isEmpty()) {
        static const QMap<QByteArray, QByteArray> defaults = {
            {"USER", "331 Password required"}, {"PASS", "230 Logged in"},  {"ACCT", "230 Account ok"},
            {"TYPE", "200 Type set"},          {"STRU", "200 Structure ok"}, {"MODE", "200 Mode ok"},
            {"REST", "350 Restarting"},        {"CWD", "250 Directory changed"}, {"PORT", "200 PORT ok"},
            {"STOR", "150 Opening data connection"}, {"QUIT", "221 Bye"},
        };
        return defaults.value(verb, "502 Command not implemented");
    }
    return replies.size() > 1 ? replies.takeFirst() : replies.first();
}

// Counts as sent only if the whole line went out in one call. MSG_NOSIGNAL turns a write to a
// closed client into an error instead of SIGPIPE.
bool FakeFtpServer::sendLine(int fd, const QByteArray& reply) {
    const QByteArray bytes = reply + "\r\n";
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// serveConnection returns before the next accept, which is what limits the server to one client at
// a time.
void FakeFtpServer::serve() {
    while (!m_stopping) {
        if (!readable(m_listener, 100, m_stopping)) {
            continue;
        }
        const int control = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (control >= 0) {
            serveConnection(control);
            ::close(control);
        }
    }
}

// The greeting is copied under the lock and sent outside it, so a slow socket never blocks the
// test's setters.
void FakeFtpServer::serveConnection(int control) {
    record(QStringLiteral("<connect>"));
    QList<QByteArray> greeting;
    {
        std::lock_guard lock(m_mutex);
        greeting = m_greeting;
    }
    for (const QByteArray& line : greeting) {
        sendLine(control, line);
    }
    QByteArray buffer;
    int passiveListener = -1;
    sockaddr_in activeTarget{};
    bool haveActiveTarget = false;
    auto closePassive = [&] {
        if (passiveListener >= 0) {
            ::close(passiveListener);
            passiveListener = -1;
        }
    };
    while (!m_stopping) {
        // Commands end at CR LF; a partial line waits for more bytes, and 30 s of silence or a
        // closed socket ends the connection.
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
        // mid(5) drops "PASS ", keeping the real password apart from the masked command log.
        if (verb == "PASS") {
            std::lock_guard lock(m_mutex);
            m_password = line.mid(5);
            m_commands << QStringLiteral("PASS ****");
        } else {
            record(QString::fromUtf8(line));
        }
        // A silent verb is still recorded but gets no reply, so the client has to time out on it.
        bool silent = false;
        {
            std::lock_guard lock(m_mutex);
            silent = verb == m_silentVerb;
        }
        if (silent) {
            continue;
        }
        // Each PASV replaces any earlier listener. The port is split into two bytes: 50000 gives
        // 195,80, because 195*256+80 = 50000.
        if (verb == "PASV") {
            closePassive();
            quint16 port = 0;
            passiveListener = listenOnLoopback(port);
            QByteArray address;
            bool bare = false;
            {
                std::lock_guard lock(m_mutex);
                address = m_passiveAddress;
                bare = m_passiveWithoutParentheses;
            }
            const QByteArray numbers =
                address + "," + QByteArray::number(port / 256) + "," + QByteArray::number(port % 256);
            sendLine(control, bare ? "227 Entering Passive Mode " + numbers
                                   : "227 Entering Passive Mode (" + numbers + ")");
            continue;
        }
        if (verb == "PORT") {
            const QList<QByteArray> numbers = line.mid(5).split(',');
            if (numbers.size() == 6) {
                activeTarget.sin_family = AF_INET;
                activeTarget.sin_addr.s_addr = htonl(quint32(numbers[0].toUInt() << 24 | numbers[1].toUInt() << 16 |
                                                             numbers[2].toUInt() << 8 | numbers[3].toUInt()));
                activeTarget.sin_port = htons(quint16(numbers[4].toUInt() * 256 + numbers[5].toUInt()));
                haveActiveTarget = true;
            }
        }
        const QByteArray reply = nextReply(verb);
        sendLine(control, reply);
        if (verb == "QUIT") {
            break;
        }
        // Only a STOR whose reply is preliminary (1xx) goes on to a transfer; a 550, for instance,
        // ends the exchange there.
        if (verb != "STOR" || !reply.startsWith('1')) {
            continue;
        }
        int data = -1;
        // Passive mode wins if its listener gets a client within 5 s; otherwise an active target
        // is tried. With neither, data stays -1, nothing is read, and the final reply is still
        // sent.
        if (passiveListener >= 0 && readable(passiveListener, 5000, m_stopping)) {
            data = ::accept4(passiveListener, nullptr, nullptr, SOCK_CLOEXEC);
        } else if (haveActiveTarget) {
            data = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(data, reinterpret_cast<sockaddr*>(&activeTarget), sizeof(activeTarget)) != 0) {
                ::close(data);
                data = -1;
            }
        }
        // A data channel serves one store; the next store needs a new PASV or PORT.
        closePassive();
        haveActiveTarget = false;
        QByteArray received;
        qint64 dropAfter = -1;
        {
            std::lock_guard lock(m_mutex);
            dropAfter = m_dropAfter;
        }
        bool dropped = false;
        // Reading ends when the client closes, after 10 s without bytes, or at the drop limit. A
        // 64 KiB chunk can overshoot the limit: with dropDataAfter(1000), the first recv may
        // already hold more than 1000 bytes.
        while (data >= 0 && readable(data, 10000, m_stopping)) {
            char chunk[65536];
            const ssize_t got = ::recv(data, chunk, sizeof(chunk), 0);
            if (got <= 0) {
                break;
            }
            received.append(chunk, got);
            if (dropAfter >= 0 && received.size() >= dropAfter) {
                dropped = true;
                break;
            }
        }
        if (data >= 0) {
            ::close(data);
        }
        QByteArray finalReply;
        bool closeAfter = false;
        {
            std::lock_guard lock(m_mutex);
            m_received = received;
            // m_received is overwritten on every store, even with nothing received.
            finalReply = dropped ? QByteArray("426 Connection closed; transfer aborted") : m_finalReply;
            closeAfter = m_closeAfterStore;
        }
        sendLine(control, finalReply);
        // Leaving here makes serve() accept the next connection, which logs a fresh "<connect>".
        if (closeAfter) {
            break;
        }
    }
    closePassive();
}

} // namespace skyloupe::test
