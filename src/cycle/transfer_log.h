#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

namespace skyloupe {

// The program's transfer log, below the windows: every line of uploads, connects and cycles goes
// through append(), on the user-interface thread. It keeps the newest lines, announces each one
// (lineAdded) to whoever shows it, and keeps the file logs.txt (TransferLogPath) by one policy, so
// that one owner per process writes the file:
// - Appended, for the modes without windows: each line is appended, and once the file passes about
//   1 MiB only its newest half, from the start of a line, is kept, replaced atomically;
// - KeptByView, for the windowed program: the file is the FTP settings window's log view, which
//   rewrites it with its own lines (its designed rule); the log leaves the file alone.
class TransferLog final : public QObject {
    Q_OBJECT
public:
    enum class FilePolicy { Appended, KeptByView };
    static constexpr qsizetype RecentLineCount = 200;

    explicit TransferLog(FilePolicy policy, QObject* parent = nullptr);

    void append(const QString& line);
    // The newest lines, oldest first, at most RecentLineCount.
    QStringList recentLines() const;

signals:
    void lineAdded(const QString& line);
    // An appended line could not be written to the file: why (the line itself was announced).
    void fileFailed(const QString& reason);

private:
    FilePolicy m_policy;
    std::deque<QString> m_recent;
};

} // namespace skyloupe
