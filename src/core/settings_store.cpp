#include "core/settings_store.h"

#include "core/unique_fd.h"

#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/file_reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace skyloupe {

const QString SettingsStore::ProgramKey = QStringLiteral("Software\\Quenlax\\Skyloupe Image Uploader");

namespace {

const QString FileHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString RootKey = QStringLiteral("HKEY_CURRENT_USER");

enum class EntryKind {
    String,
    Integer,
    Foreign,    // a well-formed value of a type the program never uses (hex:, qword:, ...), kept as written
    Unreadable, // a value whose name could be read but whose data could not; the backup keeps it
};

struct Entry {
    QString name;
    EntryKind kind = EntryKind::String;
    QString text;
    qint32 number = 0;
    QString rawData; // Foreign: the data as written, continuation lines included
};

// Names and key paths match without regard to case.
QString matchKey(const QString& name) {
    return name.toCaseFolded();
}

struct Section {
    QString path; // full path, e.g. HKEY_CURRENT_USER\Software\...
    std::vector<Entry> entries;
    QHash<QString, std::size_t> positions; // matchKey(name) -> index in entries

    const Entry* find(const QString& name) const {
        const auto found = positions.constFind(matchKey(name));
        return found == positions.cend() ? nullptr : &entries[*found];
    }
    Entry* find(const QString& name) { return const_cast<Entry*>(std::as_const(*this).find(name)); }
    void put(Entry entry) {
        if (Entry* existing = find(entry.name)) {
            *existing = std::move(entry);
            return;
        }
        positions.insert(matchKey(entry.name), entries.size());
        entries.push_back(std::move(entry));
    }
    bool remove(const QString& name) {
        const auto found = positions.constFind(matchKey(name));
        if (found == positions.cend()) {
            return false;
        }
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*found));
        positions.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            positions.insert(matchKey(entries[i].name), i);
        }
        return true;
    }
};

struct ParseProblem {
    int line = 0; // 0: the file as a whole
    QString reason;
};

struct Document {
    std::vector<Section> sections;
    QHash<QString, std::size_t> positions; // matchKey(path) -> index in sections
    std::optional<ParseProblem> problem;
    QByteArray unparsedBytes; // the file as read, kept while it has a problem, for the backup
    bool fileExists = false;
    bool fileReadable = true;

    const Section* find(const QString& path) const {
        const auto found = positions.constFind(matchKey(path));
        return found == positions.cend() ? nullptr : &sections[*found];
    }
    Section* find(const QString& path) { return const_cast<Section*>(std::as_const(*this).find(path)); }
    Section& findOrAdd(const QString& path) {
        if (Section* section = find(path)) {
            return *section;
        }
        positions.insert(matchKey(path), sections.size());
        sections.push_back(Section{path, {}, {}});
        return sections.back();
    }
};

QString fullPath(const QString& keyPath) {
    return RootKey + QLatin1Char('\\') + keyPath;
}

QString message(const char* format, const QString& name) {
    return QString::fromUtf8(format).arg(name);
}

[[noreturn]] void throwInvalidType(const QString& name) {
    throw StoreError(message("Invalid data type for '%1'", name).toStdString());
}
[[noreturn]] void throwGetFailed(const QString& name) {
    throw StoreError(message("Failed to get data for '%1'", name).toStdString());
}
[[noreturn]] void throwSetFailed(const QString& name) {
    throw StoreError(message("Failed to set data for '%1'", name).toStdString());
}

// Reads a quoted text starting at text[pos] == '"', undoing the \\ and \" escapes.
// On success `pos` is just past the closing quote.
std::optional<QString> readQuoted(const QString& text, qsizetype& pos) {
    QString result;
    for (qsizetype i = pos + 1; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch == QLatin1Char('\\')) {
            if (i + 1 >= text.size()) {
                return std::nullopt;
            }
            result += text.at(++i);
        } else if (ch == QLatin1Char('"')) {
            pos = i + 1;
            return result;
        } else {
            result += ch;
        }
    }
    return std::nullopt;
}

QString quoted(const QString& text) {
    QString result;
    result.reserve(text.size() + 2);
    result += QLatin1Char('"');
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\\') || ch == QLatin1Char('"')) {
            result += QLatin1Char('\\');
        }
        result += ch;
    }
    result += QLatin1Char('"');
    return result;
}

std::optional<qint32> parseDword(const QString& digits) {
    if (digits.isEmpty() || digits.size() > 8) {
        return std::nullopt;
    }
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<qint32>(value);
}

