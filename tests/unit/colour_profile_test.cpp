// Colour profiles: which tags give a transform, which are sRGB already and which are passed over
// and why; and pictures read as shown through their profiles, every format's way of carrying
// one, against the same pixels converted by the transform directly. How close the transform
// comes to an independent implementation is checked against Pillow in
// tests/integration/test_profiles.py.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "colour/colour_profile.h"
#include "picture/picture.h"
#include "pixels_of.h"
#include "support/fixtures.h"
#include "support/profile_fixtures.h"

namespace tavrelon {
namespace {

using testing::FixtureProfile;
using testing::icc_profile;
using testing::Image;
using testing::pixels_of;
using testing::TemporaryFolder;

ColourTag icc_tag(std::vector<std::uint8_t> bytes) {
    return {.icc = std::move(bytes)};
}

ColourTag coded_tag(unsigned primaries, unsigned transfer) {
    return {.coded = CodedColour{primaries, transfer}};
}

// A CMYK profile whose table claims 60 points a side: 77 MB of 16-bit entries, in a file of
// 40 KB that holds 9 points a side.
std::vector<std::uint8_t> profile_claiming_a_huge_table() {
    std::vector<std::uint8_t> profile = icc_profile(FixtureProfile::cmyk);
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{profile[at]} << 24 | std::uint32_t{profile[at + 1]} << 16 |
               std::uint32_t{profile[at + 2]} << 8 | profile[at + 3];
    };
    const std::uint32_t tags = u32(128);
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::size_t entry = 132 + 12 * std::size_t{i};
        if (std::memcmp(&profile[entry], "A2B0", 4) == 0) {
            const std::size_t table = u32(entry + 4);
            const std::size_t grid = table + u32(table + 24);  // mAB's offset to its table
            std::fill_n(profile.begin() + static_cast<long>(grid), 4, 60);
            return profile;
        }
    }
    throw std::runtime_error("the fixture has no A2B0 tag");
}

// The bytes of a profile made here, which is closed.
std::vector<std::uint8_t> saved_and_closed(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A profile of no tags whose header says it is an input profile of `space`.
std::vector<std::uint8_t> profile_of_space(cmsColorSpaceSignature space) {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, space);
    cmsSetPCS(profile, cmsSigXYZData);
    return saved_and_closed(profile);
}

// A profile followed by `bytes` zeros that its header does not count: a larger file to read.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> profile, std::size_t bytes) {
    profile.resize(profile.size() + bytes, 0);
    return profile;
}

// An sRGB profile (LittleCMS's primaries and white) whose curve is a table of the 256 levels
// in which level 128 is decoded as level 128 + `by`: mid grey converts `by` levels lighter.
std::vector<std::uint8_t> srgb_with_mid_grey_off(int by) {
    std::array<cmsUInt16Number, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const double level = (i == 128 ? 128 + by : i) / 255.0;
        const double linear =
            level <= 0.04045 ? level / 12.92 : std::pow((level + 0.055) / 1.055, 2.4);
        table[static_cast<std::size_t>(i)] =
            static_cast<cmsUInt16Number>(std::lround(linear * 65535));
    }
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, 256, table.data());
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved_and_closed(profile);
}

