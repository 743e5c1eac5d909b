// Compiled only by the floor tests, which expect the include to fail: a floor sees its own headers
// and those of the floors below it, never one of a floor above.
#include PROBED_HEADER
