#pragma once

#include <QString>

namespace skyloupe {

// Writes "skyloupe-uploader: <text>" as one line to standard error.
void printCommandError(const QString& text);

} // namespace skyloupe
