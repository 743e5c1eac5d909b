#pragma once

#include "core/unique_fd.h"

#include <QString>

namespace skyloupe {

// Keeps a second uploader without windows from running on the same settings file: two of them would
// overwrite one remote file in turn and publish a mix. The lock is the file "<settings file>.uploader-lock"
// beside the settings file, held with flock(2) while this object lives; the system releases it
// when the process ends in any way.
class InstanceLock final {
public:
    explicit InstanceLock(const QString& settingsFile);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool isHeld() const { return m_fd.isOpen(); }
    // Why the lock is not held, in one line; empty while it is.
    const QString& refusal() const { return m_refusal; }

private:
    QString m_refusal;
    UniqueFd m_fd; // closing it releases the lock; the file stays, so that no later lock races a removal
};

} // namespace skyloupe
