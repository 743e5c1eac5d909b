#include "gui/image_settings_window.h"

#include "core/program_state.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "cycle/upload_cycle.h"
#include "gui/main_window.h"
#include "gui/apply_language.h"
#include "gui/error_box.h"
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

constexpr QSize ImageWindowClientSize{611, 325};
constexpr int ButtonsTop = 288;
constexpr QSize DesignedButtonSize{75, 25};
constexpr int FreeTextTab = 1;

// The resize list's items, in order.
constexpr std::array<QSize, 5> ListedSizes{{{160, 120}, {320, 240}, {640, 480}, {800, 600}, {1024, 768}}};

// The position buttons' pictures, by position code.
constexpr std::array<const char*, 5> PositionPictures{
    ":/position-bottom-right.png", ":/position-bottom-left.png", ":/position-top-right.png",
    ":/position-top-left.png",     ":/position-centre.png",
};
constexpr int PositionRowLeft = 58;
constexpr int PositionRowTop = 78;
constexpr int PositionStep = 26;
constexpr int PositionSide = 25;

// The overlay editor: labels on the left, their controls in a column right of them.
constexpr int LabelsLeft = 8;
constexpr int LabelGap = 4;
constexpr QPoint ColumnOrigin{PositionRowLeft, PositionRowTop};
constexpr int ColumnHeight = 160;

// A designed place on the tab control as a place in the column.
QRect inColumn(QRect designed) {
    return designed.translated(-ColumnOrigin.x(), -ColumnOrigin.y());
}

// An integer spin box holding `value`, clamped to `low` to `high`; by default it takes any number.
QSpinBox* spinBox(QWidget* parent, const char* name, QRect geometry, int value,
                  int low = std::numeric_limits<int>::min(), int high = std::numeric_limits<int>::max()) {
    auto* box = designedControl<QSpinBox>(parent, name, geometry);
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
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QColor m_fill;
};

} // namespace

void ColorButton::setColor(const QColor& color) {
    m_color = color;
    update();
}

void ColorButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(hasFocus() ? palette().color(QPalette::Highlight) : QColor(Qt::darkGray));
    painter.setBrush(m_color);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

ImageSettingsWindow::ImageSettingsWindow(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(*this, {"FUstawienia", QStringLiteral("Ustawienia"), ImageWindowClientSize, WindowBorder::Tool,
                              StaysOnTop::Yes});
    ITlo = addPanelBackground(*this, QColor(245, 245, 245), {{0, 0}, ImageWindowClientSize});

    createJpegGroup();
    createEffectsGroup();
    createOverlayTabs();

    bCancel = designedControl<QPushButton>(this, "bCancel", {}, QStringLiteral("Anuluj"));
    bPreview = designedControl<QPushButton>(this, "bPreview", {}, QStringLiteral("Podgląd"));
    bSave = designedControl<QPushButton>(this, "bSave", {}, QStringLiteral("Zapisz"));
    makeSaveTheDefault(*this, *bSave);
    fitTexts();
    installEventFilter(this);
    Karty->installEventFilter(this);

    connectHandlers();
    showFontFallback();

    setKeyboardOrder({Karty,   ChEnabled, EText,  SpPos[0], SpPos[1],  SpPos[2],  SpPos[3], SpPos[4],  SMargin,
                      BKolor,  ChOutline, SSize,  CFonts,   TrackBar1, ECompress, CSmooth,  CProgress, CGray,
                      CInvert, CResize,   EWidth, EHeight,  CList,     bCancel,   bPreview, bSave});
    Karty->setFocus();
}

void ImageSettingsWindow::createJpegGroup() {
    GJpg = designedControl<QGroupBox>(this, "GJpg", {10, 8, 291, 115}, QStringLiteral("Kompersja JPG"));
    TrackBar1 = designedControl<QSlider>(GJpg, "TrackBar1", {8, 32, 211, 23}, Qt::Horizontal);
    TrackBar1->setRange(0, 100);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(5);
    TrackBar1->setValue(ImageWindowSettings().jpegQuality);
    ECompress = spinBox(GJpg, "ECompress", {224, 31, 57, 20}, ImageWindowSettings().jpegQuality, 0, 100);
    CSmooth = designedControl<QCheckBox>(GJpg, "CSmooth", {10, 66, 271, 20}, QStringLiteral("wygładzanie"));
    CProgress = designedControl<QCheckBox>(GJpg, "CProgress", {12, 86, 269, 20}, QStringLiteral("zapis progresywny"));
}

