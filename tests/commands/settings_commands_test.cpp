/*
 * Checks the settings commands by running the program as a child in an isolated home: --set
 * NAME=VALUE, --get NAME, --list-settings, --set-password, the autostart entry and --schedule.
 * After a command the settings file is read as text, so a test sees both what --get prints and the
 * typed line that is stored, with strings quoted and numbers as dword in hexadecimal. A refused
 * value must leave the file as it was, or absent if it was absent, and secrets must appear neither
 * in output nor in error messages. Arguments whose bytes are no text are built through /bin/sh and
 * printf, because a QString cannot carry them.
 */
#include "core/settings_store.h"
#include "service/program_process.h"
#include "test_support.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

namespace skyloupe {
namespace {

test::ProgramRun run(const QStringList& arguments) {
    return test::runProgram(arguments);
}

// An absent settings file reads as an empty string, so a before-and-after comparison also shows
// that the file stayed absent.
QString settingsFileText(const test::IsolatedHome& home) {
    return QFileInfo::exists(home.settingsFile()) ? QString::fromUtf8(test::readFile(home.settingsFile())) : QString();
}

class SettingsCommandsTest : public testing::Test {
protected:
    test::IsolatedHome home;
};

TEST_F(SettingsCommandsTest, ASetValueIsStoredWithItsTypeAndReadBack) {
    const struct {
        const char* set;
        const char* get;    // what --get prints afterwards
        const char* inFile; // the line the settings file holds
    } cases[] = {
        {"host=ftp.example.org:2121", "ftp.example.org:2121", R"("host"="ftp.example.org:2121")"},
        {"jpeg quality=100", "100", R"("jpeg quality"=dword:00000064)"},
        {"jpeg quality=0", "0", R"("jpeg quality"=dword:00000000)"},
        {"refresh=1", "1", R"("refresh"=dword:00000001)"},
        {"refresh=100000", "100000", R"("refresh"=dword:000186a0)"},
        {"passive=true", "true", R"("passive"=dword:00000001)"},
        {"format=0", "false", R"("format"=dword:00000000)"},
        {"text-color=0x00FF00", "#00FF00", R"("text-color"=dword:0000ff00)"},
        // Colours as people write them: red is the low byte of the stored number.
        {"text-color=#ff8000", "#FF8000", R"("text-color"=dword:000080ff)"},
        {"date-color=255", "#FF0000", R"("date-color"=dword:000000ff)"},
        {"resize width=-5", "-5", R"("resize width"=dword:fffffffb)"},
        {"text-pos=255", "255", R"("text-pos"=dword:000000ff)"},
        {"text=a = b", "a = b", R"("text"="a = b")"},
        {"language=Polski", "Polski", R"("language"="Polski")"},
        {"Driver=0", "0", R"("Driver"=dword:00000000)"},
        {"protocol=1", "1", R"("protocol"=dword:00000001)"},
        {"ssh host key=SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU",
         "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU",
         R"("ssh host key"="SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU")"},
        {"ssh key file=/home/anna/.ssh/id_ed25519", "/home/anna/.ssh/id_ed25519",
         R"("ssh key file"="/home/anna/.ssh/id_ed25519")"},
        // Times of day, degrees and days of the week in their own forms, or as the stored number.
        {"active from=7:05", "07:05", R"("active from"=dword:000001a9)"},
        {"active to=23:30", "23:30", R"("active to"=dword:00000582)"},
        {"latitude=-33.8688", "-33.8688", R"("latitude"=dword:fdfb3400)"},
        {"longitude=151.2093", "151.2093", R"("longitude"=dword:09034554)"},
        {"latitude=52.1", "52.1", R"("latitude"=dword:031afba0)"},
        {"active days=Monday-Friday", "mon-fri", R"("active days"=dword:0000001f)"},
        {"active days=sat sun mon", "mon,sat,sun", R"("active days"=dword:00000061)"},
        {"active days=fri-mon", "mon,fri-sun", R"("active days"=dword:00000071)"},
        {"active days=none", "none", R"("active days"=dword:00000000)"},
        {"active days=mon-sun", "every day", R"("active days"=dword:0000007f)"},
        {"timelapse at=00:05", "00:05", R"("timelapse at"=dword:00000005)"},
    };
    // Each case sets one value, finds the exact typed line in the file, and reads it back. Worked
    // values: 100 is dword 64 in hexadecimal; a time is minutes since midnight (7:05 is 425, hex
    // 1a9; 23:30 is 1410, hex 582); degrees are stored times one million (-33.8688 is -33868800,
    // hex fdfb3400 in two's complement); -5 is fffffffb.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.set);
        const test::ProgramRun set = run({QStringLiteral("--set"), QString::fromUtf8(item.set)});
        ASSERT_EQ(set.exitCode, 0) << set.errors.toStdString();
        EXPECT_TRUE(settingsFileText(home).contains(QString::fromUtf8(item.inFile)))
            << settingsFileText(home).toStdString();
        // The name is everything before the first '=', so "text=a = b" stores "a = b" under text.
        const QString name = QString::fromUtf8(item.set).section(QLatin1Char('='), 0, 0);
        const test::ProgramRun get = run({QStringLiteral("--get"), name});
        EXPECT_EQ(get.exitCode, 0) << get.errors.toStdString();
        // --get prints the canonical form: format 0 as false, colours as upper-case #RRGGBB with
        // red in the stored number's low byte, and days with Monday as bit 0 (mon-fri is 1f, sat
        // sun mon is 61, fri-mon wraps round the week to 71), all seven being "every day".
        EXPECT_EQ(get.output, QString::fromUtf8(item.get) + QLatin1Char('\n'));
    }
    // The driver is stored with its device, so that it is found again at another index.
    EXPECT_TRUE(settingsFileText(home).contains(QStringLiteral(R"("DriverId"="test-pattern")")));
}

TEST_F(SettingsCommandsTest, StartingAtLogOnWritesAndRemovesTheAutostartEntry) {
    // The autostart entry is expected under the isolated home's config folder.
    const QString entry = home.path() + QStringLiteral("/config/autostart/skyloupe-uploader.desktop");
    ASSERT_EQ(run({QStringLiteral("--set"), QStringLiteral("autorun=true")}).exitCode, 0);
    // SKYLOUPE_PROGRAM is a string literal joined to the ones around it, so the entry must start
    // exactly this program with /tray.
    EXPECT_TRUE(test::readFile(entry).contains("\nExec=" SKYLOUPE_PROGRAM " /tray\n"))
        << test::readFile(entry).toStdString();
    ASSERT_EQ(run({QStringLiteral("--set"), QStringLiteral("autorun=false")}).exitCode, 0);
    // Turning autorun off deletes the entry file itself.
    EXPECT_FALSE(QFileInfo::exists(entry));
}

// A program whose path no autostart entry can hold (a control character, bytes that are no text in
// this system's encoding) says so and writes neither the setting nor an entry.
TEST_F(SettingsCommandsTest, StartingAtLogOnIsRefusedForAPathNoEntryCanHold) {
    const QString entry = home.path() + QStringLiteral("/config/autostart/skyloupe-uploader.desktop");
    // The folder's name as bytes, and as printf(1) writes them (a QString could not carry them all).
    const std::pair<std::string, const char*> folders[] = {{"a\x01"
                                                            "b",
                                                            "a\\001b"},
                                                           {"\xff\xfe", "\\377\\376"}};
    // In the first name, \x01 and "b" are separate literals, so the hex escape ends after 01
    // instead of taking b as another hex digit; the second name's bytes are no valid UTF-8.
    for (const auto& [folder, printed] : folders) {
        // Each folder is made inside the home and gets its own copy of the built program.
        const std::filesystem::path path = std::filesystem::path(home.path().toStdString()) / folder;
        ASSERT_TRUE(std::filesystem::create_directory(path));
        std::filesystem::copy_file(SKYLOUPE_PROGRAM, path / "skyloupe-uploader");
        QProcess process;
        process.setWorkingDirectory(home.path());
        // The shell builds the folder name from the printf escapes and runs the copy from inside
        // it, so the program's own path holds those bytes.
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("cd \"$(printf '%1')\" && exec ./skyloupe-uploader --set "
                                                            "autorun=true")
                                                 .arg(QString::fromLatin1(printed))});
        // 60 seconds allows for a slow start; a hang fails the test here instead of blocking it.
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        // 2 marks the refusal, and the checks that follow show that neither the entry nor an
        // autorun line was written.
        EXPECT_EQ(process.exitCode(), 2) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("nothing was written"))) << errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(entry));
        EXPECT_FALSE(settingsFileText(home).contains(QStringLiteral("autorun")));
        std::filesystem::remove_all(path); // which the temporary home could not name
    }
}