// Strings that hold line breaks cannot stand in a quoted value; like a registry export, they are
// written as hex(1): UTF-16LE bytes ending in a NUL character.
bool needsHexForm(const QString& text) {
    // Broken UTF-16 (half a surrogate pair) has no UTF-8 form; the hex form keeps it as it is.
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || !text.isValidUtf16();
}

QString toHexForm(const QString& text) {
    QStringList bytes;
    for (const QChar ch : text + QChar(u'\0')) {
        bytes << QStringLiteral("%1").arg(ch.unicode() & 0xFF, 2, 16, QLatin1Char('0'))
              << QStringLiteral("%1").arg(ch.unicode() >> 8, 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("hex(1):") + bytes.join(QLatin1Char(','));
}

std::optional<QString> fromHexForm(const QString& data) {
    const QString body = data.mid(7).remove(QLatin1Char('\\')).simplified().remove(QLatin1Char(' '));
    if (body.isEmpty()) {
        return QString();
    }
    const QStringList parts = body.split(QLatin1Char(','));
    if (parts.size() % 2 != 0) {
        return std::nullopt;
    }
    QString result;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        bool lowOk = false;
        bool highOk = false;
        const uint low = parts[i].toUInt(&lowOk, 16);
        const uint high = parts[i + 1].toUInt(&highOk, 16);
        if (!lowOk || !highOk || low > 0xFF || high > 0xFF) {
            return std::nullopt;
        }
        result += QChar(static_cast<char16_t>(low | (high << 8)));
    }
    if (result.endsWith(QChar(u'\0'))) {
        result.chop(1); // the terminator; a text may end in a NUL character of its own before it
    }
    return result;
}

class Parser {
public:
    explicit Parser(Document& document) : m_document(document) {}

    void parse(const QByteArray& bytes) {
        QList<QByteArray> lines = bytes.split('\n');
        if (!lines.isEmpty() && lines.first().startsWith("\xEF\xBB\xBF")) {
            lines.first().remove(0, 3);
        }
        bool headerSeen = false;
        for (qsizetype index = 0; index < lines.size(); ++index) {
            const int lineNumber = static_cast<int>(index) + 1;
            QByteArray raw = lines[index];
            if (raw.endsWith('\r')) {
                raw.chop(1);
            }
            // Stateless: a sequence cut at the end of the line is an error, not input still to come.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
            QString line = decoder.decode(raw);
            if (decoder.hasError()) {
                problem(lineNumber, QStringLiteral("not valid UTF-8 text"));
                continue;
            }
            const QString trimmed = line.trimmed();
            if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))) {
                continue;
            }
            if (!headerSeen) {
                headerSeen = true;
                if (trimmed == FileHeader || trimmed == QLatin1String("REGEDIT4")) {
                    continue;
                }
                problem(lineNumber, QStringLiteral("the first line is not \"%1\"").arg(FileHeader));
            }
            // Values in hex form may go on over several lines, each but the last ending in '\'.
            QString joined = trimmed;
            if (joined.startsWith(QLatin1Char('"')) && joined.contains(QLatin1String("\"=hex"))) {
                while (joined.endsWith(QLatin1Char('\\')) && index + 1 < lines.size()) {
                    joined += QStringLiteral("\n  ") + QString::fromUtf8(lines[++index]).trimmed();
                }
                if (joined.endsWith(QLatin1Char('\\'))) {
                    // Continued past the end of the file: cut off, and written back it would take
                    // in whatever value follows it.
                    problem(lineNumber, QStringLiteral("a value that is cut off at the end of the file"));
                    continue;
                }
            }
            parseLine(joined, lineNumber);
        }
    }

