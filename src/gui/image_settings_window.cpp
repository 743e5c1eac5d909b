/*
 * Builds and runs the image settings window: JPEG compression, picture effects, and two overlay
 * texts, the date and a free text. The constructor places the controls at designed places,
 * connects each to a handler that writes into m_draft, and fits button and label widths to their
 * texts. Each showing copies the settings in force into m_draft through loadControls. The overlay
 * controls are shared, and activeStyle picks the record of the tab shown. Save merges the draft's
 * image, text and date parts into the settings in force and commits them. Cancel and closing drop
 * the draft, and Preview finishes a grabbed frame with it.
 */
#include "gui/image_settings_window.h"

#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "cycle/upload_cycle.h"
#include "gui/apply_language.h"
#include "gui/error_box.h"
#include "gui/main_window.h"
#include "gui/preview_window.h"
#include "gui/program_windows.h"
#include "gui/window_design.h"
#include "imaging/frame_finishing.h"
#include "imaging/picture_effects.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include <limits>

namespace skyloupe {

namespace {

// Used for both the window and its background panel, so the panel covers the whole client area.
constexpr QSize ImageWindowClientSize{611, 325};
// The top of the bottom button row; fitTexts places the three buttons on it.
constexpr int ButtonsTop = 288;
// fitTexts widens a button from this size when its text needs more, but never narrows it below.
constexpr QSize DesignedButtonSize{75, 25};
// activeStyle and overlayTabChanged compare the current tab with this; every other tab edits the
// date record.
constexpr int FreeTextTab = 1;

// The resize list's items, in order.
constexpr std::array<QSize, 5> ListedSizes{{{160, 120}, {320, 240}, {640, 480}, {800, 600}, {1024, 768}}};

// The position buttons' pictures, by position code.
constexpr std::array<const char*, 5> PositionPictures{
    ":/position-bottom-right.png", ":/position-bottom-left.png", ":/position-top-right.png",
    ":/position-top-left.png",     ":/position-centre.png",
};
// Button n stands at left 58 + 26n, so the five lie at 58, 84, 110, 136 and 162 with a 1-pixel gap
// between 25-pixel sides.
constexpr int PositionRowLeft = 58;
constexpr int PositionRowTop = 78;
constexpr int PositionStep = 26;
constexpr int PositionSide = 25;

// The overlay editor: labels on the left, their controls in a column right of them.
constexpr int LabelsLeft = 8;
constexpr int LabelGap = 4;
// The column starts at the first position button's designed corner, so that button lands at 0,0
// inside it.
constexpr QPoint ColumnOrigin{PositionRowLeft, PositionRowTop};
// Tall enough for the designed rows from 78 down to the fallback note, which ends at 232.
constexpr int ColumnHeight = 160;

// A designed place on the tab control as a place in the column.
QRect inColumn(QRect designed) {
    // For example, the margin box designed at {58, 110, 57, 20} becomes {0, 32, 57, 20} in the
    // column.
    return designed.translated(-ColumnOrigin.x(), -ColumnOrigin.y());
}

// An integer spin box holding `value`, clamped to `low` to `high`; by default it takes any number.
QSpinBox* spinBox(QWidget* parent, const char* name, QRect geometry, int value,
                  int low = std::numeric_limits<int>::min(), int high = std::numeric_limits<int>::max()) {
    auto* box = designedControl<QSpinBox>(parent, name, geometry);
    // The range is set before the value, because QSpinBox's default range of 0 to 99 would clamp a
    // width such as 640 to 99.
    box->setRange(low, high);
    box->setValue(value);
    return box;
}

// A square with a black outline, filled with one colour.
class Square final : public QWidget {
public:
    Square(const QColor& fill, QWidget* parent) : QWidget(parent), m_fill(fill) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Qt::black);
        painter.setBrush(m_fill);
        // Shrunk by one pixel so the right and bottom outline edges fall inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QColor m_fill;
};

} // namespace

void ColorButton::setColor(const QColor& color) {
    m_color = color;
    // Repaints at once with the new colour.
    update();
}

void ColorButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The outline takes the highlight colour while the button has keyboard focus, since it takes
    // focus by Tab.
    painter.setPen(hasFocus() ? palette().color(QPalette::Highlight) : QColor(Qt::darkGray));
    painter.setBrush(m_color);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

