#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

// What libheif 1.15.1 would decode for a HEIF file's primary image, measured from the file's
// boxes and its codecs' headers before libheif decodes anything, since libheif itself holds
// neither a grid's size nor a coded image's size to the sizes the file claims.
namespace tavrelon {

// Reads the boxes of the HEIF file `file` (`length` bytes, open and owned by the caller, its
// position left anywhere) and follows every image libheif would decode for the primary: the
// primary itself, a grid's tiles, an overlay's layers, an identity image's source, and the
// alpha image of each. Throws Error naming `path` unless each has a size (ispe) within the
// pixel limit that its content gives too: a grid's output size and an overlay's canvas in
// their data; a coded image's size in every HEVC sequence parameter set or AV1 sequence header
// libde265 or dav1d would take, in its decoder configuration and in its data. Also refused: an
// image type with no decoder here, a coded image of more than one picture, an AV1 frame that
// gives its own size, references that loop or nest deeper than 8, and more than eight
// pictures' worth at the pixel limit decoded or put together in all.
void check_heif_decoding(std::FILE* file, std::uint64_t length, const std::filesystem::path& path);

}  // namespace tavrelon
