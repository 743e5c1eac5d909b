#pragma once

// libjpeg's errors as the encoder and the decoder take them: an error formats its message and jumps
// back to the setjmp of the call that started the work, so that libjpeg never ends the program.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace skyloupe {

struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

extern "C" inline void leaveJpegOnError(j_common_ptr codec) {
    auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
    (*codec->err->format_message)(codec, errors->message);
    std::longjmp(errors->escape, 1);
}

} // namespace skyloupe