void ImageSettingsWindow::createEffectsGroup() {
    GEffects = designedControl<QGroupBox>(this, "GEffects", {10, 126, 291, 153}, QStringLiteral("Efekty"));
    CGray =
        designedControl<QCheckBox>(GEffects, "CGray", {12, 20, 269, 20}, QStringLiteral("zapis w odcieniach szarości"));
    CInvert = designedControl<QCheckBox>(GEffects, "CInvert", {12, 40, 269, 20}, QStringLiteral("odwróć kolory"));
    CResize = designedControl<QCheckBox>(GEffects, "CResize", {12, 60, 269, 20}, QStringLiteral("zmień rozmiar"));

    // The labels end where their boxes begin, whatever the length of their texts.
    lWidth = designedControl<QLabel>(GEffects, "lWidth", {4, 88, 82, 20}, QStringLiteral("szerokość"));
    lWidth->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    EWidth = spinBox(GEffects, "EWidth", {90, 88, 57, 20}, ImageWindowSettings().resizeWidth);
    lHeight = designedControl<QLabel>(GEffects, "lHeight", {148, 88, 58, 20}, QStringLiteral("wysokość"));
    lHeight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    EHeight = spinBox(GEffects, "EHeight", {210, 88, 57, 20}, ImageWindowSettings().resizeHeight);
    lList = designedControl<QLabel>(GEffects, "lList", {4, 118, 128, 21}, QStringLiteral("wybierz z listy"));
    lList->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    CList = designedControl<QComboBox>(GEffects, "CList", {136, 118, 131, 21});
    for (const QSize size : ListedSizes) {
        CList->addItem(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
    }
    CList->setCurrentIndex(1);
    EWidth->setEnabled(false);
    EHeight->setEnabled(false);
    CList->setEnabled(false);
}

void ImageSettingsWindow::createOverlayTabs() {
    Karty = designedControl<QTabWidget>(this, "Karty", {308, 16, 289, 263});
    Karty->addTab(new QWidget(Karty), QStringLiteral("Data"));
    Karty->addTab(new QWidget(Karty), QStringLiteral("Tekst"));
    // The controls below lie on the tab control itself, over its pages: both tabs share them.
    ChEnabled = designedControl<QCheckBox>(Karty, "ChEnabled", {10, 31, 267, 20}, QStringLiteral("Wyświetl"));
    EText = designedControl<QLineEdit>(Karty, "EText", {10, 51, 267, 20});
    EText->setText(CameraDirectoryHost);
    EText->hide();
    lPosition = designedControl<QLabel>(Karty, "lPosition", {LabelsLeft, 78, 50, 25}, QStringLiteral("pozycja:"));
    lMargin = designedControl<QLabel>(Karty, "lMargin", {LabelsLeft, 110, 50, 20}, QStringLiteral("margines"));
    lColor = designedControl<QLabel>(Karty, "lColor", {LabelsLeft, 136, 50, 20}, QStringLiteral("kolor:"));
    lSize = designedControl<QLabel>(Karty, "lSize", {LabelsLeft, 164, 50, 20}, QStringLiteral("rozmiar"));
    lFont = designedControl<QLabel>(Karty, "lFont", {LabelsLeft, 192, 50, 21}, QStringLiteral("czcionka"));

    // The controls right of the labels stand in one column, which moves right when a label's text
    // needs more room than designed.
    m_overlayColumn = new QWidget(Karty);
    m_overlayColumn->setGeometry(ColumnOrigin.x(), ColumnOrigin.y(), Karty->width() - ColumnOrigin.x(), ColumnHeight);
    createPositionRow();
    SMargin = spinBox(m_overlayColumn, "SMargin", inColumn({58, 110, 57, 20}), ImageWindowSettings().overlayMargin);
    BKolor = designedControl<ColorButton>(m_overlayColumn, "BKolor", inColumn({58, 136, 20, 20}));
    BKolor->setCursor(Qt::PointingHandCursor);
    BKolor->setFocusPolicy(Qt::StrongFocus);
    ChOutline = designedControl<QCheckBox>(m_overlayColumn, "ChOutline", inColumn({90, 136, 187, 20}),
                                           QStringLiteral("obwódka"));
    SSize = spinBox(m_overlayColumn, "SSize", inColumn({58, 164, 57, 20}), 12);
    CFonts = designedControl<QComboBox>(m_overlayColumn, "CFonts", inColumn({58, 192, 145, 21}));
    CFonts->setEditable(true);
    CFonts->setInsertPolicy(QComboBox::NoInsert);
    QStringList installed = QFontDatabase::families();
    installed.removeIf([](const QString& family) { return QFontDatabase::isPrivateFamily(family); });
    CFonts->addItems(overlayFontFamilies(installed));
    CFonts->setCurrentText(QStringLiteral("Tahoma"));
    lFontFallback = designedControl<QLabel>(m_overlayColumn, "lFontFallback", inColumn({58, 215, 219, 17}));
    QFont note = lFontFallback->font();
    note.setItalic(true);
    lFontFallback->setFont(note);
}

void ImageSettingsWindow::createPositionRow() {
    // Under the buttons: a silver square each, and above those the marker of the chosen position.
    const char* const shapeNames[] = {"Shape5", "Shape1", "Shape2", "Shape3", "Shape4"};
    const auto place = [](std::size_t n) {
        return inColumn(
            {PositionRowLeft + static_cast<int>(n) * PositionStep, PositionRowTop, PositionSide, PositionSide});
    };
    for (std::size_t n = 0; n < SpPos.size(); ++n) {
        auto* shape = new Square(QColor(192, 192, 192), m_overlayColumn);
        shape->setObjectName(QString::fromUtf8(shapeNames[n]));
        shape->setGeometry(place(n));
    }
    SPos = new Square(QColor(162, 183, 240), m_overlayColumn);
    SPos->setObjectName(QStringLiteral("SPos"));
    SPos->setGeometry(place(0));
    for (std::size_t n = 0; n < SpPos.size(); ++n) {
        SpPos[n] = designedControl<QToolButton>(m_overlayColumn, QStringLiteral("SpPos%1").arg(n).toUtf8().constData(),
                                                place(n));
        SpPos[n]->setAutoRaise(true);
        SpPos[n]->setIcon(QIcon(QString::fromUtf8(PositionPictures[n])));
        SpPos[n]->setIconSize(QSize(20, 20));
    }
}

void ImageSettingsWindow::connectHandlers() {
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(ECompress, &QSpinBox::valueChanged, this, [this] { ECompressChange(); });
    connect(CResize, &QCheckBox::toggled, this, [this] { CResizeClick(); });
    connect(CList, &QComboBox::activated, this, [this](int item) { CListChange(item); });
    // The holders: every change is in force at once, saved or not.
    connect(CSmooth, &QCheckBox::toggled, this, [](bool on) { ImageOptions.jpegSmoothing = on; });
    connect(CProgress, &QCheckBox::toggled, this, [](bool on) { ImageOptions.jpegProgressive = on; });
    connect(CGray, &QCheckBox::toggled, this, [](bool on) { ImageOptions.greyscale = on; });
    connect(CInvert, &QCheckBox::toggled, this, [](bool on) { ImageOptions.negative = on; });
    connect(EWidth, &QSpinBox::valueChanged, this, [](int width) { ImageOptions.resizeWidth = width; });
    connect(EHeight, &QSpinBox::valueChanged, this, [](int height) { ImageOptions.resizeHeight = height; });

    connect(Karty, &QTabWidget::currentChanged, this, [this] { KartyTabChanged(); });
    for (std::size_t n = 0; n < SpPos.size(); ++n) {
        connect(SpPos[n], &QToolButton::clicked, this, [this, n] { SpPosClick(static_cast<int>(n)); });
    }
    connect(BKolor, &QToolButton::clicked, this, [this] { runHandler([this] { BKolorClick(); }); });
    connect(SMargin, &QSpinBox::valueChanged, this, [this] { SMarginChange(); });
    connect(SSize, &QSpinBox::valueChanged, this, [this] { SSizeChange(); });
    connect(CFonts, &QComboBox::currentTextChanged, this, [this] { CFontsChange(); });
    connect(ChEnabled, &QCheckBox::toggled, this, [this] { ChEnabledClick(); });
    connect(ChOutline, &QCheckBox::toggled, this, [this] { ChOutlineClick(); });
    connect(EText, &QLineEdit::textChanged, this, [this] { ETextChange(); });

    connect(bCancel, &QPushButton::clicked, this, [this] { runHandler([this] { bCancelClick(); }); });
    connect(bPreview, &QPushButton::clicked, this, [this] { runHandler([this] { bPreviewClick(); }); });
    connect(bSave, &QPushButton::clicked, this, [this] { runHandler([this] { bSaveClick(); }); });
}

void ImageSettingsWindow::fitTexts() {
    // The designed widths fit the designed texts; a longer text widens its button to the left, and
    // the buttons left of it move along.
    const std::pair<QPushButton*, int> row[] = {{bSave, 522}, {bPreview, 442}, {bCancel, 360}};
    int shift = 0;
    for (const auto& [button, designedLeft] : row) {
        const int width = std::max(DesignedButtonSize.width(), button->sizeHint().width());
        const int right = designedLeft + DesignedButtonSize.width() - shift;
        button->setGeometry(right - width, ButtonsTop, width, DesignedButtonSize.height());
        shift += width - DesignedButtonSize.width();
    }
    // The overlay editor's column stands right of its widest label.
    QLabel* const labels[] = {lPosition, lMargin, lColor, lSize, lFont};
    int columnLeft = ColumnOrigin.x();
    for (const QLabel* label : labels) {
        columnLeft = std::max(columnLeft, LabelsLeft + label->sizeHint().width() + LabelGap);
    }
    for (QLabel* label : labels) {
        label->resize(columnLeft - LabelsLeft - LabelGap, label->height());
    }
    m_overlayColumn->setGeometry(columnLeft, ColumnOrigin.y(), Karty->width() - columnLeft, ColumnHeight);
}

bool ImageSettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    // A text of the window or of the tab control changed while it is shown (a language applied).
    if (event->type() == QEvent::LayoutRequest) {
        fitTexts();
    }
    return QDialog::eventFilter(watched, event);
}

