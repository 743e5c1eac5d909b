#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace skyloupe {

// One reply of an FTP server as the client uses it: its code and its last line.
struct FtpReply {
    int code = 0;
    QString lastLine;
    bool operator==(const FtpReply&) const = default;
};

// Cuts what the control connection brings into whole replies. Lines end in "\r\n" or "\n". A reply
// of several lines opens with "ddd-" and ends at the first line that starts with "ddd " (or is just
// "ddd"); a first line without a code is read past the same way, up to the first line with one.
class FtpReplyReader final {
public:
    // A line longer than this is not an FTP reply.
    static constexpr qsizetype MaxLineBytes = 1 << 20;
    // Nor is a reply of more lines than this.
    static constexpr int MaxReplyLines = 1000;

    // Adds bytes as they came from the server.
    void append(QByteArrayView bytes);
    // The next complete reply, taken out of what was added; nothing while its last line is still
    // missing, nor once the reply is overlong.
    std::optional<FtpReply> takeReply();
    // True when more bytes will not make a reply of what was added: it holds no line end and is
    // longer than MaxLineBytes, or the reply begun has MaxReplyLines lines and has not ended.
    bool overlong() const { return m_buffer.size() > MaxLineBytes || m_lines >= MaxReplyLines; }
    // Forgets every byte added and any reply begun.
    void clear();

private:
    std::optional<QByteArray> takeLine();

    QByteArray m_buffer;
    bool m_inReply = false; // the first line of a reply of several lines was taken
    int m_code = 0;         // that first line's code (0: it had none)
    QByteArray m_opening;   // that first line's first three bytes
    int m_lines = 0;        // lines taken of that reply
};

// A reply's text as it may go into a log line and onto a terminal: each control character (below
// U+0020, U+007F, U+0080 to U+009F) replaced by U+FFFD, and anything past MaxLoggedReplyLength
// characters cut off and marked with "…".
QString replyTextForLog(const QString& text);
constexpr qsizetype MaxLoggedReplyLength = 200;

// The data port of a PASV (227) reply line: six numbers between parentheses, or after the line's
// last blank. Nothing when they cannot be read or a number is outside 0 to 255.
std::optional<quint16> passiveReplyPort(const QString& line);

// The data port of an EPSV (229) reply line: "(|||port|)", where any one printable character may
// stand for "|" (RFC 2428). Nothing when it cannot be read or the port is outside 1 to 65535.
std::optional<quint16> extendedPassiveReplyPort(const QString& line);

} // namespace skyloupe
