#pragma once

#include "core/program_state.h"

#include <QColor>
#include <QDialog>
#include <QToolButton>

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;

namespace skyloupe {

struct OverlayTextStyle;

// A flat button that shows one colour.
class ColorButton final : public QToolButton {
public:
    using QToolButton::QToolButton;
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color = Qt::black;
};

// ImageSettingsWindow, the image settings window; created once at start, shown and hidden afterwards.
// Every showing edits a draft, a copy of the settings in force: the preview shows the draft, Save
// writes it and puts it in force, Cancel and closing drop it. The overlay controls are shared by the
// two tabs and edit the overlay record of the tab shown: the date on tab 0, the free text on tab 1.
class ImageSettingsWindow final : public QDialog {
    Q_OBJECT
public:
    explicit ImageSettingsWindow(QWidget* parent = nullptr);

    QLabel* backgroundPicture;
    QGroupBox* jpegGroup;
    QSlider* qualitySlider;
    QSpinBox* qualityEdit;
    QCheckBox* smoothingCheck;
    QCheckBox* progressiveCheck;
    QGroupBox* effectsGroup;
    QCheckBox* greyscaleCheck;
    QCheckBox* negativeCheck;
    QCheckBox* resizeCheck;
    QLabel* widthLabel;
    QSpinBox* widthEdit;
    QLabel* heightLabel;
    QSpinBox* heightEdit;
    QLabel* sizeListLabel;
    QComboBox* sizeList;
    QTabWidget* overlayTabs;
    QCheckBox* overlayEnabledCheck;
    QLineEdit* overlayTextEdit;
    QLabel* positionLabel;
    std::array<QToolButton*, 5> positionButtons; // SpPos0 to SpPos4: button n chooses position code n
    QWidget* positionMarker;                     // the marker under the chosen position button
    QLabel* marginLabel;
    QSpinBox* marginEdit;
    QLabel* colorLabel;
    ColorButton* colorButton;
    QCheckBox* outlineCheck; // the edge around the text
    QLabel* fontSizeLabel;
    QSpinBox* fontSizeEdit;
    QLabel* fontLabel;
    QComboBox* fontChoice;
    QLabel* fontFallbackLabel; // the face the overlay is drawn in when the named face is not installed
    QPushButton* cancelButton;
    QPushButton* previewButton;
    QPushButton* saveButton;

    // The position code the marker shows; kept between showings.
    quint8 selectedPosition = 0;

    // What the window shows and edits: a copy of the settings in force, taken when it was shown.
    const Settings& draft() const { return m_draft; }

    // Shows the window as the main window's menu does: not modal; an open window comes to the front.
    void openFromMainWindow();

    void loadControls();
    // Loads the overlay record of the tab shown into the shared controls.
    void overlayTabChanged();
    // The click handler of SpPos0 to SpPos4: button n chooses position code n.
    void positionClicked(int n);
    void chooseColor();
    void marginChanged();
    void fontSizeChanged();
    void fontChanged();
    void overlayEnabledClicked();
    void outlineClicked();
    void overlayTextChanged();
    void qualitySliderChanged();
    void qualityEditChanged();
    void resizeClicked();
    void sizeListChanged(int item);
    void save();
    void cancel();
    // Grabs a frame into the preview frame file, finishes it as an upload would and shows it in the
    // preview window.
    void showPreview();

    // Cancel, Escape and the close button: the draft is dropped.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createJpegGroup();
    void createEffectsGroup();
    void createOverlayTabs();
    void createPositionRow();
    void connectHandlers();
    OverlayTextStyle& activeStyle();
    void moveMarker(int n);
    void showFontFallback();
    // Fits the buttons and the overlay editor's column to their texts.
    void fitTexts();

    Settings m_draft;         // what the window shows and edits; Save puts its image and overlay parts in force
    QWidget* m_overlayColumn; // the controls right of the overlay editor's labels
};

} // namespace skyloupe
