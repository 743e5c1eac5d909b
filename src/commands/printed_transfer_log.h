#pragma once

#include "cycle/transfer_log.h"
#include "transfer/upload_transport.h"

namespace skyloupe {

// The transfer log of the modes without windows: the log appends each line to the log file, and
// each line is printed on standard output with its time stamp (the journal keeps it); a line the
// file did not take is said on standard error. Status texts and the timer are left to others.
class PrintedTransferLog final : public UploadFeedback {
public:
    PrintedTransferLog();

    void appendLogLine(const QString& line) override { m_log.append(line); }
    void cycleStarted() { m_log.cycleStarted(); }
    void cycleEnded(bool failed) { m_log.cycleEnded(failed); }
    void showStatus(const QString&) override {}
    void uploadTimerOn() override {}

private:
    TransferLog m_log{TransferLog::FilePolicy::Appended};
};

} // namespace skyloupe
