/*
 * Carries out the command-line modes that read and write the stored settings, the FTP password or
 * SSH key passphrase, and the list of network cameras. Each run function builds its own
 * QCoreApplication and checks the words after the mode. It calls prepareStore before opening a
 * SettingsStore. Reading goes through loadCommandSettings and the stored-settings table, with
 * "language" and "Driver" handled apart. Writing goes through setStoredValue, which checks a value
 * with putIntoField and writes nothing when the value is refused. Secrets are never printed, only
 * whether they are set.
 */
#include "commands/settings_commands.h"

#include "capture/device_list.h"
#include "capture/network_cameras.h"
#include "core/certificate_fingerprint.h"

#include "capture/device_list.h"
#include "commands/command_output.h"
#include "core/app_paths.h"
#include "core/autostart.h"
#include "core/certificate_fingerprint.h"
#include "core/languages.h"
#include "core/password_vault.h"
#include "core/program_state.h"
#include "core/result.h"
#include "core/settings_store.h"
#include "core/settings_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <array>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace skyloupe {

namespace {

// Printed for "language" or "Driver" when the settings file holds no value for it, and by
// --list-settings when reading one of them fails.
const QString NotStored = QStringLiteral("(none)");

// What the command line shows for a value of `settings` (secrets: storedSecretState).
QString fieldText(const StoredSetting& setting, Settings& settings) {
    // Each table entry holds an accessor to one field of Settings. Visiting it picks, at compile
    // time, how that field's type becomes text.
    return std::visit(
        [&](auto field) {
            const auto& held = field(settings);
            using Held = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, QString>) {
                return held;
            } else if constexpr (std::is_same_v<Held, bool>) {
                return held ? QStringLiteral("true") : QStringLiteral("false");
            } else {
                // A number with a form prints through that form; any other number prints in plain
                // decimal, so 255 shows as "255".
                return setting.form ? setting.form->print(held) : QString::number(held);
            }
        },
        setting.field);
}

// "language" and "Driver" as stored; they have no default.
QString storedStartValueText(const SettingsStore& store, const QString& name) {
    if (!store.valueExists(name)) {
        return NotStored;
    }
    // Driver is kept as an integer, so it is read as one and printed in decimal; language is read
    // as text.
    return name == DriverValueName ? QString::number(store.readInteger(name)) : store.readString(name);
}

// These two values are not in the stored-settings table, so --get, --set and --list-settings treat
// them separately.
bool isStartValue(const QString& name) {
    return name == LanguageValueName || name == DriverValueName;
}

// Linear search by exact, case-sensitive name. A null result means there is no such setting.
const StoredSetting* findStoredSetting(const QString& name) {
    for (const StoredSetting& setting : storedSettings()) {
        if (setting.name == name) {
            return &setting;
        }
    }
    return nullptr;
}

// Whether a secret is set, never the secret itself. Where the keyring does not answer, that is what
// is known, not a failure: the secret may be there or may never have been set.
QString storedSecretState(const SettingsStore& store, const StoredSecret& secret) {
    const auto setOrNot = [](bool isSet) { return isSet ? QStringLiteral("(set)") : QStringLiteral("(not set)"); };
    // A value in the settings file wins over the keyring. An empty value there counts as not set,
    // and the keyring is then not asked.
    if (store.valueExists(secret.valueName)) {
        return setOrNot(!store.readString(secret.valueName).isEmpty());
    }
    // A false result means no keyring answered. Otherwise it holds an optional secret, which
    // counts as set only when it is present and not empty.
    const KeyringRead kept = readKeyringSecret(store, secret);
    if (!kept) {
        return QStringLiteral("(not in the settings file, and no keyring answers: %1)").arg(kept.reason());
    }
    return setOrNot(kept->has_value() && !(*kept)->isEmpty());
}

QString unknownName(const QString& name) {
    return QStringLiteral("there is no setting named '%1' (--list-settings shows every name)").arg(name);
}