ImageSettingsWindow::ImageSettingsWindow(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FUstawienia", QStringLiteral("Ustawienia"), ImageWindowClientSize, WindowBorder::Tool,
                              StaysOnTop::Yes});
    // Created first, so the controls made after it paint above it.
    backgroundPicture = addPanelBackground(*this, QColor(245, 245, 245), {{0, 0}, ImageWindowClientSize});

    createJpegGroup();
    createEffectsGroup();
    createOverlayTabs();

    // Created with no geometry; fitTexts places the three buttons.
    cancelButton = designedControl<QPushButton>(this, "bCancel", {}, QStringLiteral("Anuluj"));
    previewButton = designedControl<QPushButton>(this, "bPreview", {}, QStringLiteral("Podgląd"));
    saveButton = designedControl<QPushButton>(this, "bSave", {}, QStringLiteral("Zapisz"));
    makeSaveTheDefault(*this, *saveButton);
    fitTexts();
    // Both filters catch LayoutRequest events, which make fitTexts run again when texts change.
    installEventFilter(this);
    overlayTabs->installEventFilter(this);

    connectHandlers();
    // Sets the note for the font chosen at construction, before any change handler has run.
    showFontFallback();

    setKeyboardOrder({overlayTabs,        overlayEnabledCheck, overlayTextEdit,    positionButtons[0],
                      positionButtons[1], positionButtons[2],  positionButtons[3], positionButtons[4],
                      marginEdit,         colorButton,         outlineCheck,       fontSizeEdit,
                      fontChoice,         qualitySlider,       qualityEdit,        smoothingCheck,
                      progressiveCheck,   greyscaleCheck,      negativeCheck,      resizeCheck,
                      widthEdit,          heightEdit,          sizeList,           cancelButton,
                      previewButton,      saveButton});
    // Focus starts on the tab control, first in the keyboard order.
    overlayTabs->setFocus();
}

void ImageSettingsWindow::createJpegGroup() {
    jpegGroup = designedControl<QGroupBox>(this, "GJpg", {10, 8, 291, 115}, QStringLiteral("Kompersja JPG"));
    qualitySlider = designedControl<QSlider>(jpegGroup, "TrackBar1", {8, 32, 211, 23}, Qt::Horizontal);
    // Both quality controls run from 0 to 100 and start at the default ImageSettings quality.
    qualitySlider->setRange(0, 100);
    qualitySlider->setTickPosition(QSlider::TicksBelow);
    qualitySlider->setTickInterval(5);
    qualitySlider->setValue(ImageSettings().jpegQuality);
    qualityEdit = spinBox(jpegGroup, "ECompress", {224, 31, 57, 20}, ImageSettings().jpegQuality, 0, 100);
    smoothingCheck = designedControl<QCheckBox>(jpegGroup, "CSmooth", {10, 66, 271, 20}, QStringLiteral("wygładzanie"));
    progressiveCheck =
        designedControl<QCheckBox>(jpegGroup, "CProgress", {12, 86, 269, 20}, QStringLiteral("zapis progresywny"));
}

