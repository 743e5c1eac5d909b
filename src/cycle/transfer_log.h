#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

namespace skyloupe {

// The program's transfer log, below the windows: every line of uploads, connects and cycles goes
// through append(), on the user-interface thread. It keeps the newest lines, announces each one
// (lineAdded) to whoever shows it, and keeps the file logs.txt (TransferLogPath) by one policy, so
// that one owner per process writes the file:
// - Appended, for the modes without windows: each line is appended, and once the file passes about
//   1 MiB only its newest half, from the start of a line, is kept, replaced atomically;
// - KeptByView, for the windowed program: the file is the server settings window's log view, which
//   rewrites it with its own lines (its designed rule); the log leaves the file alone.
// A failed cycle whose lines say again what an earlier failed cycle of the same failure said (times
// aside) is not written out: the log counts it, and when something else happens it says how many
// times the failure came again ("… 1,799 more times"), so that a long outage takes a few lines.
class TransferLog final : public QObject {
    Q_OBJECT
public:
    enum class FilePolicy { Appended, KeptByView };
    static constexpr qsizetype RecentLineCount = 200;

    explicit TransferLog(FilePolicy policy, QObject* parent = nullptr);
    // Says how many times a failure came again, if it did.
    ~TransferLog() override;

    void append(const QString& line);
    // The upload cycle's lines from cycleStarted to cycleEnded make one cycle, which failed or not.
    // Only a cycle's lines are held back as a repetition; any other line ends one.
    void cycleStarted();
    void cycleEnded(bool failed);
    // The clock of the hourly count of a repetition; tests set their own.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // The newest lines, oldest first, at most RecentLineCount.
    QStringList recentLines() const;
    // The language is about to change: a repetition under way is told now (its count and the lines
    // held back, in the language of the lines it repeats), and the cycles after the change start
    // afresh, so that the first line after the change is in the new language.
    void languageChanging();

signals:
    void lineAdded(const QString& line);
    // An appended line could not be written to the file: why (the line itself was announced).
    void fileFailed(const QString& reason);

private:
    void write(const QString& line);
    // Writes the count of the repeated failures and the lines held back, when the cycle under way
    // turns out to be no repetition.
    void endRepetition();

    FilePolicy m_policy;
    std::deque<QString> m_recent;
    // Repetitions: the failed cycles seen since the last line written (their texts without the time
    // stamps), the lines of the cycle under way, how many of those were held back while they matched
    // one of those cycles, and how many failed cycles were not written.
    std::vector<QStringList> m_failedCycles;
    QStringList m_cycleTexts;
    QStringList m_heldLines;
    qint64 m_repeats = 0;
    bool m_isCycleUnderWay = false;
    QDateTime m_repetitionStart; // when the count was last written, or the run began
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
};

} // namespace skyloupe
