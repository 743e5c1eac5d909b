#pragma once

#include <QWidget>

class QTextBrowser;

namespace skyloupe {

// ManualWindow, the manual window: the HTML manual in the browser pageView, which fills the window. Created
// once at start, shown without blocking and hidden afterwards.
class ManualWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ManualWindow(QWidget* parent = nullptr);

    QTextBrowser* pageView;

    // Shows `page` from its top (a missing page says so) and brings the window forward.
    void openPage(const QString& page);
};

} // namespace skyloupe
