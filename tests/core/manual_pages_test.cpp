/*
 * Checks the HTML manual in the source tree's help folder. Each language code read from the
 * shipped language files must have an index_<code>.html page in the source, and also at the path
 * manualPagePath gives once locateProgramFolders points at the built program's folder. Every page
 * must decode as UTF-8 without error and declare that charset. Every relative href or src inside a
 * tag must reach an existing file within help/, and, when it has a fragment, a name or id on that
 * page.
 */
#include "core/app_paths.h"
#include "core/languages.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

const QString ShippedHelpFolder = QStringLiteral(SKYLOUPE_SOURCE_DIR "/help");

// The code of every language file shipped in languages/.
QStringList shippedLanguageCodes() {
    const QDir folder(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages"));
    QStringList codes;
    // A file without a code key adds an empty entry, which the start-page test then reports.
    for (const QString& file : folder.entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name)) {
        codes << LanguageFile(folder.filePath(file)).uiText(QStringLiteral("code"));
    }
    return codes;
}

// Every page of the manual, with its path below help/.
QStringList manualPages() {
    QStringList pages;
    QDirIterator files(ShippedHelpFolder, {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        // Paths are made relative to help/ and then sorted, so failures name pages briefly and the
        // order does not depend on the file system.
        pages << QDir(ShippedHelpFolder).relativeFilePath(files.next());
    }
    pages.sort();
    return pages;
}

QString pageText(const QString& page) {
    return QString::fromUtf8(test::readFile(QDir(ShippedHelpFolder).filePath(page)));
}

// The values of the attributes `names` (a regular expression's alternatives) in the tags of `html`;
// text that only shows a tag (&lt;img ...&gt;) has none.
QStringList attributeValues(const QString& html, const QString& names) {
    static const QRegularExpression tag(QStringLiteral("<[A-Za-z][^>]*>"));
    // The tag pattern needs a letter after '<', so escaped text never reaches this pattern. An
    // attribute needs whitespace before its name, '=' with optional blanks, and a quoted value.
    // Group 1 is the opening quote, and the lazy group 2 stops at the same quote, so a single
    // quote inside a double-quoted value stays in it. Unquoted values are not collected, and names
    // is inserted unescaped as alternatives such as "href|src".
    const QRegularExpression attribute(QStringLiteral("\\s(?:%1)\\s*=\\s*([\"'])(.*?)\\1").arg(names),
                                       QRegularExpression::CaseInsensitiveOption);
    QStringList values;
    for (const QRegularExpressionMatch& tagMatch : tag.globalMatch(html)) {
        for (const QRegularExpressionMatch& match : attribute.globalMatch(tagMatch.captured())) {
            values << match.captured(2);
        }
    }
    return values;
}

TEST(ManualPages, EveryLanguageHasAStartPageInTheSourceAndBesideTheBuiltProgram) {
    const QStringList codes = shippedLanguageCodes();
    ASSERT_GE(codes.size(), 3);
    const test::IsolatedHome home;
    locateProgramFolders(QFileInfo(QStringLiteral(SKYLOUPE_PROGRAM)).absolutePath());
    for (const QString& code : codes) {
        EXPECT_FALSE(code.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(ShippedHelpFolder + QStringLiteral("/index_") + code + QStringLiteral(".html")))
            << code.toStdString();
        EXPECT_TRUE(QFileInfo::exists(manualPagePath(code))) << manualPagePath(code).toStdString();
    }
}

TEST(ManualPages, AreUtf8AndSaySo) {
    for (const QString& page : manualPages()) {
        const QByteArray bytes = test::readFile(QDir(ShippedHelpFolder).filePath(page));
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(bytes);
        EXPECT_FALSE(utf8.hasError()) << page.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("charset=utf-8"), Qt::CaseInsensitive)) << page.toStdString();
    }
}

// Links and pictures that stay in the manual must reach an existing file and, after "#", an anchor
// of that page; addresses with a scheme (web, mail) lead out of it and are not followed.
TEST(ManualPages, EveryLinkAndPictureWithinTheManualArrives) {
    const QStringList pages = manualPages();
    ASSERT_FALSE(pages.isEmpty());
    const QString anchorAttributes = QStringLiteral("name|id");
    int checked = 0;
    for (const QString& page : pages) {
        const QString html = pageText(page);
        for (const QString& target : attributeValues(html, QStringLiteral("href|src"))) {
            const QUrl url(target);
            if (!url.scheme().isEmpty()) {
                continue;
            }
            const QString where = page + QStringLiteral(": ") + target;
            // A fragment-only link has an empty path and points into its own page. Other paths are
            // resolved from the linking page's folder: "../img/a.png" from "en/page.html" becomes
            // "img/a.png". A path climbing above help/ keeps a leading "../" and fails the next
            // check.
            const QString linked =
                url.path().isEmpty() ? page : QDir::cleanPath(QFileInfo(page).path() + QLatin1Char('/') + url.path());
            EXPECT_FALSE(linked.startsWith(QStringLiteral("../"))) << where.toStdString();
            if (!QFileInfo(QDir(ShippedHelpFolder).filePath(linked)).isFile()) {
                ADD_FAILURE() << "no such file: " << where.toStdString();
                // Without the file there is no page to look for the anchor in, so the fragment
                // check is skipped for this link.
                continue;
            }
            if (url.hasFragment()) {
                // The fragment must equal a name or id value exactly; for a self-link, linked is
                // the page itself.
                EXPECT_TRUE(attributeValues(pageText(linked), anchorAttributes).contains(url.fragment()))
                    << where.toStdString();
            }
            ++checked;
        }
    }
    // Fails if the attribute pattern found nothing to check, which would otherwise let the test
    // pass without examining any link.
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace skyloupe
