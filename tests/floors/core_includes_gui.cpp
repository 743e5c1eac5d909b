// Compiled only by the floor test, which expects the second include to fail: the core floor
// sees its own headers and none of the windows'.
#include "core/zmienne.h"
#include "gui/error_box.h"
