/*
 * Turns the bytes of an FTP control connection into replies and reads the text and numbers of
 * single reply lines. FtpReplyReader keeps a buffer and the state of a reply of several lines
 * between calls, so append can take the bytes in any split and takeReply can be called until it
 * gives nothing; clear resets both. replyTextForLog makes any reply text printable, and the two
 * port readers take the data port from PASV and EPSV reply lines.
 */
#include "transfer/ftp_reply.h"

#include <QStringList>

#include <algorithm>

namespace skyloupe {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The code of a reply line that starts with three digits, else 0.
int codeOf(const QByteArray& line) {
    // Only the first three bytes count: "226 Transfer complete" gives 226, while "22 x" or "Hello"
    // gives 0.
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) {
        return 0;
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

void FtpReplyReader::append(QByteArrayView bytes) {
    m_buffer.append(bytes);
}

void FtpReplyReader::clear() {
    m_buffer.clear();
    m_inReply = false;
    m_code = 0;
    m_opening.clear();
    m_lines = 0;
}

// A line is taken only once its "\n" has arrived, and a "\r" just before it is dropped, so "220
// ok\r\n" and "220 ok\n" give the same line.
std::optional<QByteArray> FtpReplyReader::takeLine() {
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0) {
        return std::nullopt;
    }
    QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

std::optional<FtpReply> FtpReplyReader::takeReply() {
    // Lines are taken until a reply closes, the buffer holds no whole line, or the reply begun
    // reaches MaxReplyLines (which overlong then reports); the state kept in members lets a later
    // call carry on in the middle of a reply.
    while (m_lines < MaxReplyLines) {
        const std::optional<QByteArray> line = takeLine();
        if (!line) {
            break;
        }
        const int code = codeOf(*line);
        if (!m_inReply) {
            // A coded line without "-" after its code is a whole reply by itself, such as "200
            // OK"; "230-Welcome", or a line without a code, opens a reply of several lines.
            if (code != 0 && !(line->size() > 3 && line->at(3) == '-')) {
                return FtpReply{code, QString::fromUtf8(*line)};
            }
            m_inReply = true;
            m_code = code;
            m_opening = line->left(3);
            m_lines = 1;
            continue;
        }
        ++m_lines;
        // With an opening code the closing line must repeat it, so "230 x" ends a reply opened by
        // "230-Welcome" but "150 x" inside it does not.
        const bool closes =
            code != 0 && (line->size() == 3 || line->at(3) == ' ') && (m_code == 0 || line->startsWith(m_opening));
        if (closes) {
            m_inReply = false;
            m_code = 0;
            m_opening.clear();
            m_lines = 0;
            return FtpReply{code, QString::fromUtf8(*line)};
        }
    }
    return std::nullopt;
}

QString replyTextForLog(const QString& text) {
    qsizetype length = std::min(text.size(), MaxLoggedReplyLength);
    // With 250 characters, 200 are kept plus "…"; where the 200th is the first half of a surrogate
    // pair, only 199 are kept.
    if (length < text.size() && text[length - 1].isHighSurrogate()) {
        --length; // not half a character
    }
    QString printable = text.left(length);
    for (QChar& c : printable) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F)) {
            c = QChar::ReplacementCharacter;
        }
    }
    return length < text.size() ? printable + QChar(0x2026) : printable;
}

std::optional<quint16> passiveReplyPort(const QString& line) {
    QString numbers;
    const qsizetype open = line.indexOf(QLatin1Char('('));
    const qsizetype close = line.indexOf(QLatin1Char(')'), open + 1);
    if (open >= 0 && close > open) {
        numbers = line.mid(open + 1, close - open - 1);
    } else {
        numbers = line.mid(line.lastIndexOf(QLatin1Char(' ')) + 1);
    }
    const QStringList parts = numbers.split(QLatin1Char(','));
    if (parts.size() != 6) {
        return std::nullopt;
    }
    int values[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || values[i] < 0 || values[i] > 255) {
            return std::nullopt;
        }
    }
    // "227 Entering Passive Mode (192,168,1,2,19,137)" gives 19 * 256 + 137 = 5001; the first four
    // numbers, the address, are checked for range but not returned.
    return static_cast<quint16>(values[4] * 256 + values[5]);
}

std::optional<quint16> extendedPassiveReplyPort(const QString& line) {
    const qsizetype open = line.indexOf(QLatin1Char('('));
    // "(|||1|)" is the shortest form, seven characters counted from the parenthesis.
    if (open < 0 || line.size() < open + 7) {
        return std::nullopt;
    }
    const QChar delimiter = line[open + 1];
    if (delimiter.unicode() < 33 || delimiter.unicode() > 126 || line[open + 2] != delimiter ||
        line[open + 3] != delimiter) {
        return std::nullopt;
    }
    const qsizetype end = line.indexOf(delimiter, open + 4);
    if (end < 0 || end + 1 >= line.size() || line[end + 1] != QLatin1Char(')')) {
        return std::nullopt;
    }
    const QStringView digits = QStringView(line).sliced(open + 4, end - open - 4);
    const auto isAsciiDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    // At most five digits keeps toUInt within range before the 1 to 65535 check.
    if (digits.isEmpty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), isAsciiDigit)) {
        return std::nullopt;
    }
    const uint port = digits.toUInt();
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<quint16>(port);
}

} // namespace skyloupe
