// Micro-benchmarks of the conversion's hot paths.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "colour/colour_profile.h"
#include "picture/area_resampler.h"
#include "support/fixtures.h"
#include "support/profile_fixtures.h"
#include "workbook/workbook.h"
#include "workbook/worksheet.h"

namespace {

// Shrinking 64 rows of a photo's width: halving, a general 3:2 shrink, and halving a width
// that is odd, which takes the general path too.
void shrink_rows(benchmark::State& state, std::size_t width, std::size_t out_width) {
    const std::size_t height = 64;
    std::vector<std::uint8_t> row(width * 3);
    tavrelon::testing::photo_row(width, height, 7, row.data());
    const std::size_t out_height = height * out_width / width;
    for (auto _ : state) {
        tavrelon::PixelRows out(out_width * 3);
        tavrelon::AreaResampler resampler(width, height, out_width, out_height, 3, out);
        for (std::size_t y = 0; y < height; ++y) {
            resampler.push_row(row.data());
        }
        benchmark::DoNotOptimize(out.row(0));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width * height));
}
BENCHMARK_CAPTURE(shrink_rows, halving, 1920, 960);
BENCHMARK_CAPTURE(shrink_rows, two_thirds, 1920, 1280);
BENCHMARK_CAPTURE(shrink_rows, odd_width_halving, 1921, 960);

// A colour profile's transform to sRGB over a photo's rows of 1920 pixels, and what choosing it
// costs: reading the profile, making the transform and judging whether it is sRGB.
void profile_rows(benchmark::State& state, tavrelon::testing::FixtureProfile kind) {
    const std::size_t width = 1920, height = 64;
    std::vector<std::uint8_t> rows(width * 3 * height);
    for (std::size_t y = 0; y < height; ++y) {
        tavrelon::testing::photo_row(width, height, y, &rows[y * width * 3]);
    }
    const tavrelon::ShownProfile profile = tavrelon::shown_profile(
        {.icc = tavrelon::testing::icc_profile(kind)}, tavrelon::ProfiledSamples::rgb);
    std::vector<std::uint8_t> out(rows.size());
    for (auto _ : state) {
        profile.transform->apply(rows.data(), out.data(), width * height);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width * height));
}
BENCHMARK_CAPTURE(profile_rows, display_p3, tavrelon::testing::FixtureProfile::display_p3);
BENCHMARK_CAPTURE(profile_rows, prophoto_rgb, tavrelon::testing::FixtureProfile::prophoto_rgb);

void choose_profile(benchmark::State& state, tavrelon::testing::FixtureProfile kind) {
    const tavrelon::ColourTag tag{.icc = tavrelon::testing::icc_profile(kind)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavrelon::shown_profile(tag, tavrelon::ProfiledSamples::rgb));
    }
}
BENCHMARK_CAPTURE(choose_profile, display_p3, tavrelon::testing::FixtureProfile::display_p3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(choose_profile, srgb, tavrelon::testing::FixtureProfile::srgb)
    ->Unit(benchmark::kMillisecond);

// Writing a 1920x1200 sheet's cells column by column, as the converter does.
void write_cells(benchmark::State& state) {
    const std::uint32_t width = 1920, height = 1200;
    tavrelon::xlsx::Workbook workbook("unused.xlsx");
    std::vector<tavrelon::xlsx::Format> formats;
    for (int i = 0; i < 4096; ++i) {
        formats.push_back(workbook.add_format({.bg_color = 0x123456}));
    }
    for (auto _ : state) {
        tavrelon::xlsx::Worksheet sheet("Sheet1");
        sheet.reserve(height, width);
        for (std::uint32_t x = 0; x < width; ++x) {
            for (std::uint32_t y = 0; y < height; ++y) {
                sheet.write_blank(y, x, formats[(x * 7 + y * 13) % formats.size()]);
            }
        }
        benchmark::DoNotOptimize(&sheet);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(write_cells)->Unit(benchmark::kMillisecond);

// Making the sheet XML of 1920x1200 cells, without compressing it.
void sheet_xml(benchmark::State& state) {
    const std::uint32_t width = 1920, height = 1200;
    tavrelon::xlsx::Workbook workbook("unused.xlsx");
    std::vector<tavrelon::xlsx::Format> formats;
    for (int i = 0; i < 40000; ++i) {
        formats.push_back(workbook.add_format({.bg_color = 0x123456}));
    }
    tavrelon::xlsx::Worksheet sheet("Sheet1");
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            sheet.write_blank(y, x, formats[(x / 3 * 7 + y / 2 * 13) % formats.size()]);
        }
    }
    tavrelon::xlsx::TextBuffer out;
    for (auto _ : state) {
        const std::size_t pieces = sheet.sheet_xml_pieces();
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < pieces; ++i) {
            out.clear();
            sheet.sheet_xml_piece(i, out);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(sheet_xml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