void ImageSettingsWindow::openFromMainWindow() {
    show();
    raise();
    activateWindow();
}

void ImageSettingsWindow::showEvent(QShowEvent* event) {
    runHandler([this] { FormShow(); });
    QDialog::showEvent(event);
}

void ImageSettingsWindow::FormShow() {
    m_whenShown.take();
    fitTexts();
    // Each position button names its corner.
    const std::array<std::pair<const char*, const char*>, 5> corners{{{"PosBottomRight", "prawy dolny róg"},
                                                                      {"PosBottomLeft", "lewy dolny róg"},
                                                                      {"PosTopRight", "prawy górny róg"},
                                                                      {"PosTopLeft", "lewy górny róg"},
                                                                      {"PosCentre", "środek"}}};
    for (std::size_t n = 0; n < SpPos.size(); ++n) {
        SpPos[n]->setToolTip(
            textOrDesigned(QString::fromLatin1(corners[n].first), QString::fromUtf8(corners[n].second)));
    }
    // The controls show the settings in force (start-up loads them after this window is made).
    ECompress->setValue(ImageOptions.jpegQuality);
    CSmooth->setChecked(ImageOptions.jpegSmoothing);
    CProgress->setChecked(ImageOptions.jpegProgressive);
    CGray->setChecked(ImageOptions.greyscale);
    CInvert->setChecked(ImageOptions.negative);
    CResize->setChecked(ImageOptions.resize);
    EWidth->setValue(ImageOptions.resizeWidth);
    EHeight->setValue(ImageOptions.resizeHeight);
    {
        // The margin box takes its stored value without passing it on to an overlay: each overlay
        // has its own stored margin, and the tab's record puts that into the box below.
        const QSignalBlocker quiet(SMargin);
        SMargin->setValue(ImageOptions.overlayMargin);
    }
    KartyTabChanged();
}