private:
    void problem(int line, const QString& reason) {
        if (!m_document.problem) {
            m_document.problem = ParseProblem{line, reason};
        }
    }

    void parseLine(const QString& line, int lineNumber) {
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3 || line.at(1) == QLatin1Char('-')) {
                problem(lineNumber, QStringLiteral("a key line that cannot be read"));
                m_section = nullptr;
                return;
            }
            const QString path = line.mid(1, line.size() - 2).trimmed();
            m_section = &m_document.findOrAdd(path);
            return;
        }
        if (!line.startsWith(QLatin1Char('"'))) {
            problem(lineNumber, QStringLiteral("a line that is neither a key nor a value"));
            return;
        }
        qsizetype pos = 0;
        const std::optional<QString> name = readQuoted(line, pos);
        if (!name || pos >= line.size() || line.at(pos) != QLatin1Char('=')) {
            problem(lineNumber, QStringLiteral("a value whose name cannot be read"));
            return;
        }
        if (!m_section) {
            problem(lineNumber, QStringLiteral("a value outside any key"));
            return;
        }
        Entry entry;
        entry.name = *name;
        const QString data = line.mid(pos + 1);
        if (data.startsWith(QLatin1Char('"'))) {
            qsizetype end = 0;
            const std::optional<QString> text = readQuoted(data, end);
            if (text && data.mid(end).trimmed().isEmpty()) {
                entry.kind = EntryKind::String;
                entry.text = *text;
            } else {
                entry.kind = EntryKind::Unreadable;
            }
        } else if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            const std::optional<qint32> number = parseDword(data.mid(6).trimmed());
            entry.kind = number ? EntryKind::Integer : EntryKind::Unreadable;
            entry.number = number.value_or(0);
        } else if (data.startsWith(QLatin1String("hex(1):"), Qt::CaseInsensitive)) {
            const std::optional<QString> text = fromHexForm(data);
            entry.kind = text ? EntryKind::String : EntryKind::Unreadable;
            entry.text = text.value_or(QString());
        } else if (data.startsWith(QLatin1String("hex")) || data.startsWith(QLatin1String("qword:"))) {
            entry.kind = EntryKind::Foreign;
        } else {
            entry.kind = EntryKind::Unreadable;
        }
        if (entry.kind == EntryKind::Foreign) {
            entry.rawData = data;
        }
        if (entry.kind == EntryKind::Unreadable) {
            problem(lineNumber, QStringLiteral("the data of \"%1\" cannot be read").arg(entry.name));
        }
        m_section->put(std::move(entry));
    }

    Document& m_document;
    Section* m_section = nullptr; // stays valid: sections are only added on key lines, which set it anew
};

QByteArray serialise(const Document& document) {
    QString out = FileHeader + QStringLiteral("\n");
    for (const Section& section : document.sections) {
        out += QStringLiteral("\n[") + section.path + QStringLiteral("]\n");
        for (const Entry& entry : section.entries) {
            if (entry.kind == EntryKind::Unreadable) {
                continue;
            }
            out += quoted(entry.name) + QLatin1Char('=');
            switch (entry.kind) {
            case EntryKind::String:
                out += needsHexForm(entry.text) ? toHexForm(entry.text) : quoted(entry.text);
                break;
            case EntryKind::Integer:
                out += QStringLiteral("dword:%1").arg(static_cast<quint32>(entry.number), 8, 16, QLatin1Char('0'));
                break;
            case EntryKind::Foreign:
            case EntryKind::Unreadable:
                out += entry.rawData;
                break;
            }
            out += QLatin1Char('\n');
        }
    }
    return out.toUtf8();
}

std::function<void(const QString&)>& problemReporter() {
    static std::function<void(const QString&)> reporter;
    return reporter;
}

QMutex& reportMutex() {
    static QMutex mutex;
    return mutex;
}

// Paths whose problem was already reported.
QSet<QString>& reportedFiles() {
    static QSet<QString> files;
    return files;
}

void reportOnce(const QString& filePath, const QString& text) {
    std::function<void(const QString&)> reporter;
    {
        QMutexLocker lock(&reportMutex());
        if (reportedFiles().contains(filePath)) {
            return;
        }
        reportedFiles().insert(filePath);
        reporter = problemReporter();
    }
    if (reporter) {
        reporter(text);
    } else {
        qWarning("%s", qPrintable(text));
    }
}

void reportProblem(const QString& filePath, const Document& document) {
    if (!document.fileReadable) {
        reportOnce(filePath, QStringLiteral("The settings file \"%1\" cannot be read: %2. The program uses its default "
                                            "settings and leaves the file as it is")
                                 .arg(filePath, document.problem->reason));
    } else {
        reportOnce(filePath, QStringLiteral("The settings file \"%1\" has an error in line %2: %3. The settings that "
                                            "could be read are used; the file is kept as a backup before it is "
                                            "next written")
                                 .arg(filePath)
                                 .arg(document.problem->line)
                                 .arg(document.problem->reason));
    }
}

// A settings file is a few kilobytes; anything far larger is not one of ours and is never loaded.
constexpr qint64 MaximumFileBytes = qint64(4) * 1024 * 1024;

// The last parse of each file with the bytes it came from, so that the file is parsed once however
// many values are read: it is read every time (a few kilobytes), and parsed again only when its
// bytes differ. Files that could not be read are not kept, so a passing failure passes.
struct CachedDocument {
    QByteArray bytes;
    std::shared_ptr<const Document> document;
};
QMutex& cacheMutex() {
    static QMutex mutex;
    return mutex;
}
QHash<QString, CachedDocument>& documentCache() {
    static QHash<QString, CachedDocument> cache;
    return cache;
}

