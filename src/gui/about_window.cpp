/*
 * Builds the program's about dialog, a white tool window that stays on top. It shows a banner
 * picture, the maker's name, web host and e-mail address, a vertical divider, the program's name
 * and version, and a coloured footer bar. Controls start at designed pixel geometries. The maker's
 * labels then widen to fit this font and push the divider and the program's name to the right.
 * Clicking the web or e-mail label hands an address to openWebAddress.
 */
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
        // Opens only on a left-button release inside the label, so pressing and then dragging off
        // the label before releasing cancels the click. The base handling runs in every case.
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

// A function-local static, built on the first call and shared by every later caller, so the name,
// web address and e-mail address are spelt in one place.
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

    backgroundPicture = designedControl<QLabel>(this, "ITlo", {0, 0, 346, 89});
    backgroundPicture->setPixmap(QPixmap(QStringLiteral(":/about-banner.jpg")));

    const MakerDetails& maker = programMaker();
    makerNameLabel = designedControl<QLabel>(this, "Label1", {8, 142, 154, 17}, maker.name);
    QFont makerName = makerFont();
    makerName.setBold(true);
    makerNameLabel->setFont(makerName);

    QFont link = makerFont();
    link.setUnderline(true);
    webAddressLink = new LinkLabel(
        QUrl(maker.webAddress).host(), [this] { openMakersPage(); }, this);
    emailLink = new LinkLabel(
        maker.emailAddress, [this] { writeEmail(); }, this);
    webAddressLink->setObjectName(QStringLiteral("Label2"));
    emailLink->setObjectName(QStringLiteral("Label3"));
    webAddressLink->setGeometry(8, 160, 154, 17);
    emailLink->setGeometry(8, 178, 154, 17);
    for (QLabel* label : {webAddressLink, emailLink}) {
        label->setFont(link);
        label->setCursor(Qt::PointingHandCursor);
    }
    // The maker's lines keep their full width where this font is wider than the designed one; the
    // divider and the program's name move to the right for them.
    int makerWidth = 0;
    for (QLabel* label : {makerNameLabel, webAddressLink, emailLink}) {
        makerWidth = std::max(makerWidth, label->sizeHint().width());
        // Width only grows: a label whose text needs less than its designed 154 pixels keeps 154.
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
    }
    // The divider sits at the larger of 164 and 14 plus the widest maker line. A widest line of
    // 170 gives 184, and any width up to 150 keeps the designed 164.
    separatorLine = designedControl<QFrame>(this, "Bevel1", {std::max(164, 8 + makerWidth + 6), 92, 2, 111});
    separatorLine->setFrameShape(QFrame::VLine);
    separatorLine->setFrameShadow(QFrame::Sunken);

    // The name wraps where it is wider than its room; the version stays right below it.
    const int nameLeft = separatorLine->x() + 12;
    // The name runs from 12 pixels right of the divider to 6 pixels before the right edge. With
    // the divider at 164, nameLeft is 176 and the width is 346 - 6 - 176 = 164.
    const int nameWidth = AboutWindowClientSize.width() - 6 - nameLeft;
    programNameLabel = designedControl<QLabel>(this, "Label5", {nameLeft, 94, nameWidth, 16},
                                               QStringLiteral("SkyloupeWeb Image Uploader"));
    QFont bold = programNameLabel->font();
    bold.setBold(true);
    programNameLabel->setFont(bold);
    programNameLabel->setWordWrap(true);
    // A fixed height from heightForWidth gives a wrapped name every line it needs, and the version
    // label is then placed from this label's bottom.
    programNameLabel->setFixedHeight(programNameLabel->heightForWidth(nameWidth));
    versionLabel =
        designedControl<QLabel>(this, "Label6", {nameLeft, programNameLabel->geometry().bottom() + 2, nameWidth, 16},
                                QStringLiteral("v") + programVersion());
    versionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    footerBar = designedControl<QFrame>(this, "Shape1", {0, 208, 367, 17});
    footerBar->setAutoFillBackground(true);
    QPalette bar = footerBar->palette();
    bar.setColor(QPalette::Window, QColor(167, 17, 0));
    footerBar->setPalette(bar);
}

void AboutWindow::openMakersPage() {
    openWebAddress(programMaker().webAddress);
}

void AboutWindow::writeEmail() {
    // The mailto: prefix makes the address open as a new message rather than as a web page.
    openWebAddress(QStringLiteral("mailto:") + programMaker().emailAddress);
}

} // namespace skyloupe