void ImageSettingsWindow::createEffectsGroup() {
    effectsGroup = designedControl<QGroupBox>(this, "GEffects", {10, 126, 291, 153}, QStringLiteral("Efekty"));
    greyscaleCheck = designedControl<QCheckBox>(effectsGroup, "CGray", {12, 20, 269, 20},
                                                QStringLiteral("zapis w odcieniach szarości"));
    negativeCheck =
        designedControl<QCheckBox>(effectsGroup, "CInvert", {12, 40, 269, 20}, QStringLiteral("odwróć kolory"));
    resizeCheck =
        designedControl<QCheckBox>(effectsGroup, "CResize", {12, 60, 269, 20}, QStringLiteral("zmień rozmiar"));

    // The labels end where their boxes begin, whatever the length of their texts.
    widthLabel = designedControl<QLabel>(effectsGroup, "lWidth", {4, 88, 82, 20}, QStringLiteral("szerokość"));
    widthLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    widthEdit = spinBox(effectsGroup, "EWidth", {90, 88, 57, 20}, ImageSettings().resizeWidth);
    heightLabel = designedControl<QLabel>(effectsGroup, "lHeight", {148, 88, 58, 20}, QStringLiteral("wysokość"));
    heightLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    heightEdit = spinBox(effectsGroup, "EHeight", {210, 88, 57, 20}, ImageSettings().resizeHeight);
    sizeListLabel =
        designedControl<QLabel>(effectsGroup, "lList", {4, 118, 128, 21}, QStringLiteral("wybierz z listy"));
    sizeListLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeList = designedControl<QComboBox>(effectsGroup, "CList", {136, 118, 131, 21});
    for (const QSize size : ListedSizes) {
        sizeList->addItem(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
    }
    // Item 1 is 320 x 240.
    sizeList->setCurrentIndex(1);
    // Disabled until resize is ticked; resizeClicked switches all three together.
    widthEdit->setEnabled(false);
    heightEdit->setEnabled(false);
    sizeList->setEnabled(false);
}

void ImageSettingsWindow::createOverlayTabs() {
    // The two pages stay empty; the shared controls below are children of the tab control itself.
    overlayTabs = designedControl<QTabWidget>(this, "Karty", {308, 16, 289, 263});
    overlayTabs->addTab(new QWidget(overlayTabs), QStringLiteral("Data"));
    overlayTabs->addTab(new QWidget(overlayTabs), QStringLiteral("Tekst"));
    // The controls below lie on the tab control itself, over its pages: both tabs share them.
    overlayEnabledCheck =
        designedControl<QCheckBox>(overlayTabs, "ChEnabled", {10, 31, 267, 20}, QStringLiteral("Wyświetl"));
    overlayTextEdit = designedControl<QLineEdit>(overlayTabs, "EText", {10, 51, 267, 20});
    // Stands until a showing on the free text tab loads the record's text.
    overlayTextEdit->setText(CameraDirectoryHost);
    // overlayTabChanged shows it only on the free text tab.
    overlayTextEdit->hide();
    positionLabel =
        designedControl<QLabel>(overlayTabs, "lPosition", {LabelsLeft, 78, 50, 25}, QStringLiteral("pozycja:"));
    marginLabel =
        designedControl<QLabel>(overlayTabs, "lMargin", {LabelsLeft, 110, 50, 20}, QStringLiteral("margines"));
    colorLabel = designedControl<QLabel>(overlayTabs, "lColor", {LabelsLeft, 136, 50, 20}, QStringLiteral("kolor:"));
    fontSizeLabel = designedControl<QLabel>(overlayTabs, "lSize", {LabelsLeft, 164, 50, 20}, QStringLiteral("rozmiar"));
    fontLabel = designedControl<QLabel>(overlayTabs, "lFont", {LabelsLeft, 192, 50, 21}, QStringLiteral("czcionka"));

    // The controls right of the labels stand in one column, which moves right when a label's text
    // needs more room than designed.
    m_overlayColumn = new QWidget(overlayTabs);
    // A first place at the designed origin; fitTexts moves the column right of the widest label.
    m_overlayColumn->setGeometry(ColumnOrigin.x(), ColumnOrigin.y(), overlayTabs->width() - ColumnOrigin.x(),
                                 ColumnHeight);
    createPositionRow();
    marginEdit = spinBox(m_overlayColumn, "SMargin", inColumn({58, 110, 57, 20}), ImageSettings().overlayMargin);
    colorButton = designedControl<ColorButton>(m_overlayColumn, "BKolor", inColumn({58, 136, 20, 20}));
    colorButton->setCursor(Qt::PointingHandCursor);
    colorButton->setFocusPolicy(Qt::StrongFocus);
    outlineCheck = designedControl<QCheckBox>(m_overlayColumn, "ChOutline", inColumn({90, 136, 187, 20}),
                                              QStringLiteral("obwódka"));
    // Starts at 12 until a showing loads the tab's record.
    fontSizeEdit = spinBox(m_overlayColumn, "SSize", inColumn({58, 164, 57, 20}), 12);
    fontChoice = designedControl<QComboBox>(m_overlayColumn, "CFonts", inColumn({58, 192, 145, 21}));
    // Editable so a family name can be typed; NoInsert keeps typed names out of the list.
    fontChoice->setEditable(true);
    fontChoice->setInsertPolicy(QComboBox::NoInsert);
    QStringList installed = QFontDatabase::families();
    // Private families are system faces not meant for choosing, so they are left out before
    // overlayFontFamilies gets the list.
    installed.removeIf([](const QString& family) { return QFontDatabase::isPrivateFamily(family); });
    fontChoice->addItems(overlayFontFamilies(installed));
    fontChoice->setCurrentText(QStringLiteral("Tahoma"));
    // The italic note under the font choice; showFontFallback fills it and hides it when the face
    // is installed.
    fontFallbackLabel = designedControl<QLabel>(m_overlayColumn, "lFontFallback", inColumn({58, 215, 219, 17}));
    QFont note = fontFallbackLabel->font();
    note.setItalic(true);
    fontFallbackLabel->setFont(note);
}

void ImageSettingsWindow::createPositionRow() {
    // Under the buttons: a silver square each, and above those the marker of the chosen position.
    const char* const shapeNames[] = {"Shape5", "Shape1", "Shape2", "Shape3", "Shape4"};
    // Position n's square in column coordinates; n = 2 gives designed left 110, which is 52 in the
    // column.
    const auto place = [](std::size_t n) {
        return inColumn(
            {PositionRowLeft + static_cast<int>(n) * PositionStep, PositionRowTop, PositionSide, PositionSide});
    };
    // The silver squares are created first, so they lie under the marker and the buttons.
    for (std::size_t n = 0; n < positionButtons.size(); ++n) {
        auto* shape = new Square(QColor(192, 192, 192), m_overlayColumn);
        shape->setObjectName(QString::fromUtf8(shapeNames[n]));
        shape->setGeometry(place(n));
    }
    // Created after the squares and before the buttons, it paints between them; it starts under
    // position 0.
    positionMarker = new Square(QColor(162, 183, 240), m_overlayColumn);
    positionMarker->setObjectName(QStringLiteral("SPos"));
    positionMarker->setGeometry(place(0));
    for (std::size_t n = 0; n < positionButtons.size(); ++n) {
        // The object names run SpPos0 to SpPos4, matching the index and the position code.
        positionButtons[n] = designedControl<QToolButton>(
            m_overlayColumn, QStringLiteral("SpPos%1").arg(n).toUtf8().constData(), place(n));
        positionButtons[n]->setAutoRaise(true);
        positionButtons[n]->setIcon(QIcon(QString::fromUtf8(PositionPictures[n])));
        positionButtons[n]->setIconSize(QSize(20, 20));
    }
}

void ImageSettingsWindow::connectHandlers() {
    // The slider sets the spin box, whose handler writes the draft and sets the slider back.
    // setValue with an unchanged value emits nothing, so the round trip stops.
    connect(qualitySlider, &QSlider::valueChanged, this, [this] { qualitySliderChanged(); });
    connect(qualityEdit, &QSpinBox::valueChanged, this, [this] { qualityEditChanged(); });
    connect(resizeCheck, &QCheckBox::toggled, this, [this] { resizeClicked(); });
    // activated fires only on a user's choice, not when setCurrentIndex runs in code.
    connect(sizeList, &QComboBox::activated, this, [this](int item) { sizeListChanged(item); });
    // The controls edit the draft; nothing of it is in force before Save.
    connect(smoothingCheck, &QCheckBox::toggled, this, [this](bool on) { m_draft.image.jpegSmoothing = on; });
    connect(progressiveCheck, &QCheckBox::toggled, this, [this](bool on) { m_draft.image.jpegProgressive = on; });
    connect(greyscaleCheck, &QCheckBox::toggled, this, [this](bool on) { m_draft.image.greyscale = on; });
    connect(negativeCheck, &QCheckBox::toggled, this, [this](bool on) { m_draft.image.negative = on; });
    connect(widthEdit, &QSpinBox::valueChanged, this, [this](int width) { m_draft.image.resizeWidth = width; });
    connect(heightEdit, &QSpinBox::valueChanged, this, [this](int height) { m_draft.image.resizeHeight = height; });

    connect(overlayTabs, &QTabWidget::currentChanged, this, [this] { overlayTabChanged(); });
    for (std::size_t n = 0; n < positionButtons.size(); ++n) {
        // n is captured by value, so each button keeps its own position code.
        connect(positionButtons[n], &QToolButton::clicked, this, [this, n] { positionClicked(static_cast<int>(n)); });
    }
    connect(colorButton, &QToolButton::clicked, this, [this] { runHandler([this] { chooseColor(); }); });
    connect(marginEdit, &QSpinBox::valueChanged, this, [this] { marginChanged(); });
    connect(fontSizeEdit, &QSpinBox::valueChanged, this, [this] { fontSizeChanged(); });
    // currentTextChanged also fires on every typed character, so the record and the fallback note
    // follow the typing.
    connect(fontChoice, &QComboBox::currentTextChanged, this, [this] { fontChanged(); });
    connect(overlayEnabledCheck, &QCheckBox::toggled, this, [this] { overlayEnabledClicked(); });
    connect(outlineCheck, &QCheckBox::toggled, this, [this] { outlineClicked(); });
    // setText in overlayTabChanged fires this as well, writing the loaded text back.
    connect(overlayTextEdit, &QLineEdit::textChanged, this, [this] { overlayTextChanged(); });

    // The three buttons' handlers run through runHandler.
    connect(cancelButton, &QPushButton::clicked, this, [this] { runHandler([this] { cancel(); }); });
    connect(previewButton, &QPushButton::clicked, this, [this] { runHandler([this] { showPreview(); }); });
    connect(saveButton, &QPushButton::clicked, this, [this] { runHandler([this] { save(); }); });
}

// Example for the buttons: save ends at 597, so a preview text needing 90 pixels puts preview at
// 427 to 517 and shifts cancel 15 pixels left, to 345 to 420.
void ImageSettingsWindow::fitTexts() {
    // The designed widths fit the designed texts; a longer text widens its button to the left, and
    // the buttons left of it move along.
    const std::pair<QPushButton*, int> row[] = {{saveButton, 522}, {previewButton, 442}, {cancelButton, 360}};
    int shift = 0;
    for (const auto& [button, designedLeft] : row) {
        // A button is never narrower than designed.
        const int width = std::max(DesignedButtonSize.width(), button->sizeHint().width());
        const int right = designedLeft + DesignedButtonSize.width() - shift;
        button->setGeometry(right - width, ButtonsTop, width, DesignedButtonSize.height());
        // Each widening adds to the shift of every button further left.
        shift += width - DesignedButtonSize.width();
    }
    // The overlay editor's column stands right of its widest label.
    QLabel* const labels[] = {positionLabel, marginLabel, colorLabel, fontSizeLabel, fontLabel};
    // Example for the labels: a label needing 60 pixels gives a column left of 8 + 60 + 4 = 72,
    // and every label is made 60 wide.
    int columnLeft = ColumnOrigin.x();
    for (const QLabel* label : labels) {
        // The column never starts left of its designed place at 58.
        columnLeft = std::max(columnLeft, LabelsLeft + label->sizeHint().width() + LabelGap);
    }
    for (QLabel* label : labels) {
        // All labels take the same width, so the column's controls stay lined up.
        label->resize(columnLeft - LabelsLeft - LabelGap, label->height());
    }
    // The column is narrowed by as much as it moves, so it still ends at the tab control's right
    // edge.
    m_overlayColumn->setGeometry(columnLeft, ColumnOrigin.y(), overlayTabs->width() - columnLeft, ColumnHeight);
}

bool ImageSettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    // A text of the window or of the tab control changed while it is shown (a language applied).
    if (event->type() == QEvent::LayoutRequest) {
        fitTexts();
    }
    // The event is always passed on, never consumed here.
    return QDialog::eventFilter(watched, event);
}

