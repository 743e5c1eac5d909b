#include "core/app_paths.h"

#include "core/program_state.h"

#include <QDir>
#include <QFileInfo>

namespace skyloupe {

namespace {

QString stateHome() {
    return xdgBaseFolder("XDG_STATE_HOME", QStringLiteral(".local/state")) + QStringLiteral("/skyloupe-uploader");
}

// The folder written files go to: $SKYLOUPE_STATE_DIR when it names an absolute path (tests point it
// into a temporary folder), else beside a program that is not installed when that folder is
// writable, else the state home.
QString findStateDir(const QString& programDir, bool installed) {
    const QString chosen = qEnvironmentVariable("SKYLOUPE_STATE_DIR");
    if (!chosen.isEmpty() && QDir::isAbsolutePath(chosen)) {
        return QDir::cleanPath(chosen);
    }
    // An installed program never writes beside itself, not even where it may (root and /usr/bin).
    return !installed && QFileInfo(programDir).isWritable() ? programDir : stateHome();
}

QString findDataDir(const QString& programDir) {
    QString installed = QDir::cleanPath(programDir + QStringLiteral("/../share/skyloupe-uploader"));
    if (!QFileInfo::exists(programDir + QStringLiteral("/languages")) &&
        QFileInfo::exists(installed + QStringLiteral("/languages"))) {
        return installed;
    }
    return programDir;
}

} // namespace

QString xdgBaseFolder(const char* variable, const QString& defaultBelowHome) {
    QString chosen = qEnvironmentVariable(variable);
    if (chosen.isEmpty() || QDir::isRelativePath(chosen)) {
        return QDir::homePath() + QLatin1Char('/') + defaultBelowHome;
    }
    return chosen;
}

void locateProgramFolders(const QString& programDir) {
    AppDir = QDir::cleanPath(programDir);
    DataDir = findDataDir(AppDir);
    StateDir = findStateDir(AppDir, DataDir != AppDir);
    QDir().mkpath(StateDir);
    TempFramePath = StateDir + QStringLiteral("/temp.bmp");
    TransferLogPath = StateDir + QStringLiteral("/logs.txt");
}

QString languagesFolder() {
    return DataDir + QStringLiteral("/languages");
}

QString languageFilePath(const QString& languageName) {
    // The language window lists "*.ini" whatever the case of the extension and shows each name
    // without it; the file is opened by its real name, so "Deutsch.INI" is found as "Deutsch".
    const QString folder = languagesFolder();
    QString exact = folder + QLatin1Char('/') + languageName + QStringLiteral(".ini");
    if (QFileInfo::exists(exact)) {
        return exact;
    }
    const QStringList candidates =
        QDir(folder).entryList({languageName + QStringLiteral(".ini")}, QDir::Files, QDir::Name);
    for (const QString& candidate : candidates) {
        if (candidate.chopped(4) == languageName) {
            return folder + QLatin1Char('/') + candidate;
        }
    }
    return exact;
}

QString helpFolder() {
    return DataDir + QStringLiteral("/help");
}

QString manualPagePath(const QString& languageCode) {
    return helpFolder() + QStringLiteral("/index_") + languageCode + QStringLiteral(".html");
}

} // namespace skyloupe
