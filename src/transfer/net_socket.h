#pragma once

// Reaching a server over TCP: where the host text points, its addresses, and a connect that a
// deadline or an abort ends. Shared by the FTP and the SFTP clients.

#include <QString>

#include <atomic>
#include <vector>

#include <sys/socket.h>

class QDeadlineTimer;

namespace skyloupe {

// Where the host text of the FTP settings points: "host", "host:port", "[IPv6 address]:port" or a
// bare IPv6 address. Without a port the port is `defaultPort`.
struct HostAndPort {
    QString host;
    QString port;
};
HostAndPort splitHostAndPort(const QString& text, const QString& defaultPort);

// The addresses `target` resolves to, the IPv4 ones first (see the FTP client for why).
std::vector<sockaddr_storage> addressesOf(const HostAndPort& target);

const sockaddr* asSockaddr(const sockaddr_storage& address);
socklen_t lengthOf(const sockaddr_storage& address);

// The time poll() may wait until `deadline`: -1 for ever.
int pollTimeout(const QDeadlineTimer& deadline);

// Waits until `fd` is ready for `events` (or has failed, which the next call on it tells). False at
// the deadline, and once `aborted` is set, which a write to `wakeFd` (an eventfd) announces.
bool waitForSocket(int fd, short events, const QDeadlineTimer& deadline, int wakeFd, const std::atomic<bool>& aborted);

// A non-blocking TCP socket connected to `address`, without delayed sends; -1 (errno says why) when
// that failed, did not happen by `deadline` or was aborted (see waitForSocket).
int connectSocket(const sockaddr_storage& address, const QDeadlineTimer& deadline, int wakeFd,
                  const std::atomic<bool>& aborted);

} // namespace skyloupe
