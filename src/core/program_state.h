#pragma once

// The program's state: the settings records in force and the values the windows, the upload cycle
// and the upload worker share. Everything here is used on the user-interface thread only, except
// where a comment says otherwise.

#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

namespace skyloupe {

class LanguageFile;

// The server that pictures go to: address, log-in, folder and protocol (FTP, FTPS or SFTP); the
// upload worker logs in with them.
struct ServerSettings {
    QString host;
    QString login;
    QString password;
    QString directory;
    bool passive = false;
    // Added to the designed record:
    bool safePublish = false; // store under a temporary name, then rename over the public one
    qint32 tlsMode = 0;       // FTPS: 0 none, 1 explicit, 2 implicit (an FtpTls code)
    QString tlsFingerprint{}; // SHA-256 of a server certificate trusted in place of the authorities
    qint32 protocol = 0;      // a TransferProtocol code
    QString sshHostKey{};     // SFTP: the trusted host key's fingerprint ("SHA256:..."); empty: known_hosts
    QString sshKeyFile{};     // SFTP: a private key to log in with; empty: the password
    QString keyPassphrase{};  // the passphrase of sshKeyFile
    // False while the password is unknown: the keyring that holds it did not answer when the
    // settings were loaded. An unknown password is never sent nor saved.
    bool passwordKnown = true;
    bool keyPassphraseKnown = true; // the same for keyPassphrase

    friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

// How pictures travel to the server.
enum class TransferProtocol : qint32 {
    Ftp = 0,  // FTP, or FTPS as the record's tlsMode says
    Sftp = 1, // SFTP over SSH
};

// Whether logging in to `server` needs its password: for FTP, once a server is set up; for SFTP,
// where no key file takes its place.
bool passwordIsNeeded(const ServerSettings& server);
// Whether logging in to `server` needs the passphrase of its key file: one that has a passphrase.
bool keyPassphraseIsNeeded(const ServerSettings& server);

// Position codes of an overlay text.
enum OverlayPosition : quint8 {
    BottomRight = 0,
    BottomLeft = 1,
    TopRight = 2,
    TopLeft = 3,
    Centre = 4,
};

// Style of one overlay text drawn on the published picture.
struct OverlayTextStyle {
    quint8 position = 0; // an OverlayPosition code
    qint32 margin = 0;   // distance from the picture's edges in pixels
    qint32 color = 0;    // 0x00BBGGRR
    qint32 size = 0;     // points
    bool enabled = false;
    bool outline = false; // a one-pixel edge of the contrasting shade around the text
    QString fontName;
    QString text;

