// The reader of FTP replies and the PASV and EPSV reply parsers on any bytes a server could send. The first
// byte chooses the size of the pieces the rest comes in; the replies must not depend on it.
#include "transfer/ftp_reply.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace skyloupe;

std::vector<FtpReply> repliesOf(QByteArrayView bytes, qsizetype piece) {
    FtpReplyReader reader;
    std::vector<FtpReply> replies;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        reader.append(bytes.sliced(at, std::min(piece, bytes.size() - at)));
        while (std::optional<FtpReply> reply = reader.takeReply()) {
            replies.push_back(*reply);
        }
    }
    return replies;
}

[[noreturn]] void failWith(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const qsizetype piece = 1 + data[0] % 16;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const std::vector<FtpReply> whole = repliesOf(bytes, std::max<qsizetype>(bytes.size(), 1));
    if (repliesOf(bytes, piece) != whole) {
        failWith("the replies depend on the pieces the bytes came in");
    }
    for (const FtpReply& reply : whole) {
        // A reply's code is that of its last line, which begins with it.
        if (reply.code < 1 || reply.code > 999 ||
            !reply.lastLine.startsWith(QStringLiteral("%1").arg(reply.code, 3, 10, QLatin1Char('0')))) {
            failWith("a reply's code is not that of its last line");
        }
        passiveReplyPort(reply.lastLine);
        extendedPassiveReplyPort(reply.lastLine);
    }
    passiveReplyPort(QString::fromUtf8(bytes));
    extendedPassiveReplyPort(QString::fromUtf8(bytes));
    return 0;
}
