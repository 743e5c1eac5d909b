#pragma once

#include "core/result.h"

#include <QDate>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace skyloupe {

// The frame rates a video can have.
inline constexpr int MinimumFramesPerSecond = 1;
inline constexpr int MaximumFramesPerSecond = 120;

// Which dated copies to make a video of, and where to write it.
struct TimelapseRequest {
    QString folder; // the copies folder
    QString output; // the .mp4 to write
    int framesPerSecond = 25;
    std::optional<QDate> from; // local dates of the copies' write times, inclusive
    std::optional<QDate> to;
};

// What the written video holds.
struct TimelapseSummary {
    qsizetype frames = 0;  // pictures in the video
    qsizetype skipped = 0; // pictures that could not be read
    QSize size;            // the video's frame size
};

// What the caller hears while the video is made; each may be left empty.
struct TimelapseCallbacks {
    std::function<void(const QString& path, const QString& reason)> pictureSkipped; // one call per broken picture
    std::function<void(qsizetype done, qsizetype total)> progress;                  // after each picture
    std::function<bool()> isCancelled;                                              // polled between pictures
};

// Makes an H.264 video (MP4, its index at the front) of the dated copies in `request.folder`: the
// regular files named as dated copies, in the order they were written (ties by name), one picture a
// frame. The frame size is the first readable picture's, rounded down to even sides; other sizes are
// scaled to it. Pictures that cannot be read are skipped. The output appears whole or not at all.
// Makes the video on the calling thread (blocks; needs no event loop). Fails with why.
Result<TimelapseSummary> makeTimelapse(const TimelapseRequest& request, const TimelapseCallbacks& callbacks = {});

} // namespace skyloupe
