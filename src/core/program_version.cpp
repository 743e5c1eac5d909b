/*
 * Returns the version string that the SKYLOUPE_VERSION macro fixes at compile time.
 */
#include "core/program_version.h"

namespace skyloupe {

QString programVersion() {
    return QStringLiteral(SKYLOUPE_VERSION);
}

} // namespace skyloupe
