#pragma once

namespace skyloupe {

// `skyloupe-uploader --list-drivers`: prints "index: name version", one line per capture driver.
int runListDriversCommand(int argc, char** argv);

// `skyloupe-uploader --snapshot OUTPUT [--driver N]`: opens the stored capture driver (or N), takes
// one settled frame, finishes it with the stored image settings and writes OUTPUT (JPEG or BMP by its
// extension). Opens no window. Returns 0 done, 1 failed, 2 wrong use.
int runSnapshotCommand(int argc, char** argv);

} // namespace skyloupe
