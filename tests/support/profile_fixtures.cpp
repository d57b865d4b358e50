#include "profile_fixtures.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace tavrelon::testing {

namespace {

struct ProfileCloser {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};

struct CurveFreer {
    void operator()(cmsToneCurve* curve) const noexcept { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFreer>;

struct PipelineFreer {
    void operator()(cmsPipeline* pipeline) const noexcept { cmsPipelineFree(pipeline); }
};

Profile rgb_profile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, const Curve& curve) {
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

Curve gamma(double value) {
    return Curve(cmsBuildGamma(nullptr, value));
}

Curve srgb_curve() {
    const double parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, parameters));
}

// CMYK to Lab through sRGB: inks that spread (each ink's share raised to 0.8) and a black that
// leaves a little more light than plain arithmetic, so that the profile's colours differ from
// the conversion without a profile by many levels.
cmsInt32Number cmyk_to_lab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    auto* to_lab = static_cast<cmsHTRANSFORM>(cargo);
    const double black = std::pow(in[3] / 65535.0, 1.1) * 0.92;
    double rgb[3];
    for (int c = 0; c < 3; ++c) {
        rgb[c] = (1 - std::pow(in[c] / 65535.0, 0.8)) * (1 - black);
    }
    cmsCIELab lab;
    cmsDoTransform(to_lab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

Profile cmyk_profile() {
    Profile profile(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(profile.get(), 4.3);
    cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
    cmsSetColorSpace(profile.get(), cmsSigCmykData);
    cmsSetPCS(profile.get(), cmsSigLabData);
    const Profile srgb(cmsCreate_sRGBProfile());
    const Profile lab(cmsCreateLab4Profile(nullptr));
    const std::unique_ptr<void, TransformDeleter> to_lab(cmsCreateTransform(
        srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    const std::unique_ptr<cmsPipeline, PipelineFreer> table(cmsPipelineAlloc(nullptr, 4, 3));
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, &cmyk_to_lab, to_lab.get(), 0);
    cmsPipelineInsertStage(table.get(), cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(table.get(), cmsAT_END, grid);
    cmsPipelineInsertStage(table.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile.get(), cmsSigAToB0Tag, table.get());
    cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    return profile;
}

Profile profile_of(FixtureProfile kind) {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    switch (kind) {
        case FixtureProfile::srgb:
            return Profile(cmsCreate_sRGBProfile());
        case FixtureProfile::adobe_rgb:
            return rgb_profile(d65, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}},
                               gamma(563.0 / 256.0));
        case FixtureProfile::prophoto_rgb:
            return rgb_profile({0.3457, 0.3585, 1.0},
                               {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}},
                               gamma(1.8));
        case FixtureProfile::display_p3:
            return rgb_profile(d65, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},
                               srgb_curve());
        case FixtureProfile::grey:
            return Profile(cmsCreateGrayProfile(cmsD50_xyY(), gamma(1.8).get()));
        case FixtureProfile::cmyk:
            return cmyk_profile();
    }
    throw std::invalid_argument("unknown profile");
}

}  // namespace

std::vector<std::uint8_t> icc_profile(FixtureProfile kind) {
    const Profile profile = profile_of(kind);
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size)) {
        throw std::runtime_error("LittleCMS could not make the profile");
    }
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile.get(), bytes.data(), &size);
    return bytes;
}

FixtureProfile fixture_profile(const std::string& name) {
    const std::array<std::pair<const char*, FixtureProfile>, 6> names = {{
        {"srgb", FixtureProfile::srgb},
        {"adobe-rgb", FixtureProfile::adobe_rgb},
        {"prophoto-rgb", FixtureProfile::prophoto_rgb},
        {"display-p3", FixtureProfile::display_p3},
        {"grey", FixtureProfile::grey},
        {"cmyk", FixtureProfile::cmyk},
    }};
    for (const auto& [text, kind] : names) {
        if (name == text) {
            return kind;
        }
    }
    throw std::invalid_argument("unknown profile: " + name);
}

}  // namespace tavrelon::testing