TEST_F(SettingsCommandsTest, GetShowsTheValueInForce) {
    // Written directly, bypassing the range check of --set, so the stored value can fall below the
    // allowed minimum.
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    store.writeInteger(QStringLiteral("refresh"), 0); // held as 1, the interval's lower bound
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"refresh", "1\n"},
        {"filename", "kamera\n"},
        {"date-color", "#FFFF00\n"},
        {"language", "(none)\n"},
        {"password", "(not in the settings file, and no keyring answers: "},
    };
    // Unset names show their defaults (filename kamera, date-color #FFFF00) and language shows
    // (none); the password line is matched only by its start, because the rest can vary.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const test::ProgramRun get = run({QStringLiteral("--get"), QString::fromUtf8(item.name)});
        EXPECT_EQ(get.exitCode, 0);
        EXPECT_TRUE(get.output.startsWith(QString::fromUtf8(item.shown))) << get.output.toStdString();
    }
}

TEST_F(SettingsCommandsTest, ARefusedValueSaysWhyAndWritesNothing) {
    const struct {
        QStringList arguments;
        const char* why;
    } cases[] = {
        {{QStringLiteral("--set"), QStringLiteral("hots=ftp.example.org")}, "there is no setting named 'hots'"},
        {{QStringLiteral("--get"), QStringLiteral("hots")}, "there is no setting named 'hots'"},
        {{QStringLiteral("--set"), QStringLiteral("DriverId=x")}, "there is no setting named 'DriverId'"},
        {{QStringLiteral("--set"), QStringLiteral("refresh=soon")},
         "'soon' is not a whole number; 'refresh' takes one from 1 to 100000"},
        {{QStringLiteral("--set"), QStringLiteral("refresh=1.5")}, "'1.5' is not a whole number"},
        {{QStringLiteral("--set"), QStringLiteral("refresh=0")},
         "0 is out of range for 'refresh', which takes 1 to 100000"},
        {{QStringLiteral("--set"), QStringLiteral("refresh=100001")}, "100001 is out of range for 'refresh'"},
        {{QStringLiteral("--set"), QStringLiteral("jpeg quality=101")},
         "101 is out of range for 'jpeg quality', which takes 0 to 100"},
        {{QStringLiteral("--set"), QStringLiteral("framerate=-1")},
         "-1 is out of range for 'framerate', which takes 0 to 30"},
        {{QStringLiteral("--set"), QStringLiteral("text-pos=256")},
         "256 is out of range for 'text-pos', which takes 0 to 255"},
        {{QStringLiteral("--set"), QStringLiteral("resize width=2147483648")},
         "2147483648 is out of range for 'resize width'"},
        {{QStringLiteral("--set"), QStringLiteral("passive=maybe")},
         "'maybe' is not a yes or no; 'passive' takes true or false"},
        {{QStringLiteral("--set"), QStringLiteral("passive=")}, "'' is not a yes or no"},
        {{QStringLiteral("--set"), QStringLiteral("Driver=10")}, "10 is out of range for 'Driver', which takes 0 to 9"},
        {{QStringLiteral("--set"), QStringLiteral("Driver=9")}, "there is no capture driver 9"},
        {{QStringLiteral("--set"), QStringLiteral("language=Klingon")}, "there is no language file 'Klingon'"},
        {{QStringLiteral("--set"), QStringLiteral("password=s3cret")}, "use --set-password"},
        {{QStringLiteral("--set"), QStringLiteral("ssh key passphrase=s3cret")}, "use --set-password --key-passphrase"},
        {{QStringLiteral("--set"), QStringLiteral("protocol=3")},
         "3 is out of range for 'protocol', which takes 0 to 2"},
        {{QStringLiteral("--set"), QStringLiteral("active from=24:00")},
         "'24:00' is not a time of day (HH:MM) that 'active from' takes, from 00:00 to 23:59"},
        {{QStringLiteral("--set"), QStringLiteral("active to=7.30")}, "'7.30' is not a time of day (HH:MM)"},
        {{QStringLiteral("--set"), QStringLiteral("active to=7")}, "'7' is not a time of day (HH:MM)"},
        {{QStringLiteral("--set"), QStringLiteral("latitude=90.5")},
         "'90.5' is not degrees (for example 52.2297) that 'latitude' takes, from -90 to 90"},
        {{QStringLiteral("--set"), QStringLiteral("longitude=12.1234567")}, "'12.1234567' is not degrees"},
        {{QStringLiteral("--set"), QStringLiteral("active days=weekends")},
         "'weekends' is not days of the week (for example mon-fri,sun) that 'active days' takes"},
        {{QStringLiteral("--set"), QStringLiteral("text-color=#ff00")},
         "'#ff00' is not a colour (#RRGGBB) that 'text-color' takes"},
        {{QStringLiteral("--set"), QStringLiteral("text-color=16777216")},
         "'16777216' is not a colour (#RRGGBB) that 'text-color' takes"},
        {{QStringLiteral("--set"), QStringLiteral("date-color=-1")}, "'-1' is not a colour (#RRGGBB)"},
        {{QStringLiteral("--set"), QStringLiteral("ssh host key=MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48")},
         "is not a host key's fingerprint as ssh-keygen -l prints it (SHA256: and 43 characters), or nothing, "
         "which 'ssh host key' takes"},
        {{QStringLiteral("--set"), QStringLiteral("ssh host key=SHA256:abc")}, "is not a host key's fingerprint"},
        {{QStringLiteral("--set"), QStringLiteral("ssh host key=sha256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU")},
         "is not a host key's fingerprint"},
        {{QStringLiteral("--set"), QStringLiteral("sun schedule=3")},
         "3 is out of range for 'sun schedule', which takes 0 to 2"},
        {{QStringLiteral("--set-password"), QStringLiteral("--passphrase")},
         "usage: skyloupe-uploader --set-password [--key-passphrase]"},
        {{QStringLiteral("--set"), QStringLiteral("host")}, "usage: skyloupe-uploader --set NAME=VALUE"},
        {{QStringLiteral("--set"), QStringLiteral("=x")}, "usage: skyloupe-uploader --set NAME=VALUE"},
        {{QStringLiteral("--get")}, "usage: skyloupe-uploader --get NAME"},
    };
    // The cases run twice, first with no settings file at all and then after one valid --set has
    // created it, so a refusal must neither create the file nor change it.
    for (const bool fileExists : {false, true}) {
        if (fileExists) {
            ASSERT_EQ(run({QStringLiteral("--set"), QStringLiteral("refresh=30")}).exitCode, 0);
        }
        const QString before = settingsFileText(home);
        // Driver is range-checked as 0 to 9, yet 9 is still refused while no driver 9 exists;
        // DriverId, which the program writes itself, is no name that --set accepts.
        for (const auto& item : cases) {
            SCOPED_TRACE(item.arguments.join(QLatin1Char(' ')).toStdString());
            // Every refusal is wrong use (2) and names its reason; the value s3cret given for
            // either secret must not be echoed back.
            const test::ProgramRun refused = run(item.arguments);
            EXPECT_EQ(refused.exitCode, 2);
            EXPECT_TRUE(refused.errors.contains(QString::fromUtf8(item.why))) << refused.errors.toStdString();
            EXPECT_FALSE(refused.errors.contains(QStringLiteral("s3cret")));
            EXPECT_EQ(settingsFileText(home), before);
            // The file's presence matches the pass: absent in the first pass, present in the
            // second.
            EXPECT_EQ(QFileInfo::exists(home.settingsFile()), fileExists);
        }
    }
}

