#pragma once

namespace skyloupe {

// `skyloupe-uploader --headless`: the upload cycle with the stored settings and no window, until
// SIGTERM or SIGINT (exit status 0); SIGHUP reads the settings again. Refuses to start (status 1)
// while another one runs on the same settings file; 2 for wrong use.
int runHeadlessCommand(int argc, char** argv);

// `skyloupe-uploader --once`: one whole cycle (grab, finish, dated copy, upload, log-out). Returns 0
// when the picture arrived, 1 when it did not, 2 for wrong use.
int runOnceCommand(int argc, char** argv);

} // namespace skyloupe
