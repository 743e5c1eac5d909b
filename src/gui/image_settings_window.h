#pragma once

#include "core/program_state.h"
#include "gui/holders_when_shown.h"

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
// The JPEG and effect controls are the holders of their settings (ImageOptions): a change in them is
// in force at once, for the next finished frame. The overlay controls are shared by the two tabs and
// edit the overlay record of the tab shown: DateStyle on tab 0, TextStyle on tab 1.
class ImageSettingsWindow final : public QDialog {
    Q_OBJECT
public:
    explicit ImageSettingsWindow(QWidget* parent = nullptr);

    QLabel* ITlo;
    QGroupBox* GJpg;
    QSlider* TrackBar1;
    QSpinBox* ECompress;
    QCheckBox* CSmooth;
    QCheckBox* CProgress;
    QGroupBox* GEffects;
    QCheckBox* CGray;
    QCheckBox* CInvert;
    QCheckBox* CResize;
    QLabel* lWidth;
    QSpinBox* EWidth;
    QLabel* lHeight;
    QSpinBox* EHeight;
    QLabel* lList;
    QComboBox* CList;
    QTabWidget* Karty;
    QCheckBox* ChEnabled;
    QLineEdit* EText;
    QLabel* lPosition;
    std::array<QToolButton*, 5> SpPos; // SpPos0 to SpPos4: button n chooses position code n
    QWidget* SPos;                     // the marker under the chosen position button
    QLabel* lMargin;
    QSpinBox* SMargin;
    QLabel* lColor;
    ColorButton* BKolor;
    QCheckBox* ChOutline; // the edge around the text
    QLabel* lSize;
    QSpinBox* SSize;
    QLabel* lFont;
    QComboBox* CFonts;
    QLabel* lFontFallback; // the face the overlay is drawn in when the named face is not installed
    QPushButton* bCancel;
    QPushButton* bPreview;
    QPushButton* bSave;

    // The position code the marker shows; kept between showings.
    quint8 SelectedPosition = 0;

    // Shows the window as the main window's menu does: not modal; an open window comes to the front.
    void openFromMainWindow();

    void FormShow();
    // Loads the overlay record of the tab shown into the shared controls.
    void KartyTabChanged();
    // The click handler of SpPos0 to SpPos4: button n chooses position code n.
    void SpPosClick(int n);
    void BKolorClick();
    void SMarginChange();
    void SSizeChange();
    void CFontsChange();
    void ChEnabledClick();
    void ChOutlineClick();
    void ETextChange();
    void TrackBar1Change();
    void ECompressChange();
    void CResizeClick();
    void CListChange(int item);
    void bSaveClick();
    void bCancelClick();
    // Grabs a frame into the preview frame file, finishes it as an upload would and shows it in the
    // preview window.
    void bPreviewClick();

    // Cancel, Escape and the close button: the holders as they were when the window was shown.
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
    OverlayTextStyle& activeStyle() const;
    void moveMarker(int n);
    void showFontFallback();
    // Fits the buttons and the overlay editor's column to their texts.
    void fitTexts();

    HoldersWhenShown<ImageWindowSettings, OverlayTextStyle, OverlayTextStyle> m_whenShown{ImageOptions, TextStyle,
                                                                                          DateStyle};
    QWidget* m_overlayColumn; // the controls right of the overlay editor's labels
};

} // namespace skyloupe