    bool operator==(const OverlayTextStyle&) const = default;
};

// Settings edited in the server settings window (besides CurrentServer). Start values are the window's
// designed values, which stay in force while the store holds nothing else.
struct ServerWindowSettings {
    bool logOutAfterUpload = false;                    // logOutCheck
    QString imagesDirectory;                           // copiesFolderEdit: folder of the dated local copies
    bool keepDatedCopies = false;                      // keepCopiesCheck
    qint32 refreshSeconds = 60;                        // intervalEdit
    QString remoteBaseName = QStringLiteral("kamera"); // fileNameEdit
    bool sendAsJpeg = true;                            // jpegChoice chosen (false: bmpChoice)
    // Added to the designed record (empty or 0: off, the designed behaviour):
    QString publicAddress;          // publicAddressEdit: the picture's web address, fetched after each upload
    QString healthAddress;          // healthAddressEdit: a heartbeat address asked after each cycle
    qint32 keepCopiesDays = 0;      // keepDaysEdit: dated copies older than this are removed
    qint32 keepCopiesMegabytes = 0; // keepMegabytesEdit: the dated copies' total size is kept below this
    qint32 copyNames = 0;           // copyNamesChoice: a CopyNames code, how the dated copies are named
};

// Settings edited in the image settings window (besides TextStyle and DateStyle).
struct ImageWindowSettings {
    qint32 jpegQuality = 80;      // qualityEdit
    bool jpegSmoothing = false;   // smoothingCheck
    bool jpegProgressive = false; // progressiveCheck
    bool greyscale = false;       // greyscaleCheck
    bool negative = false;        // negativeCheck
    bool resize = false;          // resizeCheck
    qint32 resizeWidth = 320;     // widthEdit
    qint32 resizeHeight = 240;    // heightEdit
    qint32 overlayMargin = 10;    // marginEdit: the overlay editor's margin box
};

// When the cycle counts and uploads: in the hours from `fromMinutes` to `toMinutes` (minutes after
// midnight; a window may cross midnight; equal means all day) of the days in `days`, and, with a sun
// schedule, only while the sun is up (or down) at the place, `sunOffsetMinutes` added at both ends.
struct ActiveHours {
    enum SunSchedule : qint32 { SunIgnored = 0, SunUp = 1, SunDown = 2 };
    static constexpr qint32 EveryDay = 0x7F; // bit 0 Monday ... bit 6 Sunday
    qint32 fromMinutes = 0;
    qint32 toMinutes = 0;
    qint32 days = EveryDay;
    qint32 sunSchedule = SunIgnored;
    qint32 latitudeMicrodegrees = 0;  // north positive
    qint32 longitudeMicrodegrees = 0; // east positive
    qint32 sunOffsetMinutes = 0;      // widens the sun's time at both ends; negative narrows it
    bool operator==(const ActiveHours&) const = default;
};

// The video of yesterday's dated copies, made every day at `atMinutes` after midnight, and published
// beside the picture when `isUploaded`.
struct DailyTimelapse {
    bool isOn = false;
    qint32 atMinutes = 5;
    bool isUploaded = false;
    bool operator==(const DailyTimelapse&) const = default;
};

// Settings edited in the program settings window.
struct ProgramWindowSettings {
    bool scaleToWindow = false;   // scaleToWindowCheck
    bool keepProportions = false; // keepProportionsCheck
    qint32 frameRate = 30;        // frameRateEdit
    bool startAtLogOn = false;    // startAtLogOnCheck
    bool uploadAtStart = false;   // uploadAtStartCheck
    bool alwaysOnTop = false;     // alwaysOnTopCheck
    // Added to the designed record: a frame that cannot be saved is logged and the camera opened
    // again at the next cycle, instead of a box and uploading switched off (the record's start value
    // is the designed behaviour; settings files without the value start with it on).
    bool keepTrying = false; // keepTryingCheck
    ActiveHours activeHours;
    DailyTimelapse dailyTimelapse;
    // Closing the program while uploading is on asks first (settings files without the value ask;
    // the record's start value is the designed behaviour).
    bool askBeforeQuitting = false; // askBeforeQuittingCheck
};

// Web addresses of the camera directory commands; no window edits them, the settings file may.
struct WebAddresses {
    QString cameraDirectory = QStringLiteral("https://skyloupe.example.net/"); // its search page is below it
    QString forum = QStringLiteral("https://skyloupe.example.net/forum/");
};

// A value that the upload worker and the user-interface thread both use.
template <typename T> class Guarded final {
public:
    explicit Guarded(T value = T()) : m_value(std::move(value)) {}
    T get() const {
        QMutexLocker lock(&m_mutex);
        return m_value;
    }
    void set(T value) {
        QMutexLocker lock(&m_mutex);
        m_value = std::move(value);
    }

private:
    mutable QMutex m_mutex;
    T m_value;
};

extern ServerSettings CurrentServer;
extern OverlayTextStyle TextStyle; // the free text
extern OverlayTextStyle DateStyle; // the date and time
extern ServerWindowSettings UploadOptions;
extern ImageWindowSettings ImageOptions;
extern ProgramWindowSettings ProgramOptions;
extern WebAddresses WebLinks;

// Folders and files, fixed at start (see app_paths.h).
extern QString AppDir;          // folder of the program file
extern QString DataDir;         // read-only data: languages/, help/
extern QString StateDir;        // files the program writes: frames, transfer log
extern QString TempFramePath;   // StateDir/temp.bmp: each upload frame is grabbed into it
extern QString TransferLogPath; // StateDir/logs.txt: the transfer log

extern qint32 UploadInterval;     // seconds between uploads in force
extern qint32 SecondsElapsed;     // seconds counted since the last cycle
extern qint32 ServerWindowHeight; // client height of the server settings window, fixed at the end of start-up

// Shared with the upload worker.
extern Guarded<QString> LastUploadTime; // time of day of the last successful upload, empty before
extern std::atomic<bool> UploadSessionOpen;
extern std::atomic<qint32> SendFailures;

// The current language file. A replaced instance stays alive while anyone (an upload worker) still
// holds it. Safe from any thread.
std::shared_ptr<const LanguageFile> languageFile();
void setLanguageFile(std::shared_ptr<const LanguageFile> language);
// The current language's text for `key`; empty without a language or key.
QString uiText(const QString& key);

} // namespace skyloupe
