#pragma once

// Every stored setting as one value: the server, the upload, the picture's finishing, the two overlay
// texts, the program's own settings and the web addresses. Values compare and copy as a whole.

#include <QString>

namespace skyloupe {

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
    Ftp = 0,    // FTP, or FTPS as the record's tlsMode says
    Sftp = 1,   // SFTP over SSH
    Folder = 2, // a folder of this machine, the record's directory (see FolderConnection)
};

// Whether `server` says where pictures go: a host, or for a folder of this machine, its folder.
bool isServerSetUp(const ServerSettings& server);
// Whether logging in to `server` needs its password: for FTP, once a server is set up; for SFTP,
// where no key file takes its place; never for a folder of this machine.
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

// Settings edited in the server settings window (besides the server). Start values are the window's
// designed values, which stay in force while the store holds nothing else.
struct UploadSettings {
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
    bool operator==(const UploadSettings&) const = default;
};

// Settings edited in the image settings window (besides the two overlay texts).
struct ImageSettings {
    qint32 jpegQuality = 80;      // qualityEdit
    bool jpegSmoothing = false;   // smoothingCheck
    bool jpegProgressive = false; // progressiveCheck
    bool greyscale = false;       // greyscaleCheck
    bool negative = false;        // negativeCheck
    bool resize = false;          // resizeCheck
    qint32 resizeWidth = 320;     // widthEdit
    qint32 resizeHeight = 240;    // heightEdit
    qint32 overlayMargin = 10;    // marginEdit: the overlay editor's margin box
    bool operator==(const ImageSettings&) const = default;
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
struct ProgramSettings {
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
    bool operator==(const ProgramSettings&) const = default;
};

// Web addresses of the camera directory commands; no window edits them, the settings file may.
struct WebAddresses {
    QString cameraDirectory = QStringLiteral("https://skyloupe.example.net/"); // its search page is below it
    QString forum = QStringLiteral("https://skyloupe.example.net/forum/");
    bool operator==(const WebAddresses&) const = default;
};

// Every setting, as one value.
struct Settings {
    ServerSettings server;
    UploadSettings upload;
    ImageSettings image;
    OverlayTextStyle text; // the free text
    OverlayTextStyle date; // the date and time
    ProgramSettings program;
    WebAddresses web;
    bool operator==(const Settings&) const = default;
};

} // namespace skyloupe