// What LittleCMS makes of mid grey through the profile, into its own sRGB.
int mid_grey_through(const std::vector<std::uint8_t>& icc) {
    cmsHPROFILE source =
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    const std::uint8_t grey[3] = {128, 128, 128};
    std::uint8_t out[3] = {};
    cmsDoTransform(transform, grey, out, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return out[1];
}

// sRGB profiles whose own tables differ from LittleCMS's sRGB by a level here and there (the
// ICC's sRGB2014 does) convert as no profile does, at no cost; one that moves a colour by two
// levels is converted through.
TEST(ShownProfile, AProfileMovingNoColourByMoreThanALevelIsTakenAsSrgb) {
    for (const int by : {1, 2}) {
        SCOPED_TRACE(by);
        const std::vector<std::uint8_t> icc = srgb_with_mid_grey_off(by);
        ASSERT_EQ(mid_grey_through(icc), 128 + by);
        const ShownProfile shown = shown_profile(icc_tag(icc), ProfiledSamples::rgb);
        EXPECT_EQ(shown.transform != nullptr, by == 2);
        EXPECT_EQ(shown.passed_over, "");
    }
}

// HEIF's coded transfer characteristics, each turned into its curve: mid grey (128) of sRGB's
// primaries as the closed forms give it in sRGB, BT.709's curve taken by its inverse.
TEST(ShownProfile, CodedTransfersGiveTheirCurves) {
    const std::pair<unsigned, int> transfers[] = {{1, 140}, {4, 129}, {8, 188}, {13, 128}};
    for (const auto& [transfer, grey] : transfers) {
        SCOPED_TRACE(transfer);
        const ShownProfile shown = shown_profile(coded_tag(1, transfer), ProfiledSamples::rgb);
        const std::uint8_t mid[3] = {128, 128, 128};
        std::uint8_t out[3] = {};
        if (shown.transform) {
            shown.transform->apply(mid, out, 1);
        } else {
            std::copy_n(mid, 3, out);
        }
        EXPECT_EQ(int{out[1]}, grey);
    }
}

struct TagCase {
    const char* name;
    std::function<ColourTag()> tag;
    ProfiledSamples samples;
    bool transforms;
    const char* passed_over;  // in the reason, or "" for none
};

class ShownProfileTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(ShownProfileTest, GivesATransformOnlyWhereTheColoursAreNotSrgbAndSaysWhyOneIsPassedOver) {
    const TagCase& c = GetParam();
    const ShownProfile profile = shown_profile(c.tag(), c.samples);
    EXPECT_EQ(profile.transform != nullptr, c.transforms);
    if (*c.passed_over == '\0') {
        EXPECT_EQ(profile.passed_over, "");
    } else {
        EXPECT_NE(profile.passed_over.find(c.passed_over), std::string::npos)
            << profile.passed_over;
    }
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

const TagCase tag_cases[] = {
    {"no_tag", [] { return ColourTag{}; }, ProfiledSamples::rgb, false, ""},
    {"srgb_by_name", [] { return ColourTag{.srgb = true}; }, ProfiledSamples::rgb, false, ""},
    {"display_p3", [] { return icc_tag(icc_profile(FixtureProfile::display_p3)); },
     ProfiledSamples::rgb, true, ""},
    {"adobe_rgb_with_alpha", [] { return icc_tag(icc_profile(FixtureProfile::adobe_rgb)); },
     ProfiledSamples::rgba, true, ""},
    {"prophoto_rgb", [] { return icc_tag(icc_profile(FixtureProfile::prophoto_rgb)); },
     ProfiledSamples::rgb, true, ""},
    // LittleCMS's own sRGB moves no colour: no transform, at no cost a pixel.
    {"srgb_profile", [] { return icc_tag(icc_profile(FixtureProfile::srgb)); },
     ProfiledSamples::rgb, false, ""},
    {"srgb_profile_with_alpha", [] { return icc_tag(icc_profile(FixtureProfile::srgb)); },
     ProfiledSamples::rgba, false, ""},
    {"grey", [] { return icc_tag(icc_profile(FixtureProfile::grey)); }, ProfiledSamples::grey, true,
     ""},
    {"grey_with_alpha", [] { return icc_tag(icc_profile(FixtureProfile::grey)); },
     ProfiledSamples::grey_alpha, true, ""},
    {"cmyk", [] { return icc_tag(icc_profile(FixtureProfile::cmyk)); }, ProfiledSamples::cmyk, true,
     ""},
    {"rgb_profile_on_grey", [] { return icc_tag(icc_profile(FixtureProfile::display_p3)); },
     ProfiledSamples::grey, false, "这是RGB颜色的配置文件，图片却是灰度的"},
    {"grey_profile_on_rgb", [] { return icc_tag(icc_profile(FixtureProfile::grey)); },
     ProfiledSamples::rgb, false, "这是灰度颜色的配置文件，图片却是RGB的"},
    {"cmyk_profile_on_rgb", [] { return icc_tag(icc_profile(FixtureProfile::cmyk)); },
     ProfiledSamples::rgb, false, "这是CMYK颜色的配置文件，图片却是RGB的"},
    {"rgb_profile_on_cmyk", [] { return icc_tag(icc_profile(FixtureProfile::adobe_rgb)); },
     ProfiledSamples::cmyk, false, "这是RGB颜色的配置文件，图片却是CMYK的"},
    {"cut_short", [] { return icc_tag(cut(icc_profile(FixtureProfile::display_p3), 300)); },
     ProfiledSamples::rgb, false, "颜色管理库 LittleCMS 报告："},
    {"cut_in_its_table", [] { return icc_tag(cut(icc_profile(FixtureProfile::cmyk), 20000)); },
     ProfiledSamples::cmyk, false, "颜色管理库 LittleCMS 报告："},
    {"garbage", [] { return icc_tag(std::vector<std::uint8_t>(3000, 0x5A)); }, ProfiledSamples::rgb,
     false, "配置文件已损坏（颜色管理库 LittleCMS 报告："},
    {"too_large", [] { return icc_tag(std::vector<std::uint8_t>(max_profile_bytes + 1, 0)); },
     ProfiledSamples::rgb, false, "配置文件有 16707346 字节，超过了能读取的上限 16707345 字节"},
    // LittleCMS would set 77 MB aside for the table before finding the data missing.
    {"claims_a_huge_table", [] { return icc_tag(profile_claiming_a_huge_table()); },
     ProfiledSamples::cmyk, false, "它需要的内存超过了上限"},
    // The memory allowed grows with the profile's bytes, 4 MB and four times them: 9 MB for a
    // file of over 1 MB, still far from the table's 77 MB.
    {"claims_a_huge_table_in_a_large_file",
     [] { return icc_tag(padded(profile_claiming_a_huge_table(), 1'200'000)); },
     ProfiledSamples::cmyk, false, "它需要的内存超过了上限"},
    // A colour space without a Chinese name is named by its four letters.
    {"of_a_space_named_by_its_letters", [] { return icc_tag(profile_of_space(cmsSigHsvData)); },
     ProfiledSamples::rgb, false, "这是“HSV ”颜色的配置文件，图片却是RGB的"},
    {"unreadable_in_the_file", [] { return ColourTag{.unreadable = "分段不完整"}; },
     ProfiledSamples::rgb, false, "分段不完整"},
    // HEIF's coded colours: sRGB's primaries with sRGB's curve, or unspecified, need nothing.
    {"coded_srgb", [] { return coded_tag(1, 13); }, ProfiledSamples::rgb, false, ""},
    {"coded_unspecified", [] { return coded_tag(2, 2); }, ProfiledSamples::rgba, false, ""},
    {"coded_display_p3", [] { return coded_tag(12, 13); }, ProfiledSamples::rgb, true, ""},
    {"coded_bt2020_bt709", [] { return coded_tag(9, 1); }, ProfiledSamples::rgba, true, ""},
    {"coded_bt709_curve", [] { return coded_tag(1, 1); }, ProfiledSamples::rgb, true, ""},
    {"coded_pq", [] { return coded_tag(9, 16); }, ProfiledSamples::rgb, false,
     "传递特性编号是 16（PQ，用于 HDR），无法转换成 sRGB"},
    {"coded_hlg", [] { return coded_tag(9, 18); }, ProfiledSamples::rgb, false, "HLG"},
    {"coded_reserved_primaries", [] { return coded_tag(3, 13); }, ProfiledSamples::rgb, false,
     "原色编号是 3"},
    {"coded_on_grey", [] { return coded_tag(12, 13); }, ProfiledSamples::grey, false,
     "只用于 RGB 图片"},
};

INSTANTIATE_TEST_SUITE_P(Tags, ShownProfileTest, ::testing::ValuesIn(tag_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Every colour of a lattice through the cube, RGB.
std::vector<std::uint8_t> lattice() {
    std::vector<std::uint8_t> colours;
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 15) {
                colours.insert(colours.end(),
                               {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                static_cast<std::uint8_t>(b)});
            }
        }
    }
    return colours;
}

std::vector<std::uint8_t> through(const SrgbTransform& transform,
                                  const std::vector<std::uint8_t>& samples) {
    const std::size_t pixels =
        samples.size() / static_cast<std::size_t>(transform.input_components());
    std::vector<std::uint8_t> out(pixels * static_cast<std::size_t>(transform.output_components()));
    transform.apply(samples.data(), out.data(), pixels);
    return out;
}

TEST(SrgbTransform, DisplayP3FromHeifCodedColoursIsTheDisplayP3Profile) {
    const ShownProfile coded = shown_profile(coded_tag(12, 13), ProfiledSamples::rgb);
    const ShownProfile icc =
        shown_profile(icc_tag(icc_profile(FixtureProfile::display_p3)), ProfiledSamples::rgb);
    ASSERT_TRUE(coded.transform && icc.transform);
    const std::vector<std::uint8_t> colours = lattice();
    const std::vector<std::uint8_t> from_coded = through(*coded.transform, colours);
    const std::vector<std::uint8_t> from_icc = through(*icc.transform, colours);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        ASSERT_NEAR(from_coded[i], from_icc[i], 1) << "sample " << i;
    }
    // And the transform does something: saturated P3 green lies outside sRGB, its red clipped.
    const std::vector<std::uint8_t> green = through(*icc.transform, {0, 255, 0});
    EXPECT_EQ(green[0], 0);
    EXPECT_EQ(green[1], 255);
    const std::vector<std::uint8_t> orange = through(*icc.transform, {230, 120, 40});
    EXPECT_GT(orange[0], 240);
}