TEST_F(SettingsCommandsTest, ThePasswordComesFromStandardInputAndIsNeverShown) {
    // The tests find no session bus, so no keyring answers: the password goes to the owner-only file.
    const test::ProgramRun set = test::runProgramWithInput({QStringLiteral("--set-password")}, "pa ss=word\n");
    ASSERT_EQ(set.exitCode, 0) << set.errors.toStdString();
    // The output says where the password went, beginning with "No keyring answered", without
    // repeating the password.
    EXPECT_TRUE(set.output.startsWith(QStringLiteral("No keyring answered"))) << set.output.toStdString();
    EXPECT_FALSE(set.output.contains(QStringLiteral("pa ss=word")));
    // The whole line except its newline is the password, spaces and '=' included.
    EXPECT_TRUE(settingsFileText(home).contains(QStringLiteral(R"("password"="pa ss=word")")));
    // Once it holds a password, the settings file is readable and writable by its owner only
    // (0600).
    EXPECT_EQ(test::fileMode(home.settingsFile()), 0600u);

    const test::ProgramRun get = run({QStringLiteral("--get"), QStringLiteral("password")});
    // --get and --list-settings show (set) in place of the value.
    EXPECT_EQ(get.output, QStringLiteral("(set)\n"));
    const test::ProgramRun list = run({QStringLiteral("--list-settings")});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(list.output.contains(QStringLiteral("\npassword=(set)\n")));
    EXPECT_FALSE(list.output.contains(QStringLiteral("pa ss=word")));

    // No line at all, one too long for a password (that would make a settings file too large to be
    // read again), or one that is no text in the system's encoding (its bytes would reach the server
    // as others): nothing is written.
    const QString before = settingsFileText(home);
    // The cases are empty input, 5 MiB of 'x' (5 << 20 bytes, far beyond the 1024-byte limit), and
    // a lone byte E9 in hexadecimal, which is no valid UTF-8 sequence.
    const std::pair<QByteArray, const char*> refused[] = {{"", "no FTP password came"},
                                                          {QByteArray(5 << 20, 'x') + '\n', "longer than 1024 bytes"},
                                                          {"caf\xe9\n", "not text in this system's encoding"}};
    for (const auto& [input, reason] : refused) {
        const test::ProgramRun run = test::runProgramWithInput({QStringLiteral("--set-password")}, input);
        EXPECT_EQ(run.exitCode, 2) << reason;
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(reason)) &&
                    run.errors.contains(QStringLiteral("nothing was written")))
            << run.errors.toStdString();
        // Each refusal leaves the file as the first, successful --set-password left it.
        EXPECT_EQ(settingsFileText(home), before) << reason;
    }
}

