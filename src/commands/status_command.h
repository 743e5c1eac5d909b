#pragma once

namespace skyloupe {

// `skyloupe-uploader --status [--json]`: prints the upload cycle's status record, kept by a running
// program or left by one that stopped; with --json as one JSON object. Returns 0 while the last
// upload arrived, 1 while the last cycle failed, 2 when there is no status yet or on wrong use.
int runStatusCommand(int argc, char** argv);

} // namespace skyloupe
