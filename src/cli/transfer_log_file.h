#pragma once

#include "ftp/ftp_connection.h"

#include <QString>

namespace skyloupe {

// Appends `line` to the transfer log file (TransferLogPath). The file stays about 1 MiB small: once
// a line takes it past that, only its newest half, from the start of a line, is kept, replacing the
// file atomically. Throws std::runtime_error.
void appendToTransferLog(const QString& line);

// The transfer log of the modes without windows: each line is printed on standard output, with its
// time stamp, and appended to the transfer log file. Status texts and the timer are left to others.
class PrintedTransferLog : public UploadFeedback {
public:
    void appendLogLine(const QString& line) override;
    void showStatus(const QString&) override {}
    void uploadTimerOn() override {}
};

} // namespace skyloupe
