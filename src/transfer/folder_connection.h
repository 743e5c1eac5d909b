#pragma once

#include "transfer/upload_transport.h"

#include <QString>

#include <functional>
#include <mutex>

namespace skyloupe {

// Publishing into a folder of this machine (a web server's document root, or a mounted share), the
// server record's directory: each picture is copied to a temporary name in that folder, flushed,
// given mode 0644 and renamed over the public name, so that a reader sees the old picture or the new
// one, whole. There is no server to log in to: connecting checks that the folder is there and takes
// files, and the "session" is that check, kept until logged out.
class FolderConnection final : public UploadTransport {
public:
    FolderConnection(QObject* uiContext, UploadFeedback& feedback);

    bool connectToServer(const ServerSettings& server, bool isTest) override;
    void disconnectFromServer() override;
    bool store(const UploadJob& job, QString& outcome, const std::function<void()>& connected) override;
    // (Nothing here waits for a server: the folder's own file system sets the pace.)
    void setTimeoutMs(int) override {}

private:
    bool connectWith(const ServerSettings& server, bool isTest, QString* failure = nullptr);

    std::mutex m_lock;
};

} // namespace skyloupe
