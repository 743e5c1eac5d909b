#pragma once

#include "core/result.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace skyloupe {

// How the dated copies are named: by the date and time as the locale writes them (the designed
// names), or as "YYYY-MM-DD HH-MM-SS", which sorts by time in any file manager.
enum class CopyNames : qint32 { LocaleDateTime = 0, Sortable = 1 };

// Where the dated copy of `finishedFile` taken at `moment` goes: `folder`, "/", the date and time
// (the locale's short date and long time, "-" between hours, minutes and seconds, and "-" for any
// "/" or "\" of the date format, which would otherwise name folders; or the sortable form), and
// the finished file's extension with its dot.
QString datedCopyPath(const QString& folder, const QString& finishedFile, const QDateTime& moment,
                      const QLocale& locale = QLocale(), CopyNames names = CopyNames::LocaleDateTime);

// Copies `finishedFile` to its dated name in `folder`. Never replaces a file and never leaves a
// partial one. Gives the copy's path, or why no copy was made.
Result<QString> keepDatedCopy(const QString& finishedFile, const QString& folder, const QDateTime& moment,
                              const QLocale& locale = QLocale(), CopyNames names = CopyNames::LocaleDateTime);

// The moment a dated copy named `fileName` (without a folder) was taken, when the name is one that
// datedCopyPath gives in `locale` in either naming: the date and time text of that moment, exactly,
// and ".jpg" or ".bmp". Invalid for any other name.
QDateTime datedCopyMoment(const QString& fileName, const QLocale& locale = QLocale());

// How many dated copies are kept: those at most `days` old, and the newest whose sizes add up to at
// most `megabytes` MiB. 0 leaves that limit off.
struct CopyLimits {
    qint32 days = 0;
    qint32 megabytes = 0;
    bool isOff() const { return days <= 0 && megabytes <= 0; }
};

// What keeping the limits did: how many copies went, and why one that should have gone did not.
struct CopiesRemoved {
    int count = 0;
    QString problem;
};

// Where the record of the written copies is kept: "written-copies.txt" in the state folder; empty
// without a state folder.
QString writtenCopiesPath();

// The record of the files the program wrote into copies folders (the dated copies and the daily
// videos): the only files the copies' limits ever remove. Each is kept as its folder (without links),
// name, size and modification time when written; a file is removed only while it is still that file:
// a regular file, not a link, of the user the program runs as, not read-only, of the same size and
// time, in the folder it was written to. Files the user replaced, moved or removed are forgotten, and
// so are those of a folder that is no longer there.
// The record lives in the state folder as a journal, shared under a lock by several runs of the
// program and across a restart: each file written adds a line, each file removed or forgotten adds
// another, so that a cycle writes a few bytes however many files are recorded. The journal is
// replaced at once (never through a link) by the files still recorded once it holds clearly more
// lines than files. It is read only when another object or process changed it; a last line cut short
// by a crash, or a line that cannot be read, is never taken for a file. It holds at most
// MaximumEntries files (the oldest are forgotten beyond that, and stay). Used by one thread at a time.
class WrittenCopies {
public:
    static constexpr int MaximumEntries = 100'000;

    explicit WrittenCopies(QString recordPath = writtenCopiesPath()) : m_recordPath(std::move(recordPath)) {}

    // Records the file at `path`, which the program has just written, as it is now.
    Result<> add(const QString& path);
    // Removes the oldest recorded files of `folder` (by the time each was written) until both limits
    // hold; files that are no longer the ones written are neither counted nor removed. A folder not
    // given, or not there, is left alone.
    CopiesRemoved keepWithin(const QString& folder, const CopyLimits& limits, const QDateTime& now);

private:
    struct Place {
        QString folder; // canonical
        QString name;
        bool operator<(const Place& other) const {
            return folder != other.folder ? folder < other.folder : name < other.name;
        }
    };
    struct Written {
        qint64 bytes = 0;
        qint64 modifiedNs = 0; // since the epoch
    };
    // Which file the record was when last read or written: it is read again once it is another.
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 bytes = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    // Runs `change` on the record as it is in the file, under the record's lock, and writes what
    // `change` put and forgot to the file.
    Result<> update(const std::function<void()>& change);
    Result<> load();
    void replay(const QByteArray& line);
    void put(const Place& place, const Written& written);
    void forget(const Place& place);
    Result<> append();
    Result<> compact();

    QString m_recordPath;
    std::map<Place, Written> m_entries;
    std::optional<Stamp> m_loaded; // none: the file is read again (or is not there)
    qint64 m_journalLines = 0;     // the lines after the header in the file, entries or not
    bool m_isTailCut = false;      // the file ends in a line cut short, which the next write replaces
    QByteArray m_pending;          // the lines of this update, not yet in the file
    qint64 m_pendingLines = 0;
};

} // namespace skyloupe
