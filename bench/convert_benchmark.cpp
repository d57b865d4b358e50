// Converts photo-like JPEGs at the window's settings (ratio 0.5, rounding to 5) with
// tavrelon-convert, each run in a fresh process, into the three kinds of workbook (fills, grey
// numbers, red/green/blue numbers), and prints wall and processor time, peak memory, the
// workbook's size and pixels per second. The 3840x2400 photo is also converted carrying an sRGB
// profile and a Display P3 one (the same JPEG data, an APP2 segment added), and carrying 7 MB of
// XMP metadata, into fills, side by side with it untagged; and drawn in a 300-colour palette, as
// fills and as a chart. Usage: convert_benchmark [RUNS]
// [FOLDER]; the pictures are made once in FOLDER.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/profile_fixtures.h"

namespace {

struct Run {
    double seconds = 0;
    double cpu_seconds = 0;
    double peak_mb = 0;
};

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Converts with the options `options` besides the picture and the workbook.
Run convert(const std::filesystem::path& picture, const std::filesystem::path& workbook,
            const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {TAVRELON_CONVERT, picture.string(), "-o",
                                          workbook.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(TAVRELON_CONVERT, pointers.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "conversion of %s failed\n", picture.c_str());
        std::exit(1);
    }
    return {seconds, seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// A copy of the JPEG `from` carrying the profile in one APP2 segment after its start.
void write_tagged(const std::filesystem::path& from, const std::filesystem::path& to,
                  tavrelon::testing::FixtureProfile profile) {
    const std::vector<std::uint8_t> icc = tavrelon::testing::icc_profile(profile);
    std::vector<std::uint8_t> jpeg = tavrelon::testing::read_file(from);
    const std::size_t length = 2 + 14 + icc.size();
    // The marker, the segment's length, and the profile's name, number and count of segments.
    std::vector<std::uint8_t> segment(4 + 14);
    segment[0] = 0xFF;
    segment[1] = 0xE2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length);
    std::memcpy(&segment[4], "ICC_PROFILE\0\1\1", 14);
    segment.insert(segment.end(), icc.begin(), icc.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    tavrelon::testing::write_file(to, jpeg);
}

// A palette of 300 colours over the whole cube, as a bead maker's list has them: a 7 x 7 x 6
// lattice and six greys, coded P001 on.
void write_palette_300(const std::filesystem::path& to) {
    std::string text = "code,name,R,G,B\n";
    int code = 0;
    const auto add = [&](int r, int g, int b) {
        char line[64];
        std::snprintf(line, sizeof line, "P%03d,,%d,%d,%d\n", ++code, r, g, b);
        text += line;
    };
    for (int r = 0; r < 7; ++r) {
        for (int g = 0; g < 7; ++g) {
            for (int b = 0; b < 6; ++b) {
                add(r * 255 / 6, g * 255 / 6, b * 255 / 5);
            }
        }
    }
    for (int grey = 1; grey <= 6; ++grey) {
        add(grey * 255 / 7, grey * 255 / 7, grey * 255 / 7);
    }
    tavrelon::testing::write_file(to, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::temp_directory_path() / "tavrelon-bench";
    std::filesystem::create_directories(folder);

    using tavrelon::testing::FixtureProfile;
    struct Case {
        std::size_t width, height;
        double target_seconds, target_mb;
        const char* profile;  // the profile the photo carries, "" for none
    };
    const std::vector<Case> cases = {{3840, 2400, 0.35, 80, ""},
                                     {3840, 2400, 0.35, 80, "srgb"},
                                     {3840, 2400, 0.35, 80, "display-p3"},
                                     {8000, 6000, 1.5, 200, ""}};
    std::printf("%-22s %-6s %8s %7s %7s %8s %8s %12s %s\n", "picture", "kind", "pixels", "best s",
                "cpu s", "peak MB", "file MB", "pixels/s", "target (fills)");
    // Converts `picture` `runs` times and prints the fastest run and the peak memory of all.
    const auto measure = [&](const std::filesystem::path& picture, const std::string& name,
                             const char* kind, const std::vector<std::string>& options,
                             const Case& c) {
        const auto workbook = folder / "out.xlsx";
        std::vector<Run> results;
        for (int i = 0; i < runs; ++i) {
            results.push_back(convert(picture, workbook, options));
        }
        const auto best =
            std::min_element(results.begin(), results.end(),
                             [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
        double peak = 0;
        for (const Run& r : results) {
            peak = std::max(peak, r.peak_mb);
        }
        const double file_mb =
            static_cast<double>(std::filesystem::file_size(workbook)) / (1024.0 * 1024.0);
        const double pixels = static_cast<double>(c.width / 2) * static_cast<double>(c.height / 2);
        std::printf("%-22s %-6s %8.0f %7.3f %7.3f %8.1f %8.1f %12.0f %.2f s, %.0f MB\n",
                    name.c_str(), kind, pixels, best->seconds, best->cpu_seconds, peak, file_mb,
                    pixels / best->seconds, c.target_seconds, c.target_mb);
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const auto untagged = folder / ("photo-" + size + ".jpg");
        if (!std::filesystem::exists(untagged)) {
            tavrelon::testing::write_jpeg_rows(
                untagged, c.width, c.height, [&](std::size_t y, std::uint8_t* row) {
                    tavrelon::testing::photo_row(c.width, c.height, y, row);
                });
        }
        const std::string tag = *c.profile == '\0' ? "" : std::string("-") + c.profile;
        const auto picture = folder / ("photo-" + size + tag + ".jpg");
        if (!tag.empty()) {
            write_tagged(untagged, picture, tavrelon::testing::fixture_profile(c.profile));
        }
        const std::vector<const char*> kinds = tag.empty()
                                                   ? std::vector<const char*>{"", "grey", "rgb"}
                                                   : std::vector<const char*>{""};
        for (const char* values : kinds) {
            measure(picture, size + tag, *values == '\0' ? "fills" : values,
                    *values == '\0' ? std::vector<std::string>{}
                                    : std::vector<std::string>{"--values", values},
                    c);
        }
        // Drawn in a 300-colour palette, as fills and as a chart with a code in every cell: the
        // nearest colour is found once for each of the photo's distinct colours.
        if (c.width == 3840 && tag.empty()) {
            const auto palette = folder / "palette-300.csv";
            write_palette_300(palette);
            measure(picture, size, "pal300", {"--palette", palette.string()}, c);
            measure(picture, size, "chart", {"--palette", palette.string(), "--chart"}, c);
        }
        // The photo carrying 7 MB of XMP metadata in APP1 segments before its frame, as photo
        // editors leave it: passed over, it must cost neither time nor memory.
        if (c.width == 3840 && tag.empty()) {
            const auto with_xmp = folder / "photo-3840x2400-xmp.jpg";
            if (!std::filesystem::exists(with_xmp)) {
                std::vector<std::uint8_t> bytes = tavrelon::testing::read_file(picture);
                std::vector<std::uint8_t> segments;
                const std::string xmp = "http://ns.adobe.com/xap/1.0/";
                for (int i = 0; i < 112; ++i) {
                    segments.insert(segments.end(), {0xFF, 0xE1, 0xFF, 0xFF});
                    segments.insert(segments.end(), xmp.begin(), xmp.end());
                    segments.push_back(0);
                    segments.resize(segments.size() + 0xFFFF - 2 - xmp.size() - 1, ' ');
                }
                bytes.insert(bytes.begin() + 2, segments.begin(), segments.end());
                tavrelon::testing::write_file(with_xmp, bytes);
            }
            measure(with_xmp, size + "-xmp", "fills", {}, c);
        }
    }
    return 0;
}
