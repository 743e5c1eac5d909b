#pragma once

#include <QApplication>
#include <QIcon>
#include <QString>

namespace skyloupe {

// The application title: the main window's caption, the tray icon's tip, the error box's caption.
inline const QString ApplicationTitle = QStringLiteral("SkyloupeWeb - Image Uploader");

// The program's icon, in every size that it is drawn in.
// The program's icon; with a warning badge (in the sizes of a notification area) while the last
// upload failed.
enum class IconBadge { None, Warning };
QIcon applicationIcon(IconBadge badge = IconBadge::None);

// The program's QApplication: no exception ever crosses the event loop; one that reaches it is
// shown in the standard error box.
class Application final : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// A second start of the windowed program while another holds the settings file: asks the running
// one to bring its window forward and answers 0; where none answers (the service without windows
// runs on the file), shows why nothing starts (`refusal`) and answers 1.
int showRunningProgram(const QString& refusal);

// The program: fixes its folders, creates the windows, shows the main window unless it starts in
// the tray, and runs the event loop until the main window is closed. Returns the exit code.
int runProgram(Application& application);

} // namespace skyloupe
