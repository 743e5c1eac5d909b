#pragma once

// What the whole program shares, fixed at start or read-only once set: its folders and files, and the
// language in use. (The settings in force and the counters belong to the station and its parts.)

#include "core/settings.h"

#include <QString>

#include <memory>

namespace skyloupe {

class LanguageFile;

// Folders and files, fixed at start (see app_paths.h).
extern QString AppDir;          // folder of the program file
extern QString DataDir;         // read-only data: languages/, help/
extern QString StateDir;        // files the program writes: frames, transfer log
extern QString TempFramePath;   // StateDir/temp.bmp: each upload frame is grabbed into it
extern QString TransferLogPath; // StateDir/logs.txt: the transfer log

// The current language file. A replaced instance stays alive while anyone (an upload worker) still
// holds it. Safe from any thread.
std::shared_ptr<const LanguageFile> languageFile();
void setLanguageFile(std::shared_ptr<const LanguageFile> language);
// The current language's text for `key`; empty without a language or key.
QString uiText(const QString& key);

} // namespace skyloupe