TEST_F(SettingsCommandsTest, TheKeysPassphraseIsKeptApartFromThePassword) {
    const test::ProgramRun set =
        test::runProgramWithInput({QStringLiteral("--set-password"), QStringLiteral("--key-passphrase")}, "phrase\n");
    ASSERT_EQ(set.exitCode, 0) << set.errors.toStdString();
    EXPECT_TRUE(set.output.contains(QStringLiteral("the SSH key passphrase is kept in"))) << set.output.toStdString();
    EXPECT_TRUE(settingsFileText(home).contains(QStringLiteral(R"("ssh key passphrase"="phrase")")));
    EXPECT_FALSE(settingsFileText(home).contains(QStringLiteral(R"("password")")));
    EXPECT_EQ(run({QStringLiteral("--get"), QStringLiteral("ssh key passphrase")}).output, QStringLiteral("(set)\n"));
    // The password still reads as unknown rather than (set).
    EXPECT_TRUE(run({QStringLiteral("--get"), QStringLiteral("password")})
                    .output.startsWith(QStringLiteral("(not in the settings file, and no keyring answers: ")));
}

// Bytes that are not text in the system's encoding would reach the settings as other text (U+FFFD):
// every mode refuses them, whichever argument holds them.
TEST_F(SettingsCommandsTest, AnArgumentThatIsNotTextIsRefused) {
    // Each entry is shell text, and \377 is the octal escape that printf turns into byte FF in
    // hexadecimal; the cases put it in settings, camera names and addresses, and an upload path.
    const char* const commands[] = {
        "--set 'images directory=/tmp/a\\377b'",
        "--set 'ssh key file=/home/\\377/.ssh/id_ed25519'",
        "--set 'public address=http://example.org/\\377.jpg'",
        "--set 'health address=http://example.org/\\377'",
        "--set 'ssh host key=SHA256:\\377'",
        "--add-network-camera 'Garden \\377' http://camera.example.org/snapshot.jpg",
        "--add-network-camera Garden 'http://camera.example.org/\\377.jpg'",
        "--upload '/tmp/\\377.jpg'",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        // The script's $0 is the program's path and $1 the command. printf expands the escapes,
        // eval splits the result by the shell's quoting rules, and exec runs the program with the
        // words that result.
        QProcess process;
        // The shell's printf makes the byte 0xFF, which no QString argument could carry.
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("eval \"exec \\\"\\$0\\\" $(printf \" $1\")\""),
                       QStringLiteral(SKYLOUPE_PROGRAM), QString::fromUtf8(command)});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_TRUE(process.readAllStandardError().contains("is not text in this system's encoding"));
        // No mode creates the settings file, not even --add-network-camera or --upload.
        EXPECT_FALSE(QFileInfo::exists(home.settingsFile()));
    }
}

