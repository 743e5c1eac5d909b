#pragma once

namespace skyloupe {

// `--schedule [YYYY-MM-DD]`: for that day (today by default), in local time, the sunrise and sunset at
// the stored place ("sunrise HH:MM", "sunset HH:MM", or "polar day" / "polar night"), then each
// stretch of time in which the cycle runs ("active HH:MM-HH:MM"), or "not active". 0 done, 2 wrong use.
int runScheduleCommand(int argc, char** argv);

} // namespace skyloupe
