#pragma once

namespace skyloupe {

// `skyloupe-uploader --timelapse FOLDER OUTPUT.mp4 [--fps N] [--from DATE] [--to DATE]`: writes an
// H.264 video of the dated copies in FOLDER, written on the days asked for (YYYY-MM-DD), in the
// order they were taken. Pictures that cannot be read are named on standard error and left out; on a
// terminal a progress line counts the pictures. Returns 0 when the video was written, 1 when it could
// not be (why on standard error; no output is left), 2 on wrong use; Ctrl-C stops it as a failure.
int runTimelapseCommand(int argc, char** argv);

} // namespace skyloupe