TEST_F(SettingsCommandsTest, TheListHoldsEveryNameWithItsValueInForce) {
    ASSERT_EQ(run({QStringLiteral("--set"), QStringLiteral("host=cam.example.org")}).exitCode, 0);
    const test::ProgramRun list = run({QStringLiteral("--list-settings")});
    ASSERT_EQ(list.exitCode, 0) << list.errors.toStdString();
    // Each line is NAME=value; empty lines are dropped.
    const QStringList lines = list.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // "language", "Driver", then the 41 values of the table.
    ASSERT_GE(lines.size(), 43);
    // language and Driver come first and show (none) while unset, and the table then starts with
    // host.
    EXPECT_EQ(lines[0], QStringLiteral("language=(none)"));
    EXPECT_EQ(lines[1], QStringLiteral("Driver=(none)"));
    EXPECT_EQ(lines[2], QStringLiteral("host=cam.example.org"));
    // No keyring answers here: the password may be there, or may never have been set. That is what
    // the line says; it is no failure.
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("password=(not in the settings file, and no keyring answers: ")))
        << lines[4].toStdString();
    // A keyring that does not answer is not reported as a read error.
    EXPECT_FALSE(list.errors.contains(QStringLiteral("could not be read"))) << list.errors.toStdString();
    // Names never set show their defaults: refresh 60, jpeg quality 80, format true, and the
    // default text-name.
    EXPECT_TRUE(lines.contains(QStringLiteral("refresh=60")));
    EXPECT_TRUE(lines.contains(QStringLiteral("jpeg quality=80")));
    EXPECT_TRUE(lines.contains(QStringLiteral("format=true")));
    EXPECT_TRUE(lines.contains(QStringLiteral("text-name=Verdana")));
}

