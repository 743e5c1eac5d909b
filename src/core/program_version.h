#pragma once

#include <QString>

namespace skyloupe {

// The program's version, as --version, the about window and the status record give it.
QString programVersion();

} // namespace skyloupe