std::shared_ptr<const Document> parseFile(const QString& filePath) {
    auto document = std::make_shared<Document>();
    FileContents contents = readRegularFile(filePath, MaximumFileBytes);
    switch (contents.status) {
    case FileContents::Status::Missing:
        break;
    case FileContents::Status::Refused:
        document->fileExists = true;
        document->fileReadable = false;
        document->problem = ParseProblem{0, contents.problem};
        break;
    case FileContents::Status::Read: {
        QMutexLocker lock(&cacheMutex());
        const auto cached = documentCache().constFind(filePath);
        if (cached != documentCache().cend() && cached->bytes == contents.bytes) {
            return cached->document;
        }
        lock.unlock();
        document->fileExists = true;
        Parser(*document).parse(contents.bytes);
        if (document->problem) {
            document->unparsedBytes = contents.bytes;
        }
        lock.relock();
        documentCache().insert(filePath, CachedDocument{std::move(contents.bytes), document});
        break;
    }
    }
    return document;
}

// The file as it is now; its problem, if any, is reported (once per file and process).
std::shared_ptr<const Document> load(const QString& filePath) {
    std::shared_ptr<const Document> document = parseFile(filePath);
    if (document->problem) {
        reportProblem(filePath, *document);
    }
    return document;
}

// Keeps the unparsed file beside it, owner-only: it may hold the password. One backup: a later one replaces it.
bool keepBackup(const QString& filePath, const Document& document) {
    try {
        writeFileAtomically(filePath + QStringLiteral(".bak"), document.unparsedBytes);
        return true;
    } catch (const std::runtime_error& error) {
        qWarning("%s", error.what());
        return false;
    }
}

void save(const QString& filePath, const Document& document, const QString& valueName) {
    if (document.fileExists && !document.fileReadable) {
        // Never replace what could not be read.
        throwSetFailed(valueName);
    }
    if (document.problem && !keepBackup(filePath, document)) {
        throwSetFailed(valueName);
    }
    const QByteArray bytes = serialise(document);
    if (bytes.size() > MaximumFileBytes) {
        // A file that would not be read again would lose every setting in it.
        qWarning("The settings file \"%s\" would grow past %lld bytes; it is left as it is", qPrintable(filePath),
                 static_cast<long long>(MaximumFileBytes));
        throwSetFailed(valueName);
    }
    try {
        writeFileAtomically(filePath, bytes);
    } catch (const std::runtime_error& error) {
        qWarning("%s", error.what());
        throwSetFailed(valueName);
    }
}

