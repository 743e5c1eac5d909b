#pragma once

#include <QString>

namespace skyloupe {

// `skyloupe-uploader --finish SOURCE.bmp OUTPUT`: finishes SOURCE with the user's stored image
// settings into OUTPUT (JPEG or BMP by its extension), leaving SOURCE as it is. Opens no window.
// Returns the process's exit code: 0 done, 1 failed, 2 wrong use.
int runFinishCommand(int argc, char** argv);

// "jpg" or "bmp" by a file name's extension (.jpg, .jpeg, .bmp, any case); empty for any other.
QString finishFormatFor(const QString& path);

} // namespace skyloupe
