#pragma once

#include "capture/capture_backend.h"
#include "core/unique_fd.h"

#include <QString>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace skyloupe {

// One setting a camera offers itself: brightness, contrast, white balance, power-line frequency, ...
struct CameraControl {
    enum class Kind { Integer, Boolean, Menu };
    quint32 id = 0;
    QString name;
    Kind kind = Kind::Integer;
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    int defaultValue = 0;
    int value = 0;
    std::vector<std::pair<int, QString>> menu; // Menu: the choices by value
};

// A camera's own controls.
class CameraControls {
public:
    virtual ~CameraControls() = default;
    virtual std::vector<CameraControl> list() = 0;
    virtual bool set(quint32 id, int value) = 0;
};

// The controls of a V4L2 device node (/dev/videoN), read and set live while the camera streams.
class V4l2Controls final : public CameraControls {
public:
    explicit V4l2Controls(const QString& devicePath);
    std::vector<CameraControl> list() override;
    bool set(quint32 id, int value) override;

private:
    UniqueFd m_fd;
};

// The control values stored for a device (in its settings sub-key), by control id.
std::map<quint32, int> rememberedControls(const QString& stableId);
void rememberControl(const QString& stableId, quint32 id, int value);
// Sets every stored value on the device, as a camera's own driver would on opening.
void applyRememberedControls(const QString& stableId, CameraControls& controls);

// Opens `driver` as the program always opens a camera (the windows, --headless, --snapshot): in its
// remembered format, then with its remembered control values set. Throws std::runtime_error with
// the reason when it cannot be opened.
std::unique_ptr<CaptureSession> openCamera(const CaptureDriver& driver);

} // namespace skyloupe
