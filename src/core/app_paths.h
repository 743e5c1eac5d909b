#pragma once

#include <QString>

namespace skyloupe {

// Fixes AppDir, DataDir, StateDir, the two frame file paths and the transfer log path for a program file
// in `programDir`. Read-only data is found beside the program, or in ../share/skyloupe-uploader when
// installed. Written files go to $SKYLOUPE_STATE_DIR when it is set to an absolute path, else beside
// a program that is not installed when that folder is writable, else to
// $XDG_STATE_HOME/skyloupe-uploader (default ~/.local/state/skyloupe-uploader); the folder is created.
void locateProgramFolders(const QString& programDir);

// A folder of the XDG base directories: $`variable` when it names an absolute path, else
// `defaultBelowHome` in the home folder (".config", ".local/state").
QString xdgBaseFolder(const char* variable, const QString& defaultBelowHome);

// Path of a language file: DataDir/languages/<name>.ini, or the file there whose name is <name>
// followed by ".ini" in other letter cases.
QString languageFilePath(const QString& languageName);
QString languagesFolder();

// The manual's folder, DataDir/help, and the start page of the manual in the language whose "code" is
// `languageCode`: DataDir/help/index_<code>.html.
QString helpFolder();
QString manualPagePath(const QString& languageCode);

} // namespace skyloupe