void ImageSettingsWindow::openFromMainWindow() {
    // show on a window that is already open only leaves it as it is; raise and activateWindow
    // bring it forward.
    show();
    raise();
    activateWindow();
}

void ImageSettingsWindow::showEvent(QShowEvent* event) {
    // The controls are filled before the base handler shows the window, so its first paint shows
    // the loaded values.
    runHandler([this] { loadControls(); });
    QDialog::showEvent(event);
}

void ImageSettingsWindow::loadControls() {
    // Each showing starts the draft afresh from the settings in force, leaving whatever an earlier
    // showing left in controls and draft behind.
    m_draft = TheMainWindow->station().settings();
    fitTexts();
    // Each position button names its corner.
    const std::array<std::pair<const char*, const char*>, 5> corners{{{"PosBottomRight", "prawy dolny róg"},
                                                                      {"PosBottomLeft", "lewy dolny róg"},
                                                                      {"PosTopRight", "prawy górny róg"},
                                                                      {"PosTopLeft", "lewy górny róg"},
                                                                      {"PosCentre", "środek"}}};
    for (std::size_t n = 0; n < positionButtons.size(); ++n) {
        // The tip comes from textOrDesigned, given each corner's key and its designed text.
        positionButtons[n]->setToolTip(
            textOrDesigned(QString::fromLatin1(corners[n].first), QString::fromUtf8(corners[n].second)));
    }
    // Only the spin box is set; its handler writes the draft and moves the slider along.
    qualityEdit->setValue(m_draft.image.jpegQuality);
    smoothingCheck->setChecked(m_draft.image.jpegSmoothing);
    progressiveCheck->setChecked(m_draft.image.jpegProgressive);
    greyscaleCheck->setChecked(m_draft.image.greyscale);
    negativeCheck->setChecked(m_draft.image.negative);
    // When this changes the tick, resizeClicked enables or disables the size controls to match.
    resizeCheck->setChecked(m_draft.image.resize);
    widthEdit->setValue(m_draft.image.resizeWidth);
    heightEdit->setValue(m_draft.image.resizeHeight);
    {
        // The margin box takes its stored value without passing it on to an overlay: each overlay
        // has its own stored margin, and the tab's record puts that into the box below.
        const QSignalBlocker quiet(marginEdit);
        // Without the blocker, marginChanged would write the image margin into the overlay record
        // of the tab shown.
        marginEdit->setValue(m_draft.image.overlayMargin);
    }
    // Loads the shown tab's record, whose margin then replaces the image margin in the box.
    overlayTabChanged();
}