TEST(SrgbTransform, CopiesAlphaAndTurnsGreyIntoRgb) {
    const ShownProfile rgba =
        shown_profile(icc_tag(icc_profile(FixtureProfile::display_p3)), ProfiledSamples::rgba);
    const ShownProfile rgb =
        shown_profile(icc_tag(icc_profile(FixtureProfile::display_p3)), ProfiledSamples::rgb);
    ASSERT_TRUE(rgba.transform && rgb.transform);
    const std::vector<std::uint8_t> with_alpha =
        through(*rgba.transform, {230, 120, 40, 0, 10, 200, 90, 77});
    const std::vector<std::uint8_t> without = through(*rgb.transform, {230, 120, 40, 10, 200, 90});
    EXPECT_EQ(with_alpha, (std::vector<std::uint8_t>{without[0], without[1], without[2], 0,
                                                     without[3], without[4], without[5], 77}));

    const ShownProfile grey =
        shown_profile(icc_tag(icc_profile(FixtureProfile::grey)), ProfiledSamples::grey_alpha);
    ASSERT_TRUE(grey.transform);
    EXPECT_EQ(grey.transform->output_components(), 4);
    const std::vector<std::uint8_t> shown = through(*grey.transform, {0, 9, 255, 200, 100, 255});
    EXPECT_EQ(shown[0], 0);
    EXPECT_EQ(shown[3], 9);
    EXPECT_EQ(shown[4], 255);
    EXPECT_EQ(shown[7], 200);
    // Gamma 1.8 grey is lighter in sRGB than its number says, and stays grey.
    EXPECT_GT(shown[8], 110);
    EXPECT_EQ(shown[8], shown[9]);
    EXPECT_EQ(shown[8], shown[10]);
}

