#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace skyloupe {

// The windowed program's line for a second start on the same settings file: a local socket in the
// runtime folder (the owner's alone), named after the settings file.
QString runningWindowSocketName(const QString& settingsFile);

// Listens on that socket while it lives and calls `show` for each "show" a second start sends.
// Only the running program that holds the settings file's uploader lock listens.
class RunningWindowServer final : public QObject {
    Q_OBJECT
public:
    RunningWindowServer(const QString& name, std::function<void()> show);
    bool isListening() const;

private:
    QLocalServer* m_server;
    std::function<void()> m_show;
};

// Asks the program listening on `name` to bring its window forward; whether it said it did. Waits
// a few seconds at most (a second start has nothing else to do).
bool askRunningWindowToShow(const QString& name);

} // namespace skyloupe
