#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <memory>
#include <vector>

class QColor;
class QLabel;
class QRect;
class QWidget;

namespace skyloupe {

class MainWindow;
class ServerSettingsWindow;
class SourceWindow;
class ImageSettingsWindow;
class PreviewWindow;
class ProgramSettingsWindow;
class AboutWindow;
class LanguageWindow;
class ManualWindow;

// The nine windows, each created once and kept to the end.
extern MainWindow* TheMainWindow;
extern ServerSettingsWindow* TheServerSettingsWindow;
extern SourceWindow* TheSourceWindow;
extern ImageSettingsWindow* TheImageSettingsWindow;
extern PreviewWindow* ThePreviewWindow;
extern ProgramSettingsWindow* TheProgramSettingsWindow;
extern AboutWindow* TheAboutWindow;
extern LanguageWindow* TheLanguageWindow;
extern ManualWindow* TheManualWindow;

// Gives a settings window its background: the colour `colour`, and over `area` the picture control
// backgroundPicture with the main window's panel picture stretched over it, below the controls made afterwards.
QLabel* addPanelBackground(QWidget& window, const QColor& colour, const QRect& area);

// The window with the given designed instance name ("Form1", "FAbout", ...); null when there is none.
QWidget* programWindow(const QString& instanceName);

// Gives the keyboard back to the window that opened a dialog once the dialog closes (the source
// window, an error box, ...), since a window manager may give it to the desktop instead: when the
// window that had the keyboard is hidden and none of ours has it, the last one that had it before
// and is still shown gets it. A window left for another program's keeps nothing.
class KeyboardReturn final : public QObject {
public:
    KeyboardReturn();

private:
    void focusMoved(QWindow* window);
    void windowShownOrHidden(bool visible);
    void giveBack();
    std::vector<QPointer<QWindow>> m_had; // the windows that had the keyboard, the last one last
};

// Owns the nine windows: creates them in their fixed order (main window first) and destroys them
// in reverse order, setting the instance pointers above.
class ProgramWindows final {
public:
    explicit ProgramWindows(const QStringList& arguments);
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

private:
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<ServerSettingsWindow> m_serverSettingsWindow;
    std::unique_ptr<SourceWindow> m_sourceWindow;
    std::unique_ptr<ImageSettingsWindow> m_imageSettingsWindow;
    std::unique_ptr<PreviewWindow> m_previewWindow;
    std::unique_ptr<ProgramSettingsWindow> m_programSettingsWindow;
    std::unique_ptr<AboutWindow> m_aboutWindow;
    std::unique_ptr<LanguageWindow> m_languageWindow;
    std::unique_ptr<ManualWindow> m_manualWindow;
    KeyboardReturn m_keyboardReturn;
};

} // namespace skyloupe