// A whole number in decimal, or in hexadecimal after "0x" (colours are 0x00BBGGRR).
std::optional<qint64> parseWholeNumber(const QString& text) {
    bool ok = false;
    // For example, "0x1F" and "0X1f" give 31 in base 16, and "31" gives 31 in base 10. An empty
    // text or trailing characters leave ok false and give nullopt.
    const qint64 value = text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                                    : text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// `text` as a number of `name` from `low` to `high`, or why it is not one.
Result<qint32> numberIn(const QString& name, const QString& text, qint64 low, qint64 high) {
    const std::optional<qint64> value = parseWholeNumber(text);
    if (!value) {
        return Failure{QStringLiteral("'%1' is not a whole number; '%2' takes one from %3 to %4")
                           .arg(text, name)
                           .arg(low)
                           .arg(high)};
    }
    // The range check runs on the 64-bit value, so the cast below keeps every bit for any range
    // that lies within qint32.
    if (*value < low || *value > high) {
        return Failure{
            QStringLiteral("%1 is out of range for '%2', which takes %3 to %4").arg(text, name).arg(low).arg(high)};
    }
    return static_cast<qint32>(*value);
}

// `text` as the number of `setting`, written in the setting's form or as the stored number, or why
// it is neither.
Result<qint32> formedNumberIn(const StoredSetting& setting, const QString& text) {
    const NumberForm& form = *setting.form;
    // A setting with no range takes any 32-bit number.
    const IntRange range =
        setting.range.value_or(IntRange{std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()});
    const std::optional<qint32> value = form.parse(text);
    // The form's own spelling is tried first. Only a form that also takes the raw stored number
    // falls back to parseWholeNumber.
    const std::optional<qint64> stored = value                    ? std::optional<qint64>(*value)
                                         : form.takesStoredNumber ? parseWholeNumber(text)
                                                                  : std::nullopt;
    if (!stored || *stored < range.low || *stored > range.high) {
        const QString takes = QStringLiteral("'%1' is not %2 that '%3' takes")
                                  .arg(text, QString::fromUtf8(form.description), setting.name);
        // Ordered forms also name the allowed range, printed in the form's own spelling.
        return Failure{form.isOrdered
                           ? takes +
                                 QStringLiteral(", from %1 to %2").arg(form.print(range.low), form.print(range.high))
                           : takes};
    }
    return static_cast<qint32>(*stored);
}

// Puts `text` into the field of `setting` in `settings` when it fits the setting's type and range;
// fails with why it does not.
Result<> putIntoField(const StoredSetting& setting, const QString& text, Settings& settings) {
    return std::visit(
        [&](auto field) -> Result<> {
            // held refers into the caller's settings, so only a successful branch changes them;
            // every refusal returns before any assignment.
            auto& held = field(settings);
            using Holder = std::remove_reference_t<decltype(held)>;
            if constexpr (std::is_same_v<Holder, QString>) {
                // A text setting with no text form takes any text, an empty one included.
                if (setting.textForm && !setting.textForm->accepts(text)) {
                    return Failure{QStringLiteral("'%1' is not %2, which '%3' takes")
                                       .arg(text, QString::fromUtf8(setting.textForm->description), setting.name)};
                }
                held = text;
                return {};
            } else if constexpr (std::is_same_v<Holder, bool>) {
                const QString word = text.toLower();
                // Words are compared after lowering, so "TRUE" or "False" pass; any other word,
                // such as "yes", is refused.
                if (word != QStringLiteral("true") && word != QStringLiteral("false") && word != QStringLiteral("1") &&
                    word != QStringLiteral("0")) {
                    return Failure{QStringLiteral("'%1' is not a yes or no; '%2' takes true or false (or 1 or 0)")
                                       .arg(text, setting.name)};
                }
                held = word == QStringLiteral("true") || word == QStringLiteral("1");
                return {};
            } else {
                // A position code keeps one byte; other numbers take the table's range or any 32-bit number.
                qint64 low = std::numeric_limits<qint32>::min();
                qint64 high = std::numeric_limits<qint32>::max();
                // A one-byte field is bounded to 0..255 whatever the table says, so 256 is refused
                // rather than wrapped to 0 by the cast below.
                if constexpr (std::is_same_v<Holder, quint8>) {
                    low = 0;
                    high = 255;
                } else if (setting.range && setting.range->low != setting.range->high) {
                    low = setting.range->low;
                    high = setting.range->high;
                }
                const Result<qint32> number =
                    setting.form ? formedNumberIn(setting, text) : numberIn(setting.name, text, low, high);
                if (!number) {
                    return Failure{number.reason()};
                }
                held = static_cast<Holder>(*number);
                return {};
            }
        },
        setting.field);
}

QStringList languageNames() {
    QStringList names;
    // Each .ini file in the languages folder, sorted by name, is one language. completeBaseName
    // drops only the last suffix, so "English.ini" gives "English".
    for (const QFileInfo& file :
         QDir(languagesFolder()).entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name)) {
        names << file.completeBaseName();
    }
    return names;
}

