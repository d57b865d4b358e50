#pragma once

#include <ioapi.h>

#include <cstdio>

namespace tavrelon {

// minizip's file operations over a FILE* that the caller opened (so that Unicode names work on
// Windows) and closes itself, with 64-bit offsets; writing works where the FILE was opened for
// it. For zipOpen2_64 and unzOpen2_64, whose path argument it ignores.
zlib_filefunc64_def zip_file_functions(std::FILE* file);

}  // namespace tavrelon
