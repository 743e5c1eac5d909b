#include "gui/about_window.h"

#include "core/program_version.h"
#include "gui/main_window.h"
#include "gui/window_design.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <utility>

namespace skyloupe {

namespace {

constexpr QSize AboutWindowClientSize{346, 220};

// A label that opens `open` when clicked with the left button.
class LinkLabel final : public QLabel {
public:
    LinkLabel(const QString& text, std::function<void()> open, QWidget* parent)
        : QLabel(text, parent), m_open(std::move(open)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_open();
        }
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_open;
};

// Arial at a character height of 13 pixels, with the Latin-2 letters of Polish names; another
// sans-serif face where Arial is not installed.
QFont makerFont() {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    return font;
}

} // namespace

const MakerDetails& programMaker() {
    static const MakerDetails maker{QStringLiteral("SkyloupeWeb team"), QStringLiteral("https://skyloupe.example.net/"),
                                    QStringLiteral("contact@skyloupe.example.net")};
    return maker;
}

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
    applyWindowDesign(
        *this, {"FAbout", QStringLiteral("O programie"), AboutWindowClientSize, WindowBorder::Tool, StaysOnTop::Yes});
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    ITlo = designedControl<QLabel>(this, "ITlo", {0, 0, 346, 89});
    ITlo->setPixmap(QPixmap(QStringLiteral(":/about-banner.jpg")));

    const MakerDetails& maker = programMaker();
    Label1 = designedControl<QLabel>(this, "Label1", {8, 142, 154, 17}, maker.name);
    QFont makerName = makerFont();
    makerName.setBold(true);
    Label1->setFont(makerName);

    QFont link = makerFont();
    link.setUnderline(true);
    Label2 = new LinkLabel(
        QUrl(maker.webAddress).host(), [this] { Label2Click(); }, this);
    Label3 = new LinkLabel(
        maker.emailAddress, [this] { Label3Click(); }, this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3->setObjectName(QStringLiteral("Label3"));
    Label2->setGeometry(8, 160, 154, 17);
    Label3->setGeometry(8, 178, 154, 17);
    for (QLabel* label : {Label2, Label3}) {
        label->setFont(link);
        label->setCursor(Qt::PointingHandCursor);
    }
    // The maker's lines keep their full width where this font is wider than the designed one; the
    // divider and the program's name move to the right for them.
    int makerWidth = 0;
    for (QLabel* label : {Label1, Label2, Label3}) {
        makerWidth = std::max(makerWidth, label->sizeHint().width());
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
    }
    Bevel1 = designedControl<QFrame>(this, "Bevel1", {std::max(164, 8 + makerWidth + 6), 92, 2, 111});
    Bevel1->setFrameShape(QFrame::VLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    // The name wraps where it is wider than its room; the version stays right below it.
    const int nameLeft = Bevel1->x() + 12;
    const int nameWidth = AboutWindowClientSize.width() - 6 - nameLeft;
    Label5 = designedControl<QLabel>(this, "Label5", {nameLeft, 94, nameWidth, 16},
                                     QStringLiteral("SkyloupeWeb Image Uploader"));
    QFont bold = Label5->font();
    bold.setBold(true);
    Label5->setFont(bold);
    Label5->setWordWrap(true);
    Label5->setFixedHeight(Label5->heightForWidth(nameWidth));
    Label6 = designedControl<QLabel>(this, "Label6", {nameLeft, Label5->geometry().bottom() + 2, nameWidth, 16},
                                     QStringLiteral("v") + programVersion());
    Label6->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Shape1 = designedControl<QFrame>(this, "Shape1", {0, 208, 367, 17});
    Shape1->setAutoFillBackground(true);
    QPalette bar = Shape1->palette();
    bar.setColor(QPalette::Window, QColor(167, 17, 0));
    Shape1->setPalette(bar);
}

void AboutWindow::Label2Click() {
    openWebAddress(programMaker().webAddress);
}

void AboutWindow::Label3Click() {
    openWebAddress(QStringLiteral("mailto:") + programMaker().emailAddress);
}

} // namespace skyloupe
