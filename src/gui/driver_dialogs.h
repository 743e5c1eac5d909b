#pragma once

#include "capture/capture_backend.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;

namespace skyloupe {

class CameraControls;

// The driver's format dialog: the sizes, pixel formats and rates the device offers.
class FormatDialog final : public QDialog {
    Q_OBJECT
public:
    FormatDialog(const std::vector<CaptureFormat>& formats, const std::optional<CaptureFormat>& current,
                 QWidget* parent = nullptr);
    CaptureFormat chosen() const;
    QComboBox* formatList() const { return m_list; }

private:
    std::vector<CaptureFormat> m_formats;
    QComboBox* m_list;
};

// The test pattern's source dialog: which pattern it shows.
class PatternDialog final : public QDialog {
    Q_OBJECT
public:
    PatternDialog(const QString& current, QWidget* parent = nullptr);
    QString chosen() const;
    QComboBox* patternList() const { return m_list; }

private:
    QComboBox* m_list;
};

// A camera's source dialog: its own controls, each applied at once and remembered for the device,
// with a button that puts them all back to the camera's defaults.
class CameraControlsDialog final : public QDialog {
    Q_OBJECT
public:
    CameraControlsDialog(CameraControls& controls, const QString& stableId, QWidget* parent = nullptr);

private:
    void change(quint32 id, int value);
    void restoreDefaults();

    CameraControls& m_controls;
    QString m_stableId;
    std::vector<std::function<void()>> m_showDefaults;
};

} // namespace skyloupe
