#pragma once

#include "capture/device_list.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace skyloupe::test {

// A camera whose pictures come from elements the caller makes: a real GstDevice of class
// "Video/Source" offering `caps`, with `node` as its device path, so that the program lists and
// opens it as it does a camera.
std::shared_ptr<GstDevice> makeFakeCamera(const QString& name, const QString& node, const QString& caps,
                                          std::function<GstElement*()> makeSource);

// The same with the pictures of a pipeline description, such as "videotestsrc is-live=true", held
// to `caps`.
std::shared_ptr<GstDevice> fakeCamera(const QString& name, const QString& node, const QString& caps,
                                      const QString& source);

// A camera as another provider lists it: a device of the type `typeName` (GstLibcameraDevice,
// GstPipeWireDevice; one the process has not met otherwise) with these string properties and the
// pictures of a small camera.
std::shared_ptr<GstDevice> providerCamera(const char* typeName, const QString& name,
                                          const std::vector<std::pair<const char*, QString>>& properties);

// A small camera of raw pictures (320x240 YUY2 at 30 fps) from `source`.
std::shared_ptr<GstDevice> smallCamera(const QString& name, const QString& node,
                                       const QString& source = QStringLiteral("videotestsrc is-live=true"));

// The caps of a camera's raw pictures (YUY2) and of its JPEG pictures (MJPEG).
QString yuy2Caps(int width, int height, int framesPerSecond);
QString mjpegCaps(int width, int height, int framesPerSecond);

// The driver the program's lists make of `camera` (index 1 of a list that holds only that camera).
CaptureDriver listedDriver(const std::shared_ptr<GstDevice>& camera);

// Cameras that a test plugs in and out, on the thread it calls from.
class FakeCameras final : public CaptureDeviceProvider {
public:
    explicit FakeCameras(std::vector<std::shared_ptr<GstDevice>> present = {}) : m_present(std::move(present)) {}
    void start(Report report) override;
    void plug(const std::shared_ptr<GstDevice>& camera);
    void unplug(const std::shared_ptr<GstDevice>& camera);

private:
    std::vector<std::shared_ptr<GstDevice>> m_present;
    Report m_report;
};

// Makes the program's device list follow a FakeCameras for the life of the object, and the
// machine's cameras again afterwards.
class WithFakeCameras {
public:
    explicit WithFakeCameras(std::vector<std::shared_ptr<GstDevice>> present = {});
    ~WithFakeCameras();
    FakeCameras& cameras() { return *m_cameras; }

private:
    FakeCameras* m_cameras;
};

} // namespace skyloupe::test
