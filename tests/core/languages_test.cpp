/*
 * Tests LanguageFile, the reader of INI-style language files. The fixture writes a Test.ini into a
 * temporary folder and builds a LanguageFile on that path; its cases check how uiText and
 * readValue find keys, trim, unquote and cut values, and that the file is reread on each call. A
 * second group opens the real files in the source tree's languages folder. It checks that each
 * file defines every catalogue key, its own code and different Run and Stop texts. It also checks
 * that the folder holds exactly the listed files and that each covers every key of English.ini.
 */
#include "core/languages.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace skyloupe {
namespace {

class LanguageFileTest : public testing::Test {
protected:
    // Replaces any earlier Test.ini contents and returns a LanguageFile on that path. Because the
    // file is read at every call, a later fileWith changes what an earlier LanguageFile returns,
    // which ReadsTheFileAtEveryCall relies on.
    LanguageFile fileWith(const QByteArray& contents) {
        const QString path = dir.filePath(QStringLiteral("Test.ini"));
        test::writeFile(path, contents);
        return LanguageFile(path);
    }
    // Removed with its contents when the fixture is destroyed, so every test starts without a
    // Test.ini.
    QTemporaryDir dir;
};

// uiText looks only in the [language] section, so a missing file, a key only in [other] and a key
// absent from [language] all give a null QString. readValue takes any section and returns its
// default when the key is absent.
TEST_F(LanguageFileTest, MissingFileSectionOrKeyGiveEmptyText) {
    EXPECT_EQ(LanguageFile(dir.filePath(QStringLiteral("None.ini"))).uiText(QStringLiteral("Run")), QString());
    EXPECT_EQ(fileWith("[other]\nRun=Start\n").uiText(QStringLiteral("Run")), QString());
    const LanguageFile language = fileWith("[other]\nStop=Halt\n[language]\nRun=Start\n");
    EXPECT_EQ(language.uiText(QStringLiteral("Stop")), QString());
    EXPECT_EQ(language.readValue(QStringLiteral("language"), QStringLiteral("Stop"), QStringLiteral("dflt")),
              QStringLiteral("dflt"));
    EXPECT_EQ(language.readValue(QStringLiteral("other"), QStringLiteral("Stop"), QString()), QStringLiteral("Halt"));
}

TEST_F(LanguageFileTest, ReadsValuesAsTheIniReaderDoes) {
    // The expectations show several reading rules. Section and key names match without regard to
    // case or surrounding blanks. Blanks around a value are dropped, but surrounding quotes are
    // stripped with the inner trailing blank kept. A value runs from the first '=' to the line
    // end, so "a=b" survives. A ';' line defines nothing, an empty value reads as empty, and the
    // first Run wins over the later one.
    const LanguageFile language = fileWith("\xEF\xBB\xBF; comment\r\n"
                                           "[ Language ]\r\n"
                                           "  RUN  =  Uruchom  \r\n"
                                           "RefreshImage=\"Wysyłaj nowy obraz co \"\r\n"
                                           ";Stop=commented out\r\n"
                                           "Empty=\r\n"
                                           "Equals=a=b\r\n"
                                           "Run=second definition\r\n");
    EXPECT_EQ(language.uiText(QStringLiteral("Run")), QStringLiteral("Uruchom"));
    EXPECT_EQ(language.uiText(QStringLiteral("RefreshImage")), QStringLiteral("Wysyłaj nowy obraz co "));
    EXPECT_EQ(language.uiText(QStringLiteral("Stop")), QString());
    EXPECT_EQ(language.uiText(QStringLiteral("Empty")), QString());
    EXPECT_EQ(language.uiText(QStringLiteral("Equals")), QStringLiteral("a=b"));
}

TEST_F(LanguageFileTest, CutsLongValuesTo1023Characters) {
    // 1022 single-unit 'a's put 'ź' at the 1023rd UTF-16 unit. The cut keeps 1023 units, so the
    // text ends "aź" and 'b' is the first character dropped.
    const QByteArray value = QByteArray(1022, 'a') + "źb" + QByteArray(50, 'c');
    const QString text = fileWith("[language]\nLong=" + value + "\n").uiText(QStringLiteral("Long"));
    EXPECT_EQ(text.size(), 1023);
    EXPECT_TRUE(text.endsWith(QStringLiteral("aź")));
}

TEST_F(LanguageFileTest, TheCutKeepsCharactersOutsideTheBasicPlaneWhole) {
    // U+1F4F7 (camera) takes two UTF-16 units: at 1022 it no longer fits, at 1021 it just does.
    const QByteArray camera = "\xF0\x9F\x93\xB7";
    const struct {
        qsizetype before;
        qsizetype kept;
    } cases[] = {{1022, 1022}, {1021, 1023}};
    for (const auto& c : cases) {
        const QByteArray value = QByteArray(c.before, 'a') + camera + "bc";
        const QString text = fileWith("[language]\nLong=" + value + "\n").uiText(QStringLiteral("Long"));
        EXPECT_EQ(text.size(), c.kept) << c.before;
        // isValidUtf16 fails if the cut left half of a surrogate pair at the end.
        EXPECT_TRUE(text.isValidUtf16()) << c.before;
    }
}

TEST_F(LanguageFileTest, ReadsTheFileAtEveryCall) {
    const LanguageFile language = fileWith("[language]\nRun=Start\n");
    EXPECT_EQ(language.uiText(QStringLiteral("Run")), QStringLiteral("Start"));
    // Overwrites the same Test.ini; the LanguageFile built earlier must return the new text.
    fileWith("[language]\nRun=Go\n");
    EXPECT_EQ(language.uiText(QStringLiteral("Run")), QStringLiteral("Go"));
}

// Every key the program asks a language file for.
const char* const CatalogueKeys[] = {
    "Software", "Setting", "Exit", "Image", "SaveAs", "CopyToClipboard", "Source", "Format", "Properties", "Run",
    "DirectoryCams", "Search", "Browse", "Boards", "About", "Help", "Manual", "Open", "ShowImage", "SelectSource",
    "FTPUpload", "Preview", "Choose", "Cancel", "CompressionJPG", "Smoothing", "Progressive", "Effects", "Greyscale",
    "Negative", "Resize", "Width", "Height", "ChooseFromList", "Date", "Text", "Enabled", "Position", "Margin", "Color",
    "Size", "Font", "Save", "SettingSoftware", "DisplayImage", "ScaleImage", "Proportional", "Refresh", "AutoStart",
    "AutoFTP", "OnTop", "ChangeLang", "Server", "Host", "User", "Password", "Directory", "Passive", "AutoLogout",
    "FileName", "RefreshImage", "SaveToFile", "Second", "TestConnection", "Stop", "LastUpdate", "NextUpdate",
    "ERR_SaveImage", "Uploading", "SendFileOK", "ERR_SendFile", "ERR_SendFile1", "ConnectOK", "ConnectTest",
    "ConnectFailed", "Disconnect", "code",
    // Added to the designed catalogue:
    "ERR_SaveCopy", "PasswordInFile", "ERR_LineBreak", "ERR_TlsNotOffered", "ERR_TlsHandshake", "ERR_Certificate",
    "RenameUnsupported", "SafePublish", "Encryption", "TlsNone", "TlsExplicit", "TlsImplicit", "Fingerprint",
    "TrustCertificate", "ERR_Login", "ERR_Directory", "ERR_Unreachable", "ERR_NotConnected", "ERR_NoReply",
    "ERR_LocalFile", "ERR_DataConnection", "ERR_DataCertificate", "ERR_TransferCut", "ERR_Rename", "PasswordUnknown",
    "ERR_PasswordUnknown", "UploadFailedAt", "NextTry", "KeepTrying", "SaveImageTitle", "BitmapFiles", "ImageSaved",
    "ERR_ImageNotSaved", "SearchCameras", "SearchPhrase", "VideoFormat", "FormatLabel", "VideoSource", "PatternLabel",
    "OK", "ImageSettings", "PosBottomRight", "PosBottomLeft", "PosTopRight", "PosTopLeft", "PosCentre",
    "AskBeforeQuitting", "QuitWhileUploading", "TimelapseNeedsFolder", "SetUpServerHint"};

// Every language file shipped in languages/, with its code.
const std::pair<const char*, const char*> ShippedLanguages[] = {{"Deutsch", "de"}, {"English", "en"}, {"Polski", "pl"}};

class ShippedLanguageTest : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ShippedLanguageTest, DefinesEveryKeyAndTellsRunFromStop) {
    const auto [name, code] = GetParam();
    // SKYLOUPE_SOURCE_DIR is spliced in as a string literal, so the path reaches the source tree's
    // files, named by the language's name plus .ini.
    const LanguageFile language(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/%1.ini").arg(QString::fromUtf8(name)));
    for (const char* key : CatalogueKeys) {
        EXPECT_FALSE(language.uiText(QString::fromUtf8(key)).isEmpty()) << name << ": " << key;
    }
    // The code key must hold the short code paired with the file's name in ShippedLanguages.
    EXPECT_EQ(language.uiText(QStringLiteral("code")), QString::fromUtf8(code));
    // Both texts were already required to be non-empty above; this also requires them to differ.
    EXPECT_NE(language.uiText(QStringLiteral("Run")), language.uiText(QStringLiteral("Stop")));
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedLanguageTest, testing::ValuesIn(ShippedLanguages));

// The keys of the [language] section of a language file, in the file's order.
QStringList languageSectionKeys(const QString& path) {
    // Scans lines independently of LanguageFile. Each line is trimmed, and any line starting with
    // '[' decides whether the lines after it count. Only a line of exactly "[language]" turns
    // counting on, so here the section match is sensitive to case and inner blanks. A counted line
    // with '=' that does not start with ';' contributes its trimmed text before the first '='.
    QStringList keys;
    bool inSection = false;
    for (const QByteArray& rawLine : test::readFile(path).split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSection = line == QStringLiteral("[language]");
        } else if (inSection && line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char(';'))) {
            keys << line.section(QLatin1Char('='), 0, 0).trimmed();
        }
    }
    return keys;
}