OverlayTextStyle& ImageSettingsWindow::activeStyle() {
    return overlayTabs->currentIndex() == FreeTextTab ? m_draft.text : m_draft.date;
}

void ImageSettingsWindow::overlayTabChanged() {
    const bool freeText = overlayTabs->currentIndex() == FreeTextTab;
    // A copy: the change handlers that the controls fire write into the record as it is loaded.
    const OverlayTextStyle style = activeStyle();
    overlayTextEdit->setVisible(freeText);
    selectedPosition = style.position;
    // When the value differs, marginChanged also sets the draft's image margin to this tab's
    // margin.
    marginEdit->setValue(style.margin);
    colorButton->setColor(colorFromValue(style.color));
    outlineCheck->setChecked(style.outline);
    fontSizeEdit->setValue(style.size);
    // Also fires fontChanged, which refreshes the fallback note for the loaded face.
    fontChoice->setCurrentText(style.fontName);
    if (freeText) {
        // On the date tab the free text edit is hidden and keeps its text.
        overlayTextEdit->setText(style.text);
    }
    overlayEnabledCheck->setChecked(style.enabled);
    // The marker takes the x of the button for the stored code; it keeps its y.
    moveMarker(selectedPosition);
}

void ImageSettingsWindow::moveMarker(int n) {
    // A stored code without a button leaves the marker where it is.
    if (n >= 0 && n < static_cast<int>(positionButtons.size())) {
        // The marker and the buttons share the column, so a button's x places the marker under it.
        positionMarker->move(positionButtons[static_cast<std::size_t>(n)]->x(), positionMarker->y());
    }
}

