#pragma once

#include <QDialog>

class QLabel;

namespace skyloupe {

// PreviewWindow, the image preview window; created once at start, shown and hidden afterwards. It
// shows one picture file at the picture's own size and stays on top of the other windows.
class PreviewWindow final : public QDialog {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    QLabel* pictureLabel; // the picture, stretched over the whole client area

    // Sizes the window to `picture` and shows it, not modal. An open window stays where it is and
    // shows the new picture. A picture larger than the screen is shown smaller, keeping its
    // proportions, so that the whole window stays on the screen.
    void showPicture(const QImage& picture);
    // The same for the picture file at `path`, decoded as the format its extension names. Throws
    // when the file cannot be read as that format.
    void showPicture(const QString& path);
};

} // namespace skyloupe
