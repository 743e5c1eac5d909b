/*
 * Tests the FTP reply reader and the reply helpers on byte strings alone, without a network.
 * FtpReplyReader is fed with append and drained with takeReply, which gives one complete reply
 * (its code and last line) at a time, or nothing while a reply is unfinished. overlong reports
 * when a line or a reply has grown past its limit, and clear drops a reply begun. replyTextForLog
 * makes a reply fit for the log, and the two passive-reply parsers pull the data port out of PASV
 * and EPSV answers.
 */
#include "test_support.h"
#include "transfer/ftp_reply.h"

#include <gtest/gtest.h>

#include <vector>

namespace skyloupe {

// Lets googletest print a reply as its code and quoted last line when an expectation on replies
// fails.
void PrintTo(const FtpReply& reply, std::ostream* out) {
    *out << reply.code << " \"" << reply.lastLine.toStdString() << '"';
}

namespace {

// Takes replies until takeReply gives none, so every reply already complete in the reader is
// collected.
std::vector<FtpReply> repliesIn(FtpReplyReader& reader) {
    std::vector<FtpReply> replies;
    while (std::optional<FtpReply> reply = reader.takeReply()) {
        replies.push_back(*reply);
    }
    return replies;
}

// Every reply in `bytes` when they come in pieces of `piece` bytes.
std::vector<FtpReply> repliesOf(const QByteArray& bytes, qsizetype piece) {
    FtpReplyReader reader;
    std::vector<FtpReply> replies;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        // Each slice is piece bytes long except possibly the last: 11 bytes in pieces of 5 go in
        // as 5, 5 and 1.
        reader.append(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        // Replies are collected after each slice, so a reply must be given as soon as its closing
        // line is in, and given only once.
        for (const FtpReply& reply : repliesIn(reader)) {
            replies.push_back(reply);
        }
    }
    return replies;
}

TEST(FtpReplyReader, GathersEachReplyWhateverPiecesItComesIn) {
    const struct {
        const char* bytes;
        std::vector<FtpReply> replies;
    } cases[] = {
        {"220 Ready\r\n", {{220, QStringLiteral("220 Ready")}}},
        {"220 Ready\n", {{220, QStringLiteral("220 Ready")}}},
        {"220-Welcome\r\n220-to the server\r\n220 Ready\r\n", {{220, QStringLiteral("220 Ready")}}},
        // Inside a reply of several lines, only a line with the opening code and a blank closes it.
        {"211-Status\r\n 200 indented\r\n200 another code\r\n211x not a blank\r\n211 End\r\n",
         {{211, QStringLiteral("211 End")}}},
        {"220-Welcome\r\n220\r\n", {{220, QStringLiteral("220")}}},
        // Lines without a code before the first one with a code are read past.
        {"Hello\r\n2x0 almost\r\n230 Welcome\r\n", {{230, QStringLiteral("230 Welcome")}}},
        {"120 In a moment\r\n220-Welcome\r\n220 Ready\r\n350 a\r\n",
         {{120, QStringLiteral("120 In a moment")},
          {220, QStringLiteral("220 Ready")},
          {350, QStringLiteral("350 a")}}},
        // A reply whose last line has not come yet is not given.
        {"226 Transfer complete\r\n550-Failed\r\n550 end", {{226, QStringLiteral("226 Transfer complete")}}},
        {"331 Has\r in it\r\n", {{331, QStringLiteral("331 Has\r in it")}}},
    };
    for (const auto& c : cases) {
        const QByteArray bytes(c.bytes);
        // The whole string at once, then in pieces of one, two and five bytes, so that line ends
        // and codes are split at many places.
        for (qsizetype piece : {bytes.size(), qsizetype(1), qsizetype(2), qsizetype(5)}) {
            EXPECT_EQ(repliesOf(bytes, piece), c.replies) << c.bytes << " in pieces of " << piece;
        }
    }
}

TEST(FtpReplyReader, ClearingForgetsAReplyBegun) {
    FtpReplyReader reader;
    reader.append("220-Welcome\r\n221 not this one's end\r\n22");
    EXPECT_FALSE(reader.takeReply());
    // The leftover bytes and the open 220 reply are dropped, so the next reply is read from a
    // clean start.
    reader.clear();
    reader.append("230 Logged in\r\n");
    EXPECT_EQ(reader.takeReply(), (FtpReply{230, QStringLiteral("230 Logged in")}));
}

TEST(FtpReplyReader, ALineWithoutEndIsOverlongPastTheLimit) {
    FtpReplyReader reader;
    // Exactly MaxLineBytes bytes with no line end are still within the limit; one more byte
    // crosses it.
    reader.append(QByteArray(FtpReplyReader::MaxLineBytes, 'x'));
    EXPECT_FALSE(reader.overlong());
    reader.append("x");
    EXPECT_TRUE(reader.overlong());
    // Once the line ends, the long line, which has no code, is read past; after the next reply is
    // taken the flag is clear again.
    reader.append("\r\n200 Ok\r\n");
    EXPECT_EQ(reader.takeReply(), (FtpReply{200, QStringLiteral("200 Ok")}));
    EXPECT_FALSE(reader.overlong());
}

TEST(FtpReplyReader, AReplyOfTooManyLinesIsOverlong) {
    // Whether the lines come at once or in pieces.
    const auto replyOf = [](int lines) { return QByteArray("220-Welcome\r\n").repeated(lines - 1) + "220 Ready\r\n"; };
    const struct {
        int lines;
        bool taken;
    } cases[] = {{FtpReplyReader::MaxReplyLines, true}, {FtpReplyReader::MaxReplyLines + 1, false}};
    for (const auto& c : cases) {
        const QByteArray bytes = replyOf(c.lines);
        // Pieces of 13 bytes, the length of one continuation line with its CR LF, so each append
        // brings in one line.
        EXPECT_EQ(repliesOf(bytes, 13).size(), c.taken ? 1U : 0U) << c.lines << " lines in pieces";
        FtpReplyReader reader;
        reader.append(bytes);
        EXPECT_EQ(reader.takeReply().has_value(), c.taken) << c.lines << " lines at once";
        // overlong is set just when the reply was refused.
        EXPECT_EQ(reader.overlong(), !c.taken) << c.lines;
    }
}

TEST(ReplyTextForLog, ShowsControlCharactersAndCutsLongReplies) {
    const QString x200(200, QLatin1Char('x')); // the longest reply logged whole
    // Each control character is shown as this replacement character.
    const QChar shown = QChar::ReplacementCharacter;
    // U+2026, the ellipsis put in place of what is cut.
    const QString cut(QChar(0x2026));
    const struct {
        QString reply;
        QString logged;
    } cases[] = {
        {QStringLiteral("226 Transfer complete"), QStringLiteral("226 Transfer complete")},
        {QStringLiteral("226 Zażółć gęślą jaźń"), QStringLiteral("226 Zażółć gęślą jaźń")},
        {QStringLiteral("226 \x1b[2J\tdone\x7f\r"),
         QStringLiteral("226 ") + shown + QStringLiteral("[2J") + shown + QStringLiteral("done") + shown + shown},
        {QStringLiteral("226 ") + QChar(0x85) + QChar(0x9B) + QChar(0xA0),
         QStringLiteral("226 ") + shown + shown + QChar(0xA0)},
        {x200, x200},
        {x200 + QStringLiteral("y"), x200 + cut},
        // A character of two UTF-16 units across the cut is left out whole.
        {x200.left(199) + QStringLiteral("\U0001F600"), x200.left(199) + cut},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replyTextForLog(c.reply), c.logged) << c.reply.toStdString();
    }
}

TEST(PassiveReply, GivesTheDataPort) {
    // PASV names six numbers, the port's two last; EPSV the port alone between three delimiters and one.
    const auto pasv = &passiveReplyPort;
    // EPSV is refused with a sign, a letter, leading zeros, an empty port, filled address fields
    // or a missing delimiter or parenthesis; any delimiter character works, as the ! case shows.
    const auto epsv = &extendedPassiveReplyPort;
    const struct {
        // Both parsers share this signature, so one table can drive them.
        std::optional<quint16> (*parse)(const QString&);
        const char* line;
        std::optional<quint16> port;
    } cases[] = {
        {pasv, "227 Entering Passive Mode (127,0,0,1,4,1)", 1025},
        {pasv, "227 Entering Passive Mode 10,9,8,7,255,255", 65535},
        {pasv, "227 =( 10, 9, 8, 7, 200, 10 ).", 51210},
        {pasv, "227 Entering Passive Mode (127,0,0,1,0,0)", 0},
        {pasv, "227 Entering Passive Mode (127,0,0,1,4)", std::nullopt},
        {pasv, "227 Entering Passive Mode (127,0,0,1,4,1,2)", std::nullopt},
        {pasv, "227 Entering Passive Mode (127,0,0,1,4,256)", std::nullopt},
        {pasv, "227 Entering Passive Mode (127,0,0,1,-1,1)", std::nullopt},
        {pasv, "227 Entering Passive Mode (127,0,0,1,four,1)", std::nullopt},
        {pasv, "227 Entering Passive Mode", std::nullopt},
        {pasv, "227 Entering Passive Mode )127,0,0,1,4,1(", std::nullopt},
        {pasv, "", std::nullopt},
        {epsv, "229 Entering Extended Passive Mode (|||6446|)", 6446},
        {epsv, "229 Entering Extended Passive Mode (!!!1025!).", 1025},
        {epsv, "229 (|||65535|)", 65535},
        {epsv, "229 (|||1|)", 1},
        {epsv, "229 (|||0|)", std::nullopt},
        {epsv, "229 (|||65536|)", std::nullopt},
        {epsv, "229 (|||000006446|)", std::nullopt},
        {epsv, "229 (|||+6446|)", std::nullopt},
        {epsv, "229 (|||64a6|)", std::nullopt},
        {epsv, "229 (||||)", std::nullopt},
        {epsv, "229 (||6446|)", std::nullopt},
        {epsv, "229 (|2|::1|6446|)", std::nullopt},
        {epsv, "229 (|||6446)", std::nullopt},
        {epsv, "229 (|||6446|", std::nullopt},
        {epsv, "229 (   6446 )", std::nullopt},
        {epsv, "229 Entering Extended Passive Mode", std::nullopt},
        {epsv, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Lines are converted from UTF-8 to match the parsers' QString input.
        EXPECT_EQ(c.parse(QString::fromUtf8(c.line)), c.port) << c.line;
    }
}

} // namespace
} // namespace skyloupe