// The day's sun and active stretches at the stored place, in the local time of TZ (here universal
// time + 1 h, as the almanac's times for Tromsø are).
TEST_F(SettingsCommandsTest, ScheduleGivesTheDaysSunAndWhenTheCycleRuns) {
    // With sun schedule 1, the active stretch printed below runs from sunrise to sunset at the
    // stored place.
    for (const char* set : {"latitude=69.5", "longitude=19", "sun schedule=1"}) {
        ASSERT_EQ(run({QStringLiteral("--set"), QString::fromUtf8(set)}).exitCode, 0);
    }
    // The caller's TZ is saved here so it can be restored after both parts of the test.
    const QByteArray zoneBefore = qgetenv("TZ");
    // POSIX TZ "XXX-1": zone name XXX, one hour ahead of universal time, since POSIX writes the
    // offset with its sign reversed.
    qputenv("TZ", "XXX-1");
    const struct {
        const char* date;
        int exitCode;
        const char* output;
        // The default is empty, and every error text contains the empty string, so cases without
        // an error pass the contains check below.
        const char* error = "";
    } cases[] = {
        {"2014-04-01", 0, "sunrise 04:50\nsunset 18:49\nactive 04:50-18:49\n"},
        {"2014-05-18", 0, "sunrise 00:13\nactive 00:13-24:00\n"},
        {"2014-06-21", 0, "polar day\nactive 00:00-24:00\n"},
        {"2014-12-21", 0, "polar night\nnot active\n"},
        {"2014-13-01", 2, "", "the date 2014-13-01 does not exist"},
        {"2027-02-29", 2, "", "the date 2027-02-29 does not exist"},
        {"29.02.2027", 2, "", "\"29.02.2027\" is not a date written YYYY-MM-DD"},
    };
    // The cases are a day with both sunrise and sunset, a day with a sunrise but no sunset before
    // midnight (active until 24:00), polar day, polar night, and three refused dates that exit 2
    // with no output.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.date);
        const test::ProgramRun schedule = run({QStringLiteral("--schedule"), QString::fromUtf8(item.date)});
        EXPECT_EQ(schedule.exitCode, item.exitCode) << schedule.errors.toStdString();
        EXPECT_EQ(schedule.output, QString::fromUtf8(item.output));
        EXPECT_TRUE(schedule.errors.contains(QString::fromUtf8(item.error))) << schedule.errors.toStdString();
    }
    // The end of the midnight sun in Tromsø: the first sunset comes just after midnight, and the sun
    // rises again half an hour later (an independent almanac: 00:38 and 01:06).
    for (const char* set : {"latitude=69.65", "longitude=18.95"}) {
        ASSERT_EQ(run({QStringLiteral("--set"), QString::fromUtf8(set)}).exitCode, 0);
    }
    // A named zone from the tz database, unlike the POSIX form used above.
    qputenv("TZ", "Europe/Oslo");
    const test::ProgramRun endOfMidnightSun = run({QStringLiteral("--schedule"), QStringLiteral("2026-07-26")});
    EXPECT_EQ(endOfMidnightSun.exitCode, 0) << endOfMidnightSun.errors.toStdString();
    // The sunset (00:38) comes before the sunrise (01:05) on this day, so the active time splits
    // into two stretches: from midnight to sunset, and from sunrise to midnight.
    EXPECT_EQ(endOfMidnightSun.output,
              QStringLiteral("sunrise 01:05\nsunset 00:38\nactive 00:00-00:38\nactive 01:05-24:00\n"));
    // Restores the TZ saved before the cases.
    qputenv("TZ", zoneBefore);
}

} // namespace
} // namespace skyloupe
