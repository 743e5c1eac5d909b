// The language-file reader on any file: every key the file seems to name is looked up, in the
// [language] section and in the section above it.
#include "core/languages.h"
#include "scratch_folder.h"

#include <QList>

#include <cstdio>
#include <cstdlib>

namespace {

void check(const QString& text, const QString& defaultValue, const char* lookup) {
    if (text == defaultValue) {
        return;
    }
    // The text is whole: no character is cut in two, and the cut leaves at most MaxValueLength.
    if (text.size() > skyloupe::LanguageFile::MaxValueLength || !QStringView(text).isValidUtf16()) {
        std::fprintf(stderr, "%s gave a text of %lld UTF-16 units%s\n", lookup, static_cast<long long>(text.size()),
                     QStringView(text).isValidUtf16() ? "" : " with a broken character");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static skyloupe::fuzz::ScratchFolder folder;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const skyloupe::LanguageFile language(folder.write(QStringLiteral("Fuzz.ini"), bytes));

    const QString defaultValue = QStringLiteral("\u0001not there");
    check(language.uiText(QStringLiteral("Run")), QString(), "GetText(Run)");
    QString section = QStringLiteral("language");
    int lookups = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
            section = text.mid(1, text.size() - 2);
        } else if (const qsizetype equals = text.indexOf(QLatin1Char('=')); equals >= 0 && lookups++ < 8) {
            const QString key = text.left(equals);
            check(language.uiText(key), QString(), "GetText");
            check(language.readValue(section, key, defaultValue), defaultValue, "ReadValue");
        }
    }
    return 0;
}