OverlayTextStyle& ImageSettingsWindow::activeStyle() const {
    return Karty->currentIndex() == FreeTextTab ? TextStyle : DateStyle;
}

void ImageSettingsWindow::KartyTabChanged() {
    const bool freeText = Karty->currentIndex() == FreeTextTab;
    // A copy: the change handlers that the controls fire write into the record as it is loaded.
    const OverlayTextStyle style = activeStyle();
    EText->setVisible(freeText);
    SelectedPosition = style.Position;
    SMargin->setValue(style.Margin);
    BKolor->setColor(colorFromValue(style.Color));
    ChOutline->setChecked(style.Outline);
    SSize->setValue(style.Size);
    CFonts->setCurrentText(style.FontName);
    if (freeText) {
        EText->setText(style.Text);
    }
    ChEnabled->setChecked(style.Enabled);
    moveMarker(SelectedPosition);
}

void ImageSettingsWindow::moveMarker(int n) {
    // A stored code without a button leaves the marker where it is.
    if (n >= 0 && n < static_cast<int>(SpPos.size())) {
        SPos->move(SpPos[static_cast<std::size_t>(n)]->x(), SPos->y());
    }
}

void ImageSettingsWindow::SpPosClick(int n) {
    SelectedPosition = static_cast<quint8>(n);
    activeStyle().Position = SelectedPosition;
    moveMarker(n);
}

