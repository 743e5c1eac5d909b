#pragma once

#include <QWidget>

namespace skyloupe {

// TFHelp, the manual window; created once at start, shown and hidden afterwards.
class TFHelp final : public QWidget {
    Q_OBJECT
public:
    explicit TFHelp(QWidget* parent = nullptr);
};

} // namespace skyloupe