TEST(SrgbTransform, ConvertsInPlaceAsIntoAnotherBuffer) {
    const ShownProfile profile =
        shown_profile(icc_tag(icc_profile(FixtureProfile::prophoto_rgb)), ProfiledSamples::rgb);
    ASSERT_TRUE(profile.transform);
    std::vector<std::uint8_t> colours = lattice();
    const std::vector<std::uint8_t> apart = through(*profile.transform, colours);
    profile.transform->apply(colours.data(), colours.data(), colours.size() / 3);
    EXPECT_EQ(colours, apart);
}

// Pictures read as shown carry their profiles to the transform, each format its own way.

Image photo() {
    return testing::rgb_image(23, 11, [](std::size_t x, std::size_t y) {
        return static_cast<std::uint32_t>((x * 11) % 256 << 16 | (y * 23) % 256 << 8 |
                                          (x * y * 3 + 40) % 256);
    });
}

// The pixels of `image` as the profile's transform gives them.
std::vector<std::uint8_t> profiled(const Image& image, FixtureProfile kind) {
    const ShownProfile profile = shown_profile(icc_tag(icc_profile(kind)), ProfiledSamples::rgb);
    return through(*profile.transform, image.pixels);
}

std::vector<std::uint8_t> shown_pixels(const std::filesystem::path& path,
                                       std::vector<std::string>* warnings = nullptr) {
    Picture picture = Picture::open(path, PictureReading::as_shown);
    std::vector<std::uint8_t> pixels = pixels_of(picture);
    if (warnings != nullptr) {
        *warnings = picture.warnings();
    }
    return pixels;
}