void ImageSettingsWindow::BKolorClick() {
    // It opens on the colour of the text being edited.
    QColorDialog DColor(colorFromValue(activeStyle().Color), this);
    DColor.setObjectName(QStringLiteral("DColor"));
    if (DColor.exec() != QDialog::Accepted) {
        return;
    }
    BKolor->setColor(DColor.selectedColor());
    activeStyle().Color = colorValue(DColor.selectedColor());
}

void ImageSettingsWindow::SMarginChange() {
    ImageOptions.overlayMargin = SMargin->value();
    activeStyle().Margin = SMargin->value();
}

void ImageSettingsWindow::SSizeChange() {
    activeStyle().Size = SSize->value();
}

void ImageSettingsWindow::CFontsChange() {
    activeStyle().FontName = CFonts->currentText();
    showFontFallback();
}

void ImageSettingsWindow::showFontFallback() {
    OverlayTextStyle named;
    named.FontName = CFonts->currentText();
    const QString drawnIn = QFontInfo(overlayFont(named)).family();
    const bool fallsBack = drawnIn.compare(named.FontName, Qt::CaseInsensitive) != 0;
    lFontFallback->setText(fallsBack ? QStringLiteral("→ ") + drawnIn : QString());
    lFontFallback->setVisible(fallsBack);
}

void ImageSettingsWindow::ChEnabledClick() {
    activeStyle().Enabled = ChEnabled->isChecked();
}

void ImageSettingsWindow::ChOutlineClick() {
    activeStyle().Outline = ChOutline->isChecked();
}

void ImageSettingsWindow::ETextChange() {
    if (Karty->currentIndex() == FreeTextTab) {
        TextStyle.Text = EText->text();
    }
}

void ImageSettingsWindow::TrackBar1Change() {
    ECompress->setValue(TrackBar1->value());
}

void ImageSettingsWindow::ECompressChange() {
    ImageOptions.jpegQuality = ECompress->value();
    TrackBar1->setValue(ECompress->value());
}

void ImageSettingsWindow::CResizeClick() {
    const bool on = CResize->isChecked();
    ImageOptions.resize = on;
    EWidth->setEnabled(on);
    EHeight->setEnabled(on);
    CList->setEnabled(on);
}

void ImageSettingsWindow::CListChange(int item) {
    const QSize size = ListedSizes.at(static_cast<std::size_t>(item));
    EWidth->setValue(size.width());
    EHeight->setValue(size.height());
}

void ImageSettingsWindow::bSaveClick() {
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, true);
    saveStoredSettings(store, ImageWindowSaveOrder);
    m_whenShown.keep();
    hide();
}

void ImageSettingsWindow::bCancelClick() {
    reject();
}

void ImageSettingsWindow::reject() {
    m_whenShown.putBack();
    QDialog::reject();
}

void ImageSettingsWindow::bPreviewClick() {
    std::optional<Bitmap> frame = Form1 ? Form1->grabFrameNow() : std::nullopt;
    if (!frame) {
        showMessageBox(QStringLiteral("Error"), uiText(QStringLiteral("ERR_SaveImage")));
        return;
    }
    // The picture as visitors will see it, in the format it is published in, without a file.
    Bitmap picture = finishPicture(std::move(*frame), finishOptionsInForce(), QDateTime::currentDateTime());
    FPodglad->showPicture(
        QImage::fromData(encodeFinishedPicture(picture, publishedFrame(TempFramePath).format, ImageOptions)));
}

} // namespace skyloupe
