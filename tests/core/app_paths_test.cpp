#include "core/app_paths.h"
#include "core/program_state.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace skyloupe {
namespace {

// The folders of the program as the test found them, put back when it ends.
class SavedProgramFolders final {
public:
    ~SavedProgramFolders() {
        AppDir = m_appDir;
        DataDir = m_dataDir;
        StateDir = m_stateDir;
        TempFramePath = m_tempFramePath;
        TransferLogPath = m_transferLogPath;
    }

private:
    QString m_appDir = AppDir;
    QString m_dataDir = DataDir;
    QString m_stateDir = StateDir;
    QString m_tempFramePath = TempFramePath;
    QString m_transferLogPath = TransferLogPath;
};

TEST(ProgramFolders, ReadOnlyDataBesideTheProgramOrInstalledBelowShare) {
    const struct {
        const char* layout;
        std::vector<const char*> folders; // made below a fresh prefix; the program lives in prefix/bin
        const char* languages;
        const char* help;
    } cases[] = {
        {"from the build tree", {"bin/languages", "bin/help"}, "bin/languages", "bin/help"},
        {"installed",
         {"bin", "share/skyloupe-uploader/languages", "share/skyloupe-uploader/help"},
         "share/skyloupe-uploader/languages",
         "share/skyloupe-uploader/help"},
        {"beside the program before the installed copy",
         {"bin/languages", "bin/help", "share/skyloupe-uploader/languages", "share/skyloupe-uploader/help"},
         "bin/languages",
         "bin/help"},
        {"neither: beside the program", {"bin"}, "bin/languages", "bin/help"},
    };
    const SavedProgramFolders saved;
    const test::IsolatedHome home;
    for (const auto& c : cases) {
        const QTemporaryDir prefix;
        for (const char* folder : c.folders) {
            ASSERT_TRUE(QDir(prefix.path()).mkpath(QString::fromUtf8(folder))) << c.layout;
        }
        locateProgramFolders(prefix.filePath(QStringLiteral("bin")));
        EXPECT_EQ(languagesFolder(), prefix.filePath(QString::fromUtf8(c.languages))) << c.layout;
        EXPECT_EQ(helpFolder(), prefix.filePath(QString::fromUtf8(c.help))) << c.layout;
        EXPECT_EQ(manualPagePath(QStringLiteral("de")),
                  prefix.filePath(QString::fromUtf8(c.help) + QStringLiteral("/index_de.html")))
            << c.layout;
    }
}

TEST(ProgramFolders, AnInstalledProgramWritesIntoTheStateHomeEvenWhereItCouldWriteBesideItself) {
    const SavedProgramFolders saved;
    const test::IsolatedHome home;
    const QByteArray chosen = qgetenv("SKYLOUPE_STATE_DIR");
    qunsetenv("SKYLOUPE_STATE_DIR");
    const struct {
        const char* layout;
        std::vector<const char*> folders;
        bool besideTheProgram;
    } cases[] = {
        {"from the build tree", {"bin/languages"}, true},
        {"installed (as root into a writable bin)", {"bin", "share/skyloupe-uploader/languages"}, false},
    };
    for (const auto& c : cases) {
        const QTemporaryDir prefix;
        for (const char* folder : c.folders) {
            ASSERT_TRUE(QDir(prefix.path()).mkpath(QString::fromUtf8(folder))) << c.layout;
        }
        locateProgramFolders(prefix.filePath(QStringLiteral("bin")));
        EXPECT_EQ(StateDir, c.besideTheProgram ? prefix.filePath(QStringLiteral("bin"))
                                               : home.path() + QStringLiteral("/state/skyloupe-uploader"))
            << c.layout;
    }
    qputenv("SKYLOUPE_STATE_DIR", chosen);
}

TEST(ProgramFolders, ALanguageWithoutCodeNamesTheBareStartPage) {
    const SavedProgramFolders saved;
    const test::IsolatedHome home;
    locateProgramFolders(home.path());
    EXPECT_EQ(manualPagePath(QString()), home.path() + QStringLiteral("/help/index_.html"));
}

} // namespace
} // namespace skyloupe
