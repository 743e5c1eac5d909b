/*
 * Creates, finds and destroys the program's nine windows, and returns the keyboard to one of them
 * after a dialog closes. ProgramWindows builds every window through create(), which stores it both
 * in its owning member and in its global The... pointer; destroy() clears the global before
 * deleting the window, in reverse order. programWindow() and addPanelBackground() read those
 * globals, so both must cope with null while windows are still being built or torn down.
 * KeyboardReturn follows the application's focus changes and keeps a short history of the windows
 * that had the keyboard.
 */
#include "gui/program_windows.h"

#include "gui/about_window.h"
#include "gui/image_settings_window.h"
#include "gui/language_window.h"
#include "gui/main_window.h"
#include "gui/manual_window.h"
#include "gui/preview_window.h"
#include "gui/program_settings_window.h"
#include "gui/server_settings_window.h"
#include "gui/source_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace skyloupe {

MainWindow* TheMainWindow = nullptr;
ServerSettingsWindow* TheServerSettingsWindow = nullptr;
SourceWindow* TheSourceWindow = nullptr;
ImageSettingsWindow* TheImageSettingsWindow = nullptr;
PreviewWindow* ThePreviewWindow = nullptr;
ProgramSettingsWindow* TheProgramSettingsWindow = nullptr;
AboutWindow* TheAboutWindow = nullptr;
LanguageWindow* TheLanguageWindow = nullptr;
ManualWindow* TheManualWindow = nullptr;

namespace {

template <typename Window> Window* create(std::unique_ptr<Window>& owner, Window*& instance, auto&&... arguments) {
    owner = std::make_unique<Window>(arguments...);
    instance = owner.get();
    return instance;
}

// The global is cleared first, so code run while the window is being deleted finds null rather
// than a window half destroyed.
template <typename Window> void destroy(std::unique_ptr<Window>& owner, Window*& instance) {
    instance = nullptr;
    owner.reset();
}

} // namespace

QLabel* addPanelBackground(QWidget& window, const QColor& colour, const QRect& area) {
    QPalette background = window.palette();
    background.setColor(QPalette::Window, colour);
    window.setPalette(background);
    // Without auto-fill the palette colour set above is never painted behind the controls.
    window.setAutoFillBackground(true);
    // Made before the window's other controls, so later children stack above this picture.
    auto* picture = new QLabel(&window);
    picture->setObjectName(QStringLiteral("ITlo"));
    picture->setGeometry(area);
    picture->setScaledContents(true);
    // Null while the main window itself is being built, so its own panel gets no picture here.
    if (TheMainWindow) {
        picture->setPixmap(TheMainWindow->backgroundPicture->pixmap());
    }
    return picture;
}

QWidget* programWindow(const QString& instanceName) {
    // Null entries, for windows not yet made or already destroyed, are skipped; the first name
    // match wins.
    for (QWidget* window : std::initializer_list<QWidget*>{
             TheMainWindow, TheServerSettingsWindow, TheSourceWindow, TheImageSettingsWindow, ThePreviewWindow,
             TheProgramSettingsWindow, TheAboutWindow, TheLanguageWindow, TheManualWindow}) {
        if (window && window->objectName() == instanceName) {
            return window;
        }
    }
    return nullptr;
}

KeyboardReturn::KeyboardReturn() {
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &KeyboardReturn::focusMoved);
}

void KeyboardReturn::focusMoved(QWindow* window) {
    // Drops deleted windows and any earlier entry for this window, so it moves to the end without
    // duplicates.
    std::erase_if(m_had, [window](const QPointer<QWindow>& had) { return !had || had == window; });
    if (!window) {
        // (The window that closed is hidden once its hiding is done.)
        QTimer::singleShot(0, this, &KeyboardReturn::giveBack);
        return;
    }
    m_had.emplace_back(window);
    constexpr std::size_t Kept = 16;
    // The history keeps at most the 16 newest windows; the oldest goes first.
    if (m_had.size() > Kept) {
        m_had.erase(m_had.begin());
    }
    // Some platforms leave the keyboard with a window that hides: its hiding counts as leaving it.
    connect(window, &QWindow::visibleChanged, this, &KeyboardReturn::windowShownOrHidden, Qt::UniqueConnection);
    if (!window->isVisible()) { // (the keyboard given to a window that has closed since)
        QTimer::singleShot(0, this, &KeyboardReturn::giveBack);
    }
}

void KeyboardReturn::windowShownOrHidden(bool visible) {
    if (!visible) {
        QTimer::singleShot(0, this, &KeyboardReturn::giveBack);
    }
}

void KeyboardReturn::giveBack() {
    const QWindow* focus = QGuiApplication::focusWindow();
    // If the last window in the history is still shown while no shown window of ours has focus,
    // the keyboard went to another program and is left there.
    if ((focus && focus->isVisible()) || m_had.empty() || (m_had.back() && m_had.back()->isVisible())) {
        return; // the keyboard is with a window of ours, or went to another program
    }
    // Example: history [main, source]; source closes, so source is popped and main is asked to
    // take the keyboard.
    while (!m_had.empty() && !(m_had.back() && m_had.back()->isVisible())) {
        m_had.pop_back();
    }
    // A minimized window is not raised just to take the keyboard.
    if (!m_had.empty() && m_had.back()->windowState() != Qt::WindowMinimized) {
        m_had.back()->requestActivate();
    }
}

ProgramWindows::ProgramWindows(const QStringList& arguments) {
    // The main window comes first: the server settings window takes its connection and transfer
    // log, and panel backgrounds copy its picture.
    create(m_mainWindow, TheMainWindow, arguments);
    create(m_serverSettingsWindow, TheServerSettingsWindow, m_mainWindow->serverConnection(),
           m_mainWindow->transferLog());
    create(m_sourceWindow, TheSourceWindow);
    create(m_imageSettingsWindow, TheImageSettingsWindow);
    create(m_previewWindow, ThePreviewWindow);
    create(m_programSettingsWindow, TheProgramSettingsWindow);
    create(m_aboutWindow, TheAboutWindow);
    create(m_languageWindow, TheLanguageWindow);
    create(m_manualWindow, TheManualWindow);
}

ProgramWindows::~ProgramWindows() {
    destroy(m_manualWindow, TheManualWindow);
    destroy(m_languageWindow, TheLanguageWindow);
    destroy(m_aboutWindow, TheAboutWindow);
    destroy(m_programSettingsWindow, TheProgramSettingsWindow);
    destroy(m_previewWindow, ThePreviewWindow);
    destroy(m_imageSettingsWindow, TheImageSettingsWindow);
    destroy(m_sourceWindow, TheSourceWindow);
    destroy(m_serverSettingsWindow, TheServerSettingsWindow);
    // The main window goes last, so it outlives the windows built from its connection and log.
    destroy(m_mainWindow, TheMainWindow);
}

} // namespace skyloupe
