// Writes an ICC profile made with LittleCMS: make_profile KIND OUT.icc, KIND one of srgb,
// adobe-rgb, prophoto-rgb, display-p3, grey, cmyk. For the integration tests, which embed them
// in pictures saved by Pillow and heif-enc.
#include <cstdio>
#include <exception>

#include "fixtures.h"
#include "profile_fixtures.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_profile KIND OUT.icc\n");
        return 2;
    }
    using namespace tavrelon::testing;
    try {
        write_file(argv[2], icc_profile(fixture_profile(argv[1])));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "make_profile: %s\n", failure.what());
        return 1;
    }
    return 0;
}