// A new language needs no code, only a file: every file in the folder is in the table above, and each
// gives a text for every key of the English file, keys added after the designed catalogue included.
TEST(ShippedLanguage, EveryFileInTheFolderGivesEveryKeyOfTheEnglishFile) {
    const QDir folder(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages"));
    QStringList listed;
    for (const auto& [name, code] : ShippedLanguages) {
        listed << QString::fromUtf8(name) + QStringLiteral(".ini");
    }
    const QStringList files = folder.entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name);
    // Both lists are sorted by name, so ShippedLanguages must stay in name order. Any extra,
    // missing or differently spelled .ini file fails this check.
    EXPECT_EQ(files, listed);
    const QStringList englishKeys = languageSectionKeys(folder.filePath(QStringLiteral("English.ini")));
    // English must have at least as many keys as CatalogueKeys has entries. Any keys beyond those
    // are then required of every file in the loop below.
    ASSERT_GE(englishKeys.size(), std::ssize(CatalogueKeys));
    for (const QString& file : files) {
        const LanguageFile language(folder.filePath(file));
        for (const QString& key : englishKeys) {
            EXPECT_FALSE(language.uiText(key).isEmpty()) << file.toStdString() << ": " << key.toStdString();
        }
    }
}

TEST(ShippedLanguage, PolishUsesTheDesignedTexts) {
    const LanguageFile polish(QStringLiteral(SKYLOUPE_SOURCE_DIR "/languages/Polski.ini"));
    // Spot-checks exact Polish texts, including the trailing blank of RefreshImage.
    EXPECT_EQ(polish.uiText(QStringLiteral("CompressionJPG")), QStringLiteral("Kompresja JPG"));
    EXPECT_EQ(polish.uiText(QStringLiteral("RefreshImage")), QStringLiteral("Wysyłaj nowy obraz co "));
    EXPECT_EQ(polish.uiText(QStringLiteral("Run")), QStringLiteral("Uruchom"));
}

} // namespace
} // namespace skyloupe
