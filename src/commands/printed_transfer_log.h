#pragma once

#include "cycle/transfer_log.h"
#include "transfer/upload_transport.h"

namespace skyloupe {

// Prints each line of `log` on standard output with its time stamp (the journal keeps it), and says
// on standard error when a line did not reach the log's file: the modes without windows.
void printLinesOf(TransferLog& log);

// The transfer log of a command without a station: the log appends each line to the log file, and
// prints it (printLinesOf). Status texts and the timer are left to others.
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