// Writes "language" or "Driver" (with the device's stable id); fails with why `text` was refused.
Result<> storeStartValue(SettingsStore& store, const QString& name, const QString& text) {
    if (name == LanguageValueName) {
        const QStringList names = languageNames();
        // The match against those file names is exact and case-sensitive.
        if (!names.contains(text)) {
            return Failure{QStringLiteral("there is no language file '%1'; the languages are: %2")
                               .arg(text, names.join(QStringLiteral(", ")))};
        }
        // Opening with true creates the program key, if it is missing, before the write.
        store.openKey(SettingsStore::ProgramKey, true);
        store.writeString(LanguageValueName, text);
        return {};
    }
    // The index must first lie in 0..MaxCaptureDrivers-1, and then a driver must actually be
    // listed at it.
    const Result<qint32> index = numberIn(name, text, 0, MaxCaptureDrivers - 1);
    if (!index) {
        return Failure{index.reason()};
    }
    const std::optional<CaptureDriver> driver = CaptureDeviceList::program().driverAt(*index);
    if (!driver) {
        return Failure{QStringLiteral("there is no capture driver %1 (--list-drivers shows them)").arg(text)};
    }
    // The driver's stable id is stored along with its index.
    storeDriverChoice(store, *index, driver->stableId);
    return {};
}

// Writes `value` as the stored setting `name`, and applies the change as a window's Save applies it
// (starting at log-on is the autostart entry), against the values stored before. Fails with why the
// value was refused, having written nothing; throws std::runtime_error when a write fails.
Result<> setStoredValue(SettingsStore& store, const QString& name, const QString& value) {
    if (isStartValue(name)) {
        return storeStartValue(store, name, value);
    }
    // Secret names are checked before the table lookup, so no secret can arrive through the
    // argument list.
    if (const StoredSecret* secret = storedSecretNamed(name)) {
        // A command line is seen by every user of the machine and kept in the shell's history.
        return Failure{QStringLiteral("the %1 is not taken from the command line; use --set-password%2, which "
                                      "reads it from standard input")
                           .arg(secret->description,
                                secret == &KeyPassphraseSecret ? QStringLiteral(" --key-passphrase") : QString())};
    }
    const StoredSetting* setting = findStoredSetting(name);
    if (!setting) {
        return Failure{unknownName(name)};
    }
    // Every current value is loaded so that the whole Settings can be checked and saved with just
    // the one field changed.
    Settings settings = loadCommandSettings(CommandNeeds::Values);
    // Captured before the change so that followStartAtLogOn can compare the old and new states.
    const bool startedAtLogOn = settings.program.startAtLogOn;
    if (Result<> put = putIntoField(*setting, value, settings); !put) {
        return put;
    }
    // Only turning autostart on is checked, and it is checked before anything is written, so a
    // refusal leaves the store as it was.
    if (name == AutostartValueName && settings.program.startAtLogOn) {
        if (Result<> possible = autostartEntryPossible(QCoreApplication::applicationFilePath()); !possible) {
            return possible;
        }
    }
    store.openKey(SettingsStore::ProgramKey, true);
    // Only `name` is passed as the changed name.
    saveStoredSettings(store, settings, std::array{name});
    followStartAtLogOn(startedAtLogOn, settings.program.startAtLogOn, QCoreApplication::applicationFilePath(),
                       name == AutostartValueName ? AutostartEntry::Rewritten : AutostartEntry::FollowsChanges);
    return {};
}

