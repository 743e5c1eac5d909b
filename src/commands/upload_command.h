#pragma once

namespace skyloupe {

// `skyloupe-uploader --upload FILE`: sends FILE once with the stored FTP settings, as the upload
// cycle would (remote name: the stored file name + FILE's extension), prints the transfer log's lines
// and appends them to the log file, then logs out. Returns 0 when the file arrived, 1 when it did
// not, 2 for wrong use.
int runUploadCommand(int argc, char** argv);

} // namespace skyloupe
