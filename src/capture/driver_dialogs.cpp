#include "capture/driver_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

namespace skyloupe {

namespace {

QDialogButtonBox* okAndCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

FormatDialog::FormatDialog(const std::vector<CaptureFormat>& formats, const std::optional<CaptureFormat>& current,
                           QWidget* parent)
    : QDialog(parent), m_formats(formats), m_list(new QComboBox(this)) {
    setObjectName(QStringLiteral("FormatDialog"));
    setWindowTitle(QStringLiteral("Video format"));
    m_list->setObjectName(QStringLiteral("formats"));
    for (const CaptureFormat& format : m_formats) {
        m_list->addItem(format.text());
    }
    for (std::size_t i = 0; current && i < m_formats.size(); ++i) {
        const CaptureFormat& format = m_formats[i];
        if (format.width == current->width && format.height == current->height &&
            format.framesPerSecond == current->framesPerSecond) {
            m_list->setCurrentIndex(int(i));
        }
    }
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Format:"), m_list);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(okAndCancel(this));
}

CaptureFormat FormatDialog::chosen() const {
    const int index = m_list->currentIndex();
    return index >= 0 ? m_formats[std::size_t(index)] : CaptureFormat{};
}

PatternDialog::PatternDialog(const QString& current, QWidget* parent) : QDialog(parent), m_list(new QComboBox(this)) {
    setObjectName(QStringLiteral("PatternDialog"));
    setWindowTitle(QStringLiteral("Video source"));
    m_list->setObjectName(QStringLiteral("patterns"));
    m_list->addItems(testPatterns());
    m_list->setCurrentIndex(std::max(0, int(testPatterns().indexOf(current))));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Pattern:"), m_list);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(okAndCancel(this));
}

QString PatternDialog::chosen() const {
    return m_list->currentText();
}

} // namespace skyloupe