// The terminal's settings while the password is typed without echo; a signal puts them back first.
termios terminalBeforePassword{};

// Installed only while echo is off. It restores the saved terminal settings, puts back the
// signal's default action and raises the signal again. The process then ends as that signal would
// end it, but with echo back on.
void restoreTerminalAndEnd(int signalNumber) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforePassword);
    std::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// One line of standard input, without echo when it is a terminal, where `what` is asked for;
// nothing at the end of input.
std::optional<std::string> readPasswordLine(const QString& what) {
    // Input counts as a terminal only when its settings can also be saved. Otherwise, as from a
    // pipe, the line is read as it comes, with no prompt and echo left alone.
    const bool isTerminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &terminalBeforePassword) == 0;
    std::array<struct sigaction, 3> previous{};
    const std::array<int, 3> endingSignals{SIGINT, SIGTERM, SIGHUP};
    if (isTerminal) {
        // The prompt goes to standard error, which keeps standard output for the command's
        // messages.
        std::fprintf(stderr, "%s: ", qPrintable(what));
        std::fflush(stderr);
        struct sigaction restore {};
        restore.sa_handler = restoreTerminalAndEnd;
        sigemptyset(&restore.sa_mask);
        // The handlers go in before echo is turned off, so an interrupt at any moment after the
        // change restores echo. The handlers they replace are kept in previous.
        for (std::size_t i = 0; i < endingSignals.size(); ++i) {
            ::sigaction(endingSignals[i], &restore, &previous[i]);
        }
        // Only ECHO is cleared, so the line still ends at Enter. TCSAFLUSH drops any input typed
        // before the prompt.
        termios quiet = terminalBeforePassword;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool gotLine = static_cast<bool>(std::getline(std::cin, line));
    // The terminal comes back first, then the earlier handlers. The newline stands in for the
    // Enter that was not echoed.
    if (isTerminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminalBeforePassword);
        for (std::size_t i = 0; i < endingSignals.size(); ++i) {
            ::sigaction(endingSignals[i], &previous[i], nullptr);
        }
        std::fprintf(stderr, "\n");
    }
    // A last line with no newline still counts. Only end of input with nothing read gives nullopt.
    if (!gotLine && line.empty()) {
        return std::nullopt;
    }
    // Drops the carriage return that a CR LF line ending leaves behind.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// `line` as the password, or why it cannot be one: a password is text in the system's encoding
// (another would reach the server as other bytes) of a sane length.
Result<QString> passwordFromLine(const std::string& line) {
    constexpr std::size_t MaximumPasswordBytes = 1024;
    // The length is counted in raw bytes, before decoding.
    if (line.size() > MaximumPasswordBytes) {
        return Failure{QStringLiteral("the password is longer than %1 bytes").arg(MaximumPasswordBytes)};
    }
    // Stateless decoding plus hasError turns any invalid byte sequence into a refusal, rather than
    // letting it through as replacement characters.
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    QString password = decoder.decode(QByteArrayView(line.data(), qsizetype(line.size())));
    if (decoder.hasError()) {
        return Failure{QStringLiteral("the password is not text in this system's encoding")};
    }
    return password;
}

