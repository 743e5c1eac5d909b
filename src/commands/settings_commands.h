#pragma once

// The stored settings from the command line, for machines without a desktop. The names are those of
// the settings file: "language", "Driver" and the values of the stored-settings table.

#include "core/settings.h"

namespace skyloupe {

// What a command-line mode needs besides the stored settings' values.
enum class CommandNeeds {
    Values,             // the values alone
    SecretsAndLanguage, // the secrets too (the keyring, or the settings file), and the language of the log
};
// The one way a command-line mode reads the stored settings: every value of the table (defaults where
// none is stored), and with SecretsAndLanguage the secrets and the language of the log texts (English
// where none was chosen). Every problem is printed. Throws StoreError when the settings file cannot be
// read.
Settings loadCommandSettings(CommandNeeds needs);

// `--get NAME`: prints the value in force (the stored one, or the default). Returns 0, or 2 for an
// unknown name.
int runGetCommand(int argc, char** argv);

// `--set NAME=VALUE`: checks VALUE against the setting's type and range and stores it. A refused
// value writes nothing and returns 2; a store that cannot be written returns 1.
int runSetCommand(int argc, char** argv);

// `--set-password`: reads one line from standard input, without echo on a terminal, and stores it
// as the server settings window does (the keyring where one answers, else the owner-only settings file).
int runSetPasswordCommand(int argc, char** argv);

// `--list-settings`: every name with its value in force, one "NAME=VALUE" line each; the password
// only as "(set)" or "(not set)".
int runListSettingsCommand(int argc, char** argv);

// `skyloupe-uploader --add-network-camera NAME URL [--user USER] [--password-stdin] [--trust FINGERPRINT]`:
// stores a network camera (a password in URL or on standard input goes to the keyring), and says its
// driver index. `--remove-network-camera NAME` forgets one. 0 done, 1 failed, 2 wrong use.
int runAddNetworkCameraCommand(int argc, char** argv);
int runRemoveNetworkCameraCommand(int argc, char** argv);

} // namespace skyloupe
