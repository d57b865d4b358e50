/*
 * Adapts a stdio stream to minizip's table of callbacks. The FILE* travels as the table's opaque
 * pointer, the open callback hands it back as the stream, and the read, write, tell, seek and
 * error callbacks cast it back to use it.
 */
#include "zip_file_functions.h"

#include "file_handle.h"

namespace tavrelon {

namespace {

std::FILE* file_of(voidpf stream) {
    return static_cast<std::FILE*>(stream);
}

voidpf open_file_func(voidpf opaque, const void*, int) {
    return opaque;
}

// With an element size of 1, fread returns a count of bytes, so a short read reports how much
// arrived.
uLong read_file_func(voidpf, voidpf stream, void* buffer, uLong size) {
    return static_cast<uLong>(std::fread(buffer, 1, size, file_of(stream)));
}

uLong write_file_func(voidpf, voidpf stream, const void* buffer, uLong size) {
    return static_cast<uLong>(std::fwrite(buffer, 1, size, file_of(stream)));
}

ZPOS64_T tell_file_func(voidpf, voidpf stream) {
    return static_cast<ZPOS64_T>(tell_file(file_of(stream)));
}

long seek_file_func(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    // An origin that is neither current nor end counts from the start.
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        whence = SEEK_CUR;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        whence = SEEK_END;
    }
    // minizip expects 0 for success, the reverse of seek_file()'s true.
    return seek_file(file_of(stream), static_cast<std::int64_t>(offset), whence) ? 0 : -1;
}

// Closing is the caller's, which may have to flush and sync the file first.
int close_file_func(voidpf, voidpf) {
    return 0;
}

int error_file_func(voidpf, voidpf stream) {
    return std::ferror(file_of(stream));
}

}  // namespace

zlib_filefunc64_def zip_file_functions(std::FILE* file) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = open_file_func;
    functions.zread_file = read_file_func;
    functions.zwrite_file = write_file_func;
    functions.ztell64_file = tell_file_func;
    functions.zseek64_file = seek_file_func;
    functions.zclose_file = close_file_func;
    functions.zerror_file = error_file_func;
    functions.opaque = file;
    return functions;
}

}  // namespace tavrelon