// A picture's pixels as stored: what its profile's transform is given.
Image stored_image(const std::filesystem::path& path) {
    Picture picture = Picture::open(path, PictureReading::as_stored);
    return {picture.width(), picture.height(), 3, pixels_of(picture)};
}

struct CarrierCase {
    const char* name;
    const char* file;
    // Writes the image with the profile, none if it is empty.
    std::function<void(const std::filesystem::path&, const Image&,
                       const std::vector<std::uint8_t>&)>
        write;
};

class ProfileCarrierTest : public ::testing::TestWithParam<CarrierCase> {};

TEST_P(ProfileCarrierTest, AsShownTheProfileTurnsTheColoursIntoSrgbAndAsStoredNothingChanges) {
    TemporaryFolder folder;
    const Image image = photo();
    const std::filesystem::path tagged = folder / ("tagged" + std::string(GetParam().file));
    const std::filesystem::path plain = folder / ("plain" + std::string(GetParam().file));
    GetParam().write(tagged, image, icc_profile(FixtureProfile::adobe_rgb));
    GetParam().write(plain, image, {});
    const Image stored = stored_image(tagged);
    std::vector<std::string> warnings;
    EXPECT_EQ(shown_pixels(tagged, &warnings), profiled(stored, FixtureProfile::adobe_rgb));
    EXPECT_TRUE(warnings.empty());
    EXPECT_NE(shown_pixels(tagged), shown_pixels(plain));
    // The window's reading reads no profile.
    EXPECT_EQ(stored.pixels, stored_image(plain).pixels);
}

const CarrierCase carrier_cases[] = {
    {"png_iccp", ".png",
     [](const std::filesystem::path& path, const Image& image,
        const std::vector<std::uint8_t>& icc) { testing::write_png(path, image, {.icc = icc}); }},
    {"jpeg_one_segment", ".jpg",
     [](const std::filesystem::path& path, const Image& image,
        const std::vector<std::uint8_t>& icc) {
         testing::write_jpeg_with_profile(path, image, icc);
     }},
    {"jpeg_segments_out_of_order", ".jpg",
     [](const std::filesystem::path& path, const Image& image,
        const std::vector<std::uint8_t>& icc) {
         const std::vector<int> order = {3, 1, 6, 2, 5, 4};
         testing::write_jpeg_with_profile(path, image, icc, 100,
                                          icc.empty() ? std::vector<int>{} : order);
     }},
    {"tiff_tag", ".tif",
     [](const std::filesystem::path& path, const Image& image,
        const std::vector<std::uint8_t>& icc) { testing::write_tiff(path, image, {.icc = icc}); }},
    {"bmp_version_5", ".bmp",
     [](const std::filesystem::path& path, const Image& image,
        const std::vector<std::uint8_t>& icc) { testing::write_bmp(path, image, {.icc = icc}); }},
};

INSTANTIATE_TEST_SUITE_P(Formats, ProfileCarrierTest, ::testing::ValuesIn(carrier_cases),
                         [](const auto& test) { return std::string(test.param.name); });

struct DamageCase {
    const char* name;
    std::vector<int> sequence;  // the segments written, of a profile in six
};

class JpegSegmentDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(JpegSegmentDamageTest, IsPassedOverWithOneWarningAndThePictureConvertsAsWithout) {
    TemporaryFolder folder;
    const Image image = photo();
    testing::write_jpeg_with_profile(
        folder / "p.jpg", image, icc_profile(FixtureProfile::adobe_rgb), 100, GetParam().sequence);
    std::vector<std::string> warnings;
    EXPECT_EQ(shown_pixels(folder / "p.jpg", &warnings), stored_image(folder / "p.jpg").pixels);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].find("的颜色配置文件无法使用，已按没有配置文件转换（JPEG 的 "), 0u)
        << warnings[0];
}

const DamageCase damage_cases[] = {
    {"one_missing", {1, 2, 3, 5, 6}},
    {"one_twice", {1, 2, 3, 3, 4, 5, 6}},
    {"one_twice_another_missing", {1, 2, 3, 3, 5, 6}},
    {"numbered_past_the_count", {1, 2, 3, 4, 5, 7}},
    {"numbered_zero", {0, 2, 3, 4, 5, 6}},
};

INSTANTIATE_TEST_SUITE_P(Segments, JpegSegmentDamageTest, ::testing::ValuesIn(damage_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// A profile's only segment holding no bytes is no profile either, and said so.
TEST(JpegSegmentDamage, AnEmptyProfileIsPassedOverWithOneWarning) {
    TemporaryFolder folder;
    testing::write_jpeg(folder / "p.jpg", photo());
    std::vector<std::uint8_t> bytes = testing::read_file(folder / "p.jpg");
    // Its length counts itself, the signature and the segment's number and count.
    std::vector<std::uint8_t> segment = {0xFF, 0xE2, 0, 16};
    const std::string signature = "ICC_PROFILE";
    segment.insert(segment.end(), signature.begin(), signature.end());
    segment.insert(segment.end(), {0, 1, 1});
    bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    testing::write_file(folder / "p.jpg", bytes);
    std::vector<std::string> warnings;
    EXPECT_EQ(shown_pixels(folder / "p.jpg", &warnings), stored_image(folder / "p.jpg").pixels);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("JPEG 的配置文件分段里没有数据"), std::string::npos) << warnings[0];
}

TEST(ProfileCarrier, APngsSrgbChunkAndAnSrgbProfileConvertAsNoProfile) {
    TemporaryFolder folder;
    const Image image = photo();
    testing::write_png(folder / "chunk.png", image, {.srgb = true});
    testing::write_png(folder / "profile.png", image, {.icc = icc_profile(FixtureProfile::srgb)});
    std::vector<std::string> warnings;
    EXPECT_EQ(shown_pixels(folder / "chunk.png", &warnings), image.pixels);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(shown_pixels(folder / "profile.png", &warnings), image.pixels);
    EXPECT_TRUE(warnings.empty());
}

// A PNG's bytes with an iCCP chunk holding `icc` after its header, written by hand: libpng
// refuses to write a profile that does not fit the picture.
std::vector<std::uint8_t> with_iccp(std::vector<std::uint8_t> png,
                                    const std::vector<std::uint8_t>& icc) {
    std::vector<std::uint8_t> chunk = {'i', 'C', 'C', 'P', 'p', 0, 0};
    uLongf packed = compressBound(static_cast<uLong>(icc.size()));
    std::vector<std::uint8_t> deflated(packed);
    compress(deflated.data(), &packed, icc.data(), static_cast<uLong>(icc.size()));
    chunk.insert(chunk.end(), deflated.begin(), deflated.begin() + static_cast<long>(packed));
    std::vector<std::uint8_t> bytes;
    const auto put = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    put(static_cast<std::uint32_t>(chunk.size() - 4));
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    put(static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
    const std::size_t after_header = 8 + 8 + 13 + 4;
    png.insert(png.begin() + static_cast<long>(after_header), bytes.begin(), bytes.end());
    return png;
}

TEST(ProfileCarrier, APngProfileLibpngRefusesIsPassedOverInLibpngsWords) {
    TemporaryFolder folder;
    const Image image = photo();
    testing::write_png(folder / "plain.png", image);
    testing::write_file(folder / "p.png", with_iccp(testing::read_file(folder / "plain.png"),
                                                    icc_profile(FixtureProfile::cmyk)));
    std::vector<std::string> warnings;
    EXPECT_EQ(shown_pixels(folder / "p.png", &warnings), image.pixels);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("（解码库 libpng 报告：iCCP"), std::string::npos) << warnings[0];
}

TEST(ProfileCarrier, GreyAndCmykGoThroughTheirProfilesBeforeTheyAreShown) {
    TemporaryFolder folder;
    const Image grey{5, 3, 1, {0, 30, 60, 90, 120, 150, 180, 210, 240, 255, 1, 2, 3, 4, 5}};
    testing::write_png(folder / "grey.png", grey,
                       {.colour_type = 0, .icc = icc_profile(FixtureProfile::grey)});
    const ShownProfile grey_profile =
        shown_profile(icc_tag(icc_profile(FixtureProfile::grey)), ProfiledSamples::grey);
    EXPECT_EQ(shown_pixels(folder / "grey.png"), through(*grey_profile.transform, grey.pixels));

    // CMYK as it stands (0 for no ink) in a TIFF, through the profile as it is; CMYK JPEGs,
    // which Adobe writes inverted, are checked against Pillow in the integration tests.
    Image cmyk{4, 2, 4, {}};
    for (int i = 0; i < 32; ++i) {
        cmyk.pixels.push_back(static_cast<std::uint8_t>(i * 37 % 256));
    }
    testing::write_tiff(folder / "cmyk.tif", cmyk,
                        {.photometric = 5, .icc = icc_profile(FixtureProfile::cmyk)});
    const ShownProfile cmyk_profile =
        shown_profile(icc_tag(icc_profile(FixtureProfile::cmyk)), ProfiledSamples::cmyk);
    EXPECT_EQ(shown_pixels(folder / "cmyk.tif"), through(*cmyk_profile.transform, cmyk.pixels));
}

TEST(ProfileCarrier, AWrongProfileIsPassedOverOncePerPictureAndShrinkingAgainSaysItOnce) {
    TemporaryFolder folder;
    const Image image = photo();
    testing::write_tiff(folder / "p.tif", image, {.icc = icc_profile(FixtureProfile::grey)});
    Picture picture = Picture::open(folder / "p.tif", PictureReading::as_shown);
    ASSERT_EQ(picture.warnings().size(), 1u);
    picture.shrink_to(20, 10);
    picture.shrink_to(10, 5);
    ASSERT_EQ(picture.warnings().size(), 1u);
    EXPECT_EQ(picture.warnings()[0],
              "的颜色配置文件无法使用，已按没有配置文件转换（这是灰度颜色的配置文件，图片却是"
              "RGB的）");
    Picture stored = Picture::open(folder / "p.tif", PictureReading::as_stored);
    pixels_of(stored);
    EXPECT_TRUE(stored.warnings().empty());
}

// Each row is converted as it is decoded, before shrinking, and only once: the picture shrunk
// is its full-size pixels converted and then shrunk, and shrunk again its rows stay sRGB.
TEST(ProfileCarrier, RgbIsConvertedBeforeItIsShrunkAndOnlyOnce) {
    TemporaryFolder folder;
    const Image image = photo();
    const std::vector<std::uint8_t> icc = icc_profile(FixtureProfile::prophoto_rgb);
    testing::write_png(folder / "p.png", image, {.icc = icc});
    const ShownProfile profile = shown_profile(icc_tag(icc), ProfiledSamples::rgb);
    testing::write_png(folder / "converted.png",
                       {image.width, image.height, 3, through(*profile.transform, image.pixels)});
    Picture picture = Picture::open(folder / "p.png", PictureReading::as_shown);
    Picture converted = Picture::open(folder / "converted.png", PictureReading::as_shown);
    for (const auto& [width, height] : {std::pair<std::size_t, std::size_t>{12, 6}, {5, 3}}) {
        picture.shrink_to(width, height);
        converted.shrink_to(width, height);
        EXPECT_EQ(pixels_of(picture), pixels_of(converted)) << width;
    }
}

}  // namespace
}  // namespace tavrelon