// Holds an exclusive lock on a side file, so that the read-modify-write of one process never
// loses the write of another.
class WriteLock {
public:
    explicit WriteLock(const QString& filePath) {
        const QString lockPath = filePath + QStringLiteral(".lock");
        QDir().mkpath(QFileInfo(lockPath).absolutePath());
        m_fd.reset(::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!m_fd.isOpen()) {
            return;
        }
        int result = 0;
        while ((result = ::flock(m_fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            // Folders without locks (some network file systems): the write still goes ahead.
            qWarning("Cannot lock '%s' (%s); writing without the lock", qPrintable(lockPath), std::strerror(errno));
        }
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool isHeld() const { return m_fd.isOpen(); }

private:
    UniqueFd m_fd; // closing it releases the lock
};

// Names that could not be read back from the file are refused: a line break would end the line
// the name stands on, and broken UTF-16 cannot be written as UTF-8. Other control characters
// (NUL, tab, a carriage return inside the quotes) read back as they were written.
bool isWritableName(const QString& name) {
    return name.isValidUtf16() && !name.contains(QLatin1Char('\n'));
}

// Key paths also lose blanks at their ends when the file is read, and may not be empty.
bool isWritableKeyPath(const QString& keyPath) {
    return !keyPath.isEmpty() && keyPath == keyPath.trimmed() && isWritableName(keyPath);
}

// Applies `change` to the key's section under the write lock; saves when it reports a change. A
// settings file that is a symbolic link is written where the link points, and locked there.
template <typename Change>
void modify(const QString& filePath, const QString& key, const QString& valueName, Change change) {
    const QString target = QFileInfo(filePath).isSymLink() ? QFileInfo(filePath).canonicalFilePath() : filePath;
    std::shared_ptr<const Document> current;
    {
        const WriteLock lock(target.isEmpty() ? filePath : target);
        if (!lock.isHeld()) {
            throwSetFailed(valueName);
        }
        current = parseFile(filePath);
        Document document = *current;
        if (change(document.findOrAdd(fullPath(key)))) {
            save(filePath, document, valueName);
        }
    }
    // Reported once the lock is released: the report may wait for the user.
    if (current->problem) {
        reportProblem(filePath, *current);
    }
}

} // namespace

QString SettingsStore::defaultFilePath() {
    return xdgBaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) +
           QStringLiteral("/Quenlax/Skyloupe Image Uploader.reg");
}

void SettingsStore::setProblemReporter(std::function<void(const QString&)> reporter) {
    QMutexLocker lock(&reportMutex());
    problemReporter() = std::move(reporter);
}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

bool SettingsStore::openKey(const QString& keyPath, bool canCreate) {
    m_key = keyPath;
    if (load(m_filePath)->find(fullPath(keyPath))) {
        return true;
    }
    if (!canCreate || !isWritableKeyPath(keyPath)) {
        return false;
    }
    try {
        modify(m_filePath, keyPath, QString(), [](Section&) { return true; });
    } catch (const StoreError&) {
        return false;
    }
    return true;
}

void SettingsStore::closeKey() {
    m_key.clear();
}

namespace {

std::optional<Entry> findEntry(const QString& filePath, const QString& key, const QString& name) {
    if (key.isEmpty()) {
        return std::nullopt;
    }
    const std::shared_ptr<const Document> document = load(filePath);
    const Section* section = document->find(fullPath(key));
    const Entry* entry = section ? section->find(name) : nullptr;
    if (!entry) {
        return std::nullopt;
    }
    return *entry;
}

} // namespace

QStringList SettingsStore::valueNames() const {
    QStringList names;
    if (m_key.isEmpty()) {
        return names;
    }
    const std::shared_ptr<const Document> document = load(m_filePath);
    if (const Section* section = document->find(fullPath(m_key))) {
        for (const Entry& entry : section->entries) {
            names << entry.name;
        }
    }
    return names;
}

bool SettingsStore::valueExists(const QString& name) const {
    return findEntry(m_filePath, m_key, name).has_value();
}

QString SettingsStore::readString(const QString& name) const {
    const std::optional<Entry> entry = findEntry(m_filePath, m_key, name);
    if (!entry) {
        return QString();
    }
    switch (entry->kind) {
    case EntryKind::String:
        return entry->text;
    case EntryKind::Unreadable:
        throwGetFailed(name);
    case EntryKind::Integer:
    case EntryKind::Foreign:
        break;
    }
    throwInvalidType(name);
}

qint32 SettingsStore::readInteger(const QString& name) const {
    const std::optional<Entry> entry = findEntry(m_filePath, m_key, name);
    if (!entry || entry->kind == EntryKind::Unreadable) {
        throwGetFailed(name);
    }
    if (entry->kind != EntryKind::Integer) {
        throwInvalidType(name);
    }
    return entry->number;
}

bool SettingsStore::readBool(const QString& name) const {
    return readInteger(name) != 0;
}

void SettingsStore::writeString(const QString& name, const QString& value) {
    const ValueChange change{name, value};
    writeValues({&change, 1});
}

void SettingsStore::writeInteger(const QString& name, qint32 value) {
    const ValueChange change{name, value};
    writeValues({&change, 1});
}

void SettingsStore::writeBool(const QString& name, bool value) {
    writeInteger(name, value ? 1 : 0);
}

void SettingsStore::writeValues(std::span<const ValueChange> changes) {
    if (changes.empty()) {
        return;
    }
    if (!isWritableKeyPath(m_key)) {
        throwSetFailed(changes.front().name);
    }
    for (const ValueChange& change : changes) {
        if (!isWritableName(change.name)) {
            throwSetFailed(change.name);
        }
    }
    modify(m_filePath, m_key, changes.front().name, [&](Section& section) {
        bool changed = false;
        for (const ValueChange& change : changes) {
            if (!change.value) {
                changed = section.remove(change.name) || changed;
            } else if (const QString* text = std::get_if<QString>(&*change.value)) {
                section.put(Entry{change.name, EntryKind::String, *text, 0, {}});
                changed = true;
            } else {
                section.put(Entry{change.name, EntryKind::Integer, {}, std::get<qint32>(*change.value), {}});
                changed = true;
            }
        }
        return changed;
    });
}

bool SettingsStore::deleteValue(const QString& name) {
    if (m_key.isEmpty()) {
        return false;
    }
    bool existed = false;
    modify(m_filePath, m_key, name, [&](Section& section) {
        existed = section.remove(name);
        return existed;
    });
    return existed;
}

} // namespace skyloupe