void ImageSettingsWindow::positionClicked(int n) {
    selectedPosition = static_cast<quint8>(n);
    // Only the record of the tab shown takes the new position.
    activeStyle().position = selectedPosition;
    moveMarker(n);
}

void ImageSettingsWindow::chooseColor() {
    // It opens on the colour of the text being edited.
    QColorDialog DColor(colorFromValue(activeStyle().color), this);
    DColor.setObjectName(QStringLiteral("DColor"));
    // Cancelling the dialog changes neither the button nor the record.
    if (DColor.exec() != QDialog::Accepted) {
        return;
    }
    colorButton->setColor(DColor.selectedColor());
    // The record keeps the colour as a value from colorValue, the form colorFromValue reads back.
    activeStyle().color = colorValue(DColor.selectedColor());
}

void ImageSettingsWindow::marginChanged() {
    // One box serves both: the image margin and the shown tab's record get the same value.
    m_draft.image.overlayMargin = marginEdit->value();
    activeStyle().margin = marginEdit->value();
}

void ImageSettingsWindow::fontSizeChanged() {
    activeStyle().size = fontSizeEdit->value();
}

void ImageSettingsWindow::fontChanged() {
    activeStyle().fontName = fontChoice->currentText();
    showFontFallback();
}

void ImageSettingsWindow::showFontFallback() {
    // A default style with only the name set, so overlayFont resolves the typed face the way the
    // overlay would.
    OverlayTextStyle named;
    named.fontName = fontChoice->currentText();
    // QFontInfo reports the family actually matched, which differs from the name when the face is
    // not installed.
    const QString drawnIn = QFontInfo(overlayFont(named)).family();
    // Compared without case, so a name typed in another case does not count as a fallback.
    const bool fallsBack = drawnIn.compare(named.fontName, Qt::CaseInsensitive) != 0;
    fontFallbackLabel->setText(fallsBack ? QStringLiteral("→ ") + drawnIn : QString());
    // The note is hidden whenever the named face is drawn as itself.
    fontFallbackLabel->setVisible(fallsBack);
}

