/*
 * Resolves a host and opens a non-blocking TCP connection to it that a deadline or an abort can
 * cut short. splitHostAndPort reads the host setting, addressesOf turns it into addresses, and
 * connectSocket connects to one of them. It waits in waitForSocket on both the socket and a wake
 * descriptor; a readable wake descriptor ends the poll, so the abort flag is checked again.
 */
#include "transfer/net_socket.h"

#include "core/unique_fd.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

namespace skyloupe {

HostAndPort splitHostAndPort(const QString& text, const QString& defaultPort) {
    const QString trimmed = text.trimmed();
    static const QRegularExpression bracketed(QStringLiteral("^\\[([^\\]]+)\\](?::(\\d+))?$"));
    static const QRegularExpression withPort(QStringLiteral("^([^:]+):(\\d+)$"));
    // "[::1]:2121" gives "::1" with "2121"; "[::1]" gives "::1" with the default port.
    if (const QRegularExpressionMatch match = bracketed.match(trimmed); match.hasMatch()) {
        return {match.captured(1), match.captured(2).isEmpty() ? defaultPort : match.captured(2)};
    }
    // The host part may hold no colon, so a bare IPv6 address such as "fe80::1" falls through and
    // is kept whole with the default port, as is "host:21x".
    if (const QRegularExpressionMatch match = withPort.match(trimmed); match.hasMatch()) {
        return {match.captured(1), match.captured(2)};
    }
    return {trimmed, defaultPort};
}

// IPv4 first: PASV and PORT, which every FTP server knows, carry only IPv4 addresses, so a server is
// reached over IPv6 only where it cannot be over IPv4.
std::vector<sockaddr_storage> addressesOf(const HostAndPort& target) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A name that cannot be resolved gives an empty list.
    if (::getaddrinfo(target.host.toUtf8().constData(), target.port.toUtf8().constData(), &hints, &found) != 0) {
        return {};
    }
    std::vector<sockaddr_storage> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
            sockaddr_storage address{};
            std::memcpy(&address, entry->ai_addr, std::min<std::size_t>(entry->ai_addrlen, sizeof(address)));
            addresses.push_back(address);
        }
    }
    ::freeaddrinfo(found);
    // The partition is stable, so each family keeps the resolver's order.
    std::stable_partition(addresses.begin(), addresses.end(),
                          [](const sockaddr_storage& address) { return address.ss_family == AF_INET; });
    return addresses;
}

const sockaddr* asSockaddr(const sockaddr_storage& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

socklen_t lengthOf(const sockaddr_storage& address) {
    // connect needs the exact length of the address's family, not the size of the storage.
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

int pollTimeout(const QDeadlineTimer& deadline) {
    const qint64 left = deadline.remainingTime();
    // A deadline that never expires gives -1, which poll takes as no time-out; longer waits are
    // capped at INT_MAX milliseconds.
    return left < 0 ? -1 : int(std::min<qint64>(left, INT_MAX));
}

bool waitForSocket(int fd, short events, const QDeadlineTimer& deadline, int wakeFd, const std::atomic<bool>& aborted) {
    while (!aborted) {
        pollfd entries[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(entries, 2, pollTimeout(deadline));
        // A signal that interrupts poll is not an error; the wait starts again.
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // Any event on the socket, errors and hang-ups included, returns true, and the caller
        // reads the real result, as connectSocket does with SO_ERROR. A readable wake descriptor
        // alone only loops back to the abort check.
        if (entries[0].revents != 0) {
            return true;
        }
        if (ready == 0 && deadline.hasExpired()) {
            return false;
        }
    }
    return false;
}

int connectSocket(const sockaddr_storage& address, const QDeadlineTimer& deadline, int wakeFd,
                  const std::atomic<bool>& aborted) {
    // UniqueFd closes the socket on each early return; release at the end hands it to the caller.
    UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return -1;
    }
    if (::connect(fd.get(), asSockaddr(address), lengthOf(address)) != 0) {
        // A non-blocking connect that cannot finish at once reports EINPROGRESS; any other error
        // fails here, with errno as connect left it.
        if (errno != EINPROGRESS) {
            return -1;
        }
        if (!waitForSocket(fd.get(), POLLOUT, deadline, wakeFd, aborted)) {
            // The caller tells an abort from a time-out by errno.
            errno = aborted ? ECANCELED : ETIMEDOUT;
            return -1;
        }
        int error = 0;
        socklen_t size = sizeof(error);
        // Once the socket is writable, SO_ERROR holds the outcome of the connect, such as
        // ECONNREFUSED.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            errno = error;
            return -1;
        }
    }
    // Commands and replies are short exchanges: no waiting for more bytes to fill a segment.
    const int noDelay = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    return fd.release();
}

} // namespace skyloupe