// The arguments after the mode, when there are exactly `count` of them.
std::optional<QStringList> modeArguments(qsizetype count, const QString& usage) {
    // Drops the program path and the mode word, so "--get NAME" leaves ["NAME"].
    const QStringList arguments = QCoreApplication::arguments().mid(2);
    if (arguments.size() != count) {
        printCommandError(QStringLiteral("usage: skyloupe-uploader ") + usage);
        return std::nullopt;
    }
    return arguments;
}

// Must run before the first SettingsStore is created, so that the store finds the program's
// folders and reports its problems as command errors.
void prepareStore() {
    locateProgramFolders(QCoreApplication::applicationDirPath());
    SettingsStore::setProblemReporter(printCommandError);
}

} // namespace

Settings loadCommandSettings(CommandNeeds needs) {
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false); // a missing key gives every default
    Settings settings;
    // Values reads the table alone, while SecretsAndLanguage also reads the secrets. Each load
    // failure comes back as text, is printed, and the load carries on.
    const QStringList failures = needs == CommandNeeds::Values ? loadStoredSettings(store, settings)
                                                               : loadStoredSettingsAndSecrets(store, settings);
    for (const QString& failure : failures) {
        printCommandError(failure);
    }
    if (needs == CommandNeeds::Values) {
        return settings;
    }
    // The log speaks the user's language; English where none was chosen yet.
    QString language = QStringLiteral("English");
    // A store error while reading the language is printed and English is kept, so the log still
    // gets a language file.
    try {
        if (store.valueExists(LanguageValueName)) {
            language = store.readString(LanguageValueName);
        }
    } catch (const StoreError& error) {
        printCommandError(QString::fromUtf8(error.what()));
    }
    setLanguageFile(std::make_shared<const LanguageFile>(languageFilePath(language)));
    return settings;
}

int runGetCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::optional<QStringList> arguments = modeArguments(1, QStringLiteral("--get NAME"));
    if (!arguments) {
        return 2;
    }
    const QString& name = arguments->at(0);
    prepareStore();
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    try {
        // Start values are printed straight from the store. They have no default, so a missing one
        // prints "(none)".
        if (isStartValue(name)) {
            std::printf("%s\n", qPrintable(storedStartValueText(store, name)));
            return 0;
        }
        // An unknown name returns 2 before any settings are loaded.
        const StoredSetting* setting = findStoredSetting(name);
        if (!setting) {
            printCommandError(unknownName(name));
            return 2;
        }
        Settings settings = loadCommandSettings(CommandNeeds::Values);
        const StoredSecret* secret = storedSecretNamed(name);
        // A secret prints only its state. Any other name prints its field from the loaded
        // Settings, which holds the default where nothing is stored.
        std::printf("%s\n", qPrintable(secret ? storedSecretState(store, *secret) : fieldText(*setting, settings)));
    } catch (const StoreError& error) {
        // A store that cannot be read ends the command with 1.
        printCommandError(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}

int runSetCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::optional<QStringList> arguments = modeArguments(1, QStringLiteral("--set NAME=VALUE"));
    if (!arguments) {
        return 2;
    }
    // The split is at the first '=', so "Name=a=b" gives the name "Name" and the value "a=b". A
    // missing '=' (-1) or an empty name (0) is wrong use, while an empty value is passed on to be
    // checked.
    const qsizetype equals = arguments->at(0).indexOf(QLatin1Char('='));
    if (equals <= 0) {
        printCommandError(QStringLiteral("usage: skyloupe-uploader --set NAME=VALUE"));
        return 2;
    }
    const QString name = arguments->at(0).left(equals);
    const QString value = arguments->at(0).mid(equals + 1);
    prepareStore();
    try {
        SettingsStore store;
        if (const Result<> set = setStoredValue(store, name, value); !set) {
            printCommandError(set.reason() + QStringLiteral("; nothing was written"));
            return 2;
        }
    } catch (const std::runtime_error& error) { // the store's, or the autostart entry's
        printCommandError(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}

int runSetPasswordCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(2);
    // No extra word chooses the FTP password, and the single word --key-passphrase chooses the key
    // passphrase; anything else is wrong use.
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0] != QStringLiteral("--key-passphrase"))) {
        printCommandError(QStringLiteral("usage: skyloupe-uploader --set-password [--key-passphrase]   (reads the "
                                         "password, or the SSH key's passphrase, from standard input)"));
        return 2;
    }
    const StoredSecret& secret = arguments.isEmpty() ? FtpPasswordSecret : KeyPassphraseSecret;
    // The line is read and checked before the store is opened, so missing or bad input writes
    // nothing.
    const std::optional<std::string> line = readPasswordLine(secret.description);
    if (!line) {
        printCommandError(QStringLiteral("no %1 came on standard input; nothing was written").arg(secret.description));
        return 2;
    }
    const Result<QString> text = passwordFromLine(*line);
    if (!text) {
        printCommandError(text.reason() + QStringLiteral("; nothing was written"));
        return 2;
    }
    prepareStore();
    try {
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, true);
        // saved.home says where the secret went. When no keyring answered, keyringFailure says
        // why, and the secret is in the settings file.
        const PasswordSaved saved = saveSecret(store, secret, *text);
        if (saved.home == PasswordHome::Keyring) {
            std::printf("The %s is kept in the keyring.\n", qPrintable(secret.description));
        } else {
            std::printf("No keyring answered (%s); the %s is kept in %s, which only you can read.\n",
                        qPrintable(saved.keyringFailure), qPrintable(secret.description), qPrintable(store.filePath()));
        }
    } catch (const StoreError& error) {
        printCommandError(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}

int runListSettingsCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (!modeArguments(0, QStringLiteral("--list-settings"))) {
        return 2;
    }
    prepareStore();
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    // Starts default-constructed, so a store error while loading leaves the defaults in place and
    // the listing still runs.
    Settings settings;
    try {
        settings = loadCommandSettings(CommandNeeds::Values);
    } catch (const StoreError& error) {
        printCommandError(QString::fromUtf8(error.what()));
    }
    // The two start values come first, then every table entry in table order. An error on one line
    // prints "(none)" for it, and the remaining lines still print.
    for (const QString& name : {LanguageValueName, DriverValueName}) {
        QString text;
        try {
            text = storedStartValueText(store, name);
        } catch (const StoreError& error) {
            printCommandError(QString::fromUtf8(error.what()));
            text = NotStored;
        }
        std::printf("%s=%s\n", qPrintable(name), qPrintable(text));
    }
    for (const StoredSetting& setting : storedSettings()) {
        const StoredSecret* secret = storedSecretNamed(setting.name);
        std::printf("%s=%s\n", qPrintable(setting.name),
                    qPrintable(secret ? storedSecretState(store, *secret) : fieldText(setting, settings)));
    }
    return 0;
}

int runAddNetworkCameraCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QString usage = QStringLiteral("usage: skyloupe-uploader --add-network-camera NAME URL [--user USER] "
                                         "[--password-stdin] [--trust FINGERPRINT]");
    // Index 0 is NAME and index 1 is URL. The options follow them, which is why the scan starts at
    // 2.
    QStringList arguments = QCoreApplication::arguments().mid(2);
    QString user;
    QString fingerprint;
    bool passwordOnInput = false;
    // Each option that is read is removed, so i stays put. The first other word, or --user or
    // --trust with no value after it, stops the scan and leaves more than two words, which gives
    // the usage error. For example, "Roof URL --user ann --password-stdin" ends as ["Roof", "URL"]
    // with the user "ann".
    for (qsizetype i = 2; i < arguments.size();) {
        const QString& option = arguments[i];
        if (option == QLatin1String("--password-stdin")) {
            passwordOnInput = true;
            arguments.remove(i);
        } else if ((option == QLatin1String("--user") || option == QLatin1String("--trust")) &&
                   i + 1 < arguments.size()) {
            (option == QLatin1String("--user") ? user : fingerprint) = arguments[i + 1];
            arguments.remove(i, 2);
        } else {
            break;
        }
    }
    if (arguments.size() != 2) {
        printCommandError(usage);
        return 2;
    }
    // The fingerprint is checked before any password is read, so wrong use never waits for input.
    if (!fingerprint.isEmpty() && normalisedFingerprint(fingerprint).isEmpty()) {
        printCommandError(QStringLiteral("--trust needs a SHA-256 fingerprint (32 pairs of hexadecimal digits); "
                                         "nothing was written"));
        return 2;
    }
    QString password;
    if (passwordOnInput) {
        const std::optional<std::string> line = readPasswordLine(QStringLiteral("Camera password"));
        const Result<QString> text =
            line ? passwordFromLine(*line)
                 : Result<QString>(Failure{QStringLiteral("no password came on standard input")});
        if (!text) {
            printCommandError(text.reason() + QStringLiteral("; nothing was written"));
            return 2;
        }
        password = *text;
    }
    prepareStore();
    // newNetworkCamera checks the name, URL, user and password together. Its refusal returns 2
    // before addNetworkCamera is called.
    Result<NewNetworkCamera> checked = newNetworkCamera(arguments[0], arguments[1], user, password);
    if (!checked) {
        printCommandError(checked.reason() + QStringLiteral("; nothing was written"));
        return 2;
    }
    NewNetworkCamera camera = *checked;
    camera.trustedFingerprint = fingerprint;
    const Result<NetworkCameraAdded> added = addNetworkCamera(camera);
    if (!added) {
        printCommandError(added.reason());
        return 1;
    }
    const CaptureDriver driver = networkCameraDriver(added->camera);
    // A negative index means the camera was stored but has no place in the driver list.
    const int index = CaptureDeviceList::program().indexOf(driver.stableId);
    std::printf("Added the network camera %s %s", qPrintable(driver.name), qPrintable(driver.version));
    if (index >= 0) {
        std::printf(" as driver %d (choose it with --set Driver=%d)", index, index);
    } else {
        std::printf(" (the driver list is full: it is not listed while the other cameras are there)");
    }
    std::printf(".\n");
    // added->password is present only when a password was stored, and its home says where. Without
    // one, a user name in the URL means the camera logs in without a password.
    if (added->password && added->password->home == PasswordHome::SettingsFile) {
        std::printf("No keyring answered (%s); its password is kept in %s, which only you can read.\n",
                    qPrintable(added->password->keyringFailure), qPrintable(SettingsStore().filePath()));
    } else if (added->password) {
        std::printf("Its password is kept in the keyring.\n");
    } else if (!added->camera.address.userName().isEmpty()) {
        std::printf("It logs in as %s without a password.\n", qPrintable(added->camera.address.userName()));
    }
    return 0;
}

int runRemoveNetworkCameraCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::optional<QStringList> arguments = modeArguments(1, QStringLiteral("--remove-network-camera NAME"));
    if (!arguments) {
        return 2;
    }
    prepareStore();
    // Opens a fresh store on each call, so the value is read again after the removal. A missing
    // key or value gives an empty id.
    const auto chosenId = [] {
        SettingsStore store;
        return store.openKey(SettingsStore::ProgramKey, false) && store.valueExists(DriverIdValueName)
                   ? store.readString(DriverIdValueName)
                   : QString();
    };
    const QString chosenBefore = chosenId();
    if (const Result<> removed = removeNetworkCamera(arguments->at(0)); !removed) {
        printCommandError(removed.reason());
        return 1;
    }
    std::printf("Removed the network camera %s.\n", qPrintable(arguments->at(0)));
    // A different stored id after the removal means the removed camera was the chosen driver.
    if (chosenBefore != chosenId()) {
        std::printf("It was the chosen driver: the test pattern (driver 0) is chosen now.\n");
    }
    return 0;
}

} // namespace skyloupe