void ImageSettingsWindow::overlayEnabledClicked() {
    activeStyle().enabled = overlayEnabledCheck->isChecked();
}

void ImageSettingsWindow::outlineClicked() {
    activeStyle().outline = outlineCheck->isChecked();
}

void ImageSettingsWindow::overlayTextChanged() {
    // The text is stored only while the free text tab is shown.
    if (overlayTabs->currentIndex() == FreeTextTab) {
        m_draft.text.text = overlayTextEdit->text();
    }
}

void ImageSettingsWindow::qualitySliderChanged() {
    qualityEdit->setValue(qualitySlider->value());
}

void ImageSettingsWindow::qualityEditChanged() {
    m_draft.image.jpegQuality = qualityEdit->value();
    // Setting the slider fires qualitySliderChanged, which leaves the spin box as it is because
    // its value is the same.
    qualitySlider->setValue(qualityEdit->value());
}

void ImageSettingsWindow::resizeClicked() {
    const bool on = resizeCheck->isChecked();
    // The tick is written to the draft; the width and height stay stored while disabled.
    m_draft.image.resize = on;
    widthEdit->setEnabled(on);
    heightEdit->setEnabled(on);
    sizeList->setEnabled(on);
}

void ImageSettingsWindow::sizeListChanged(int item) {
    // at() throws for an index outside the five items. Item 3, for example, gives 800 by 600.
    const QSize size = ListedSizes.at(static_cast<std::size_t>(item));
    widthEdit->setValue(size.width());
    // Each box's handler writes its value into the draft.
    heightEdit->setValue(size.height());
}

void ImageSettingsWindow::save() {
    // Written, the window's part of the draft comes into force.
    Settings next = TheMainWindow->station().settings();
    next.image = m_draft.image;
    next.text = m_draft.text;
    next.date = m_draft.date;
    // ImageWindowSaveOrder is passed with the new settings to commit.
    TheMainWindow->station().commit(next, ImageWindowSaveOrder);
    // Hidden without accept or reject, so reject's override does not run on Save.
    hide();
}

void ImageSettingsWindow::cancel() {
    // Runs the same override as Escape and the close button.
    reject();
}

void ImageSettingsWindow::reject() {
    QDialog::reject(); // the draft is dropped: the next showing starts from the settings in force
}

void ImageSettingsWindow::showPreview() {
    // With no main window or no frame grabbed, the error box shows and no preview is made.
    std::optional<Bitmap> frame = TheMainWindow ? TheMainWindow->grabFrameNow() : std::nullopt;
    if (!frame) {
        showMessageBox(QStringLiteral("Error"), uiText(QStringLiteral("ERR_SaveImage")));
        return;
    }
    // The picture as visitors would see it with the draft, in the format it is published in, without
    // a file.
    const FinishOptions draft{m_draft.image, m_draft.text, m_draft.date};
    // The date overlay uses the current time.
    Bitmap picture = finishPicture(std::move(*frame), draft, QDateTime::currentDateTime());
    // The picture is encoded in the published format and decoded again, so the preview shows the
    // compression. The format comes from the upload settings in force, which this window does not
    // edit.
    ThePreviewWindow->showPicture(QImage::fromData(encodeFinishedPicture(
        picture, publishedFrame(TempFramePath, TheMainWindow->station().settings().upload).format, m_draft.image)));
}

} // namespace skyloupe
