#include "gui/manual_window.h"

#include "core/app_paths.h"
#include "gui/window_design.h"

#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace skyloupe {

ManualWindow::ManualWindow(QWidget* parent) : QWidget(parent), pageView(new QTextBrowser(this)) {
    applyWindowDesign(*this, {"FHelp", QString(), {800, 527}, WindowBorder::Sizeable, StaysOnTop::No});
    pageView->setObjectName(QStringLiteral("IE"));
    // Pages of the manual open here; addresses on the web open in the desktop's browser.
    pageView->setOpenExternalLinks(true);
    pageView->setOpenLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageView);
    // Escape and Ctrl+W close the manual, as they close a browser's page.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

void ManualWindow::openPage(const QString& page) {
    if (QFileInfo::exists(page)) {
        pageView->setSource(QUrl());
        pageView->setSource(QUrl::fromLocalFile(page));
    } else {
        pageView->setHtml(QStringLiteral("<p>%1</p>")
                              .arg(QStringLiteral("The manual page %1 is missing.").arg(page.toHtmlEscaped())));
    }
    pageView->clearHistory();
    show();
    raise();
    activateWindow();
}

} // namespace skyloupe
