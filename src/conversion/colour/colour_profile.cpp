// Colour profiles through LittleCMS. Each transform has a LittleCMS context of its own, which
// keeps LittleCMS's words for its first error (so that they can be given with the warning, and
// nothing is ever printed) and allocates through a handler that refuses any one block larger
// than a few times the profile: a profile of a few bytes may claim tables of hundreds of
// megabytes, which LittleCMS would otherwise set aside before finding the data missing.
#include "colour_profile.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>

namespace tavrelon {

namespace {

// A profile that cannot be used, and why, in Chinese.
class UnusableProfile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What one LittleCMS context reports back and may allocate: its user data.
struct ContextState {
    std::size_t largest_block = 0;
    bool refused = false;             // a block past largest_block was asked for
    std::array<char, 256> message{};  // LittleCMS's words for its first error
};

// Blocks asked for before a context has its state (the context itself, as it is being made)
// are LittleCMS's own small structures, and are not limited.
bool within_budget(cmsContext context, cmsUInt32Number size) {
    auto* state = static_cast<ContextState*>(cmsGetContextUserData(context));
    if (state == nullptr || size <= state->largest_block) {
        return true;
    }
    state->refused = true;
    return false;
}

void* budget_malloc(cmsContext context, cmsUInt32Number size) {
    return within_budget(context, size) ? std::malloc(size) : nullptr;
}

void budget_free(cmsContext, void* block) {
    std::free(block);
}

void* budget_realloc(cmsContext context, void* block, cmsUInt32Number size) {
    return within_budget(context, size) ? std::realloc(block, size) : nullptr;
}

// Keeps LittleCMS's first error, which names the cause (a tag it could not read) where the
// later ones name only their consequence ("Couldn't link the profiles"). It is C calling, so
// nothing here may throw.
void on_lcms_error(cmsContext context, cmsUInt32Number, const char* text) {
    auto* state = static_cast<ContextState*>(cmsGetContextUserData(context));
    if (state == nullptr || text == nullptr || state->message[0] != '\0') {
        return;
    }
    const std::size_t length = std::min(std::strlen(text), state->message.size() - 1);
    std::memcpy(state->message.data(), text, length);
    state->message[length] = '\0';
}

// Owns a LittleCMS context whose memory is held to `largest_block` a block and whose errors are
// kept, not printed.
class LcmsContext {
  public:
    explicit LcmsContext(std::size_t largest_block) : state_(std::make_unique<ContextState>()) {
        state_->largest_block = largest_block;
        memory_.base.Magic = cmsPluginMagicNumber;
        memory_.base.ExpectedVersion = LCMS_VERSION;
        memory_.base.Type = cmsPluginMemHandlerSig;
        memory_.base.Next = nullptr;
        memory_.MallocPtr = &budget_malloc;
        memory_.FreePtr = &budget_free;
        memory_.ReallocPtr = &budget_realloc;
        context_ = cmsCreateContext(&memory_, state_.get());
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
        cmsSetLogErrorHandlerTHR(context_, &on_lcms_error);
    }
    ~LcmsContext() {
        if (context_ != nullptr) {
            cmsDeleteContext(context_);
        }
    }
    LcmsContext(const LcmsContext&) = delete;
    LcmsContext& operator=(const LcmsContext&) = delete;

    cmsContext get() const { return context_; }

    // LittleCMS's words for what failed, after our lead, for a message.
    std::string words() const {
        if (state_->refused) {
            return "它需要的内存超过了上限";
        }
        const std::string text = state_->message.data();
        return "颜色管理库 LittleCMS 报告：" + (text.empty() ? std::string("未说明原因") : text);
    }

  private:
    std::unique_ptr<ContextState> state_;
    cmsPluginMemHandler memory_{};
    cmsContext context_ = nullptr;
};

struct ProfileCloser {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

struct CurveFreer {
    void operator()(cmsToneCurve* curve) const noexcept { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFreer>;

// The chromaticities of an H.273 colour primaries code point: red, green, blue and white.
struct Chromaticities {
    double red_x, red_y, green_x, green_y, blue_x, blue_y, white_x, white_y;
};

std::optional<Chromaticities> chromaticities_of(unsigned primaries) {
    constexpr double d65_x = 0.3127;
    constexpr double d65_y = 0.3290;
    switch (primaries) {
        case 1:  // BT.709, sRGB's
        case 2:  // unspecified, taken as sRGB's as viewers take it
            return Chromaticities{0.640, 0.330, 0.300, 0.600, 0.150, 0.060, d65_x, d65_y};
        case 4:  // BT.470 System M, illuminant C
            return Chromaticities{0.67, 0.33, 0.21, 0.71, 0.14, 0.08, 0.310, 0.316};
        case 5:  // BT.470 System B, G; BT.601 625 lines
            return Chromaticities{0.64, 0.33, 0.29, 0.60, 0.15, 0.06, d65_x, d65_y};
        case 6:  // BT.601 525 lines
        case 7:  // SMPTE 240M
            return Chromaticities{0.630, 0.340, 0.310, 0.595, 0.155, 0.070, d65_x, d65_y};
        case 8:  // generic film, illuminant C
            return Chromaticities{0.681, 0.319, 0.243, 0.692, 0.145, 0.049, 0.310, 0.316};
        case 9:  // BT.2020 and BT.2100
            return Chromaticities{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, d65_x, d65_y};
        case 11:  // SMPTE RP 431-2, DCI-P3 with its own white
            return Chromaticities{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351};
        case 12:  // SMPTE EG 432-1, Display P3
            return Chromaticities{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, d65_x, d65_y};
        case 22:  // EBU Tech. 3213-E
            return Chromaticities{0.630, 0.340, 0.295, 0.605, 0.155, 0.077, d65_x, d65_y};
        default:
            return std::nullopt;
    }
}

// The curve from a coded sample to linear light for an H.273 transfer characteristics code
// point, as LittleCMS's parametric curve: type 1 is a power, type 4 a power above a straight
// line near black. For the BT.709 family that is the inverse of the camera's encoding.
struct TransferCurve {
    int type = 0;
    std::array<double, 5> parameters{};
};

std::optional<TransferCurve> transfer_curve_of(unsigned transfer) {
    switch (transfer) {
        case 2:   // unspecified, taken as sRGB's as viewers take it
        case 13:  // IEC 61966-2-1, sRGB
            return TransferCurve{4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}};
        case 1:   // BT.709
        case 6:   // BT.601
        case 14:  // BT.2020, 10 bits
        case 15:  // BT.2020, 12 bits
            return TransferCurve{4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}};
        case 7:  // SMPTE 240M
            return TransferCurve{4, {1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0913}};
        case 4:  // an assumed display gamma of 2.2
            return TransferCurve{1, {2.2}};
        case 5:  // an assumed display gamma of 2.8
            return TransferCurve{1, {2.8}};
        case 8:  // linear
            return TransferCurve{1, {1.0}};
        default:
            return std::nullopt;
    }
}

std::string transfer_text(unsigned transfer) {
    switch (transfer) {
        case 16:
            return "PQ，用于 HDR";
        case 18:
            return "HLG，用于 HDR";
        case 9:
        case 10:
            return "对数曲线";
        default:
            return "无法按它转换";
    }
}

// Whether a coded colour description says sRGB, the colours the samples are taken as anyway.
bool is_srgb(const CodedColour& coded) {
    return (coded.primaries == 1 || coded.primaries == 2) &&
           (coded.transfer == 13 || coded.transfer == 2);
}

Profile profile_of_coded(const LcmsContext& context, const CodedColour& coded) {
    const std::optional<Chromaticities> c = chromaticities_of(coded.primaries);
    if (!c) {
        throw UnusableProfile("HEIF 的颜色描述（nclx）的原色编号是 " +
                              std::to_string(coded.primaries) + "，不认识这种原色");
    }
    const std::optional<TransferCurve> transfer = transfer_curve_of(coded.transfer);
    if (!transfer) {
        throw UnusableProfile("HEIF 的颜色描述（nclx）的传递特性编号是 " +
                              std::to_string(coded.transfer) + "（" +
                              transfer_text(coded.transfer) + "），无法转换成 sRGB");
    }
    const Curve curve(
        cmsBuildParametricToneCurve(context.get(), transfer->type, transfer->parameters.data()));
    if (!curve) {
        throw UnusableProfile("无法建立 HEIF 颜色描述的传递曲线（" + context.words() + "）");
    }
    const cmsCIExyY white{c->white_x, c->white_y, 1.0};
    const cmsCIExyYTRIPLE primaries{
        {c->red_x, c->red_y, 1.0}, {c->green_x, c->green_y, 1.0}, {c->blue_x, c->blue_y, 1.0}};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    Profile profile(cmsCreateRGBProfileTHR(context.get(), &white, &primaries, curves));
    if (!profile) {
        throw UnusableProfile("无法按 HEIF 的颜色描述建立配置文件（" + context.words() + "）");
    }
    return profile;
}

std::string colour_space_text(cmsColorSpaceSignature space) {
    switch (space) {
        case cmsSigRgbData:
            return "RGB";
        case cmsSigGrayData:
            return "灰度";
        case cmsSigCmykData:
            return "CMYK";
        case cmsSigLabData:
            return "Lab";
        case cmsSigXYZData:
            return "XYZ";
        case cmsSigYCbCrData:
            return "YCbCr";
        default:
            break;
    }
    std::string text = "“";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char letter = static_cast<char>((static_cast<unsigned>(space) >> shift) & 0xFF);
        text += letter >= 0x20 && letter < 0x7F ? letter : '?';
    }
    return text + "”";
}

struct SamplesFacts {
    cmsColorSpaceSignature space;
    cmsUInt32Number input_format;
    cmsUInt32Number output_format;
    int input_components;
    int output_components;
    const char* text;
};

SamplesFacts facts_of(ProfiledSamples samples) {
    switch (samples) {
        case ProfiledSamples::grey:
            return {cmsSigGrayData, TYPE_GRAY_8, TYPE_RGB_8, 1, 3, "灰度"};
        case ProfiledSamples::grey_alpha:
            return {cmsSigGrayData, TYPE_GRAYA_8, TYPE_RGBA_8, 2, 4, "带透明通道的灰度"};
        case ProfiledSamples::rgb:
            return {cmsSigRgbData, TYPE_RGB_8, TYPE_RGB_8, 3, 3, "RGB"};
        case ProfiledSamples::rgba:
            return {cmsSigRgbData, TYPE_RGBA_8, TYPE_RGBA_8, 4, 4, "RGBA"};
        case ProfiledSamples::cmyk:
            break;
    }
    return {cmsSigCmykData, TYPE_CMYK_8, TYPE_RGB_8, 4, 3, "CMYK"};
}

// Only profiles that describe a device's or a space's colours can describe a picture's.
bool describes_colours(cmsProfileClassSignature kind) {
    return kind == cmsSigInputClass || kind == cmsSigDisplayClass || kind == cmsSigOutputClass ||
           kind == cmsSigColorSpaceClass;
}

// Test colours that a profile must leave where they are to count as sRGB: a lattice through
// the whole cube at every fifth level, and every level of grey and of each primary, where the
// curves' tables differ first. Given in the samples' own layout, alpha opaque.
std::vector<std::uint8_t> test_colours(ProfiledSamples samples) {
    std::vector<std::uint8_t> colours;
    const bool alpha = samples == ProfiledSamples::grey_alpha || samples == ProfiledSamples::rgba;
    const auto add = [&](std::initializer_list<int> values) {
        for (const int value : values) {
            colours.push_back(static_cast<std::uint8_t>(value));
        }
        if (alpha) {
            colours.push_back(255);
        }
    };
    if (samples == ProfiledSamples::grey || samples == ProfiledSamples::grey_alpha) {
        for (int level = 0; level < 256; ++level) {
            add({level});
        }
        return colours;
    }
    for (int r = 0; r < 256; r += 5) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 5) {
                add({r, g, b});
            }
        }
    }
    for (int level = 0; level < 256; ++level) {
        add({level, level, level});
        add({level, 0, 0});
        add({0, level, 0});
        add({0, 0, level});
    }
    return colours;
}

// How far a profile may move a colour and still count as sRGB: the rounding of sRGB profiles'
// own tables, which differ from LittleCMS's sRGB by a level here and there.
constexpr int srgb_tolerance = 1;

}  // namespace

std::string profile_too_large(std::uint64_t bytes) {
    return "配置文件有 " + std::to_string(bytes) + " 字节，超过了能读取的上限 " +
           std::to_string(max_profile_bytes) + " 字节";
}

struct SrgbTransform::State {
    explicit State(std::size_t largest_block) : context(largest_block) {}

    LcmsContext context;
    Transform transform;
    int input_components = 3;
    int output_components = 3;
};

SrgbTransform::SrgbTransform(std::unique_ptr<State> state) : state_(std::move(state)) {}
SrgbTransform::~SrgbTransform() = default;
SrgbTransform::SrgbTransform(SrgbTransform&&) noexcept = default;
SrgbTransform& SrgbTransform::operator=(SrgbTransform&&) noexcept = default;

int SrgbTransform::input_components() const {
    return state_->input_components;
}

int SrgbTransform::output_components() const {
    return state_->output_components;
}

void SrgbTransform::apply(const std::uint8_t* samples, std::uint8_t* out,
                          std::size_t pixels) const {
    constexpr std::size_t most = std::numeric_limits<cmsUInt32Number>::max();
    while (pixels > 0) {
        const std::size_t now = std::min(pixels, most);
        cmsDoTransform(state_->transform.get(), samples, out, static_cast<cmsUInt32Number>(now));
        samples += now * static_cast<std::size_t>(state_->input_components);
        out += now * static_cast<std::size_t>(state_->output_components);
        pixels -= now;
    }
}

namespace {

// Room for the tables of the largest profiles (a CMYK profile's 16-bit tables, 8-bit ones
// widened) and LittleCMS's own working tables, but not for what a header merely claims.
std::size_t largest_block_for(std::size_t profile_bytes) {
    return (std::size_t{4} << 20) + 4 * profile_bytes;
}

// The transform from the tag's profile to sRGB, or null where it moves no colour by more than
// srgb_tolerance. Throws UnusableProfile.
std::unique_ptr<SrgbTransform> transform_of(const ColourTag& tag, ProfiledSamples samples) {
    const SamplesFacts facts = facts_of(samples);
    if (!tag.icc.empty() && tag.icc.size() > max_profile_bytes) {
        throw UnusableProfile(profile_too_large(tag.icc.size()));
    }
    auto state = std::make_unique<SrgbTransform::State>(largest_block_for(tag.icc.size()));
    const LcmsContext& context = state->context;
    Profile source;
    if (!tag.icc.empty()) {
        source.reset(cmsOpenProfileFromMemTHR(context.get(), tag.icc.data(),
                                              static_cast<cmsUInt32Number>(tag.icc.size())));
        if (!source) {
            throw UnusableProfile("配置文件已损坏（" + context.words() + "）");
        }
        const cmsProfileClassSignature kind = cmsGetDeviceClass(source.get());
        if (!describes_colours(kind)) {
            throw UnusableProfile("这是设备链接、抽象或命名颜色类的配置文件，不描述图片的颜色");
        }
    } else {
        if (facts.space != cmsSigRgbData) {
            throw UnusableProfile("HEIF 的颜色描述（nclx）只用于 RGB 图片");
        }
        source = profile_of_coded(context, *tag.coded);
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    if (space != facts.space) {
        throw UnusableProfile("这是" + colour_space_text(space) + "颜色的配置文件，图片却是" +
                              facts.text + "的");
    }
    Profile srgb(cmsCreate_sRGBProfileTHR(context.get()));
    if (!srgb) {
        throw std::bad_alloc();
    }
    const bool alpha = samples == ProfiledSamples::grey_alpha || samples == ProfiledSamples::rgba;
    state->transform.reset(cmsCreateTransformTHR(context.get(), source.get(), facts.input_format,
                                                 srgb.get(), facts.output_format, INTENT_PERCEPTUAL,
                                                 alpha ? cmsFLAGS_COPY_ALPHA : 0));
    if (!state->transform) {
        throw UnusableProfile("无法用配置文件转换颜色（" + context.words() + "）");
    }
    // The transform needs the profiles no more; they are closed while their context lives,
    // which the transform takes with it and may free.
    source.reset();
    srgb.reset();
    state->input_components = facts.input_components;
    state->output_components = facts.output_components;
    auto transform = std::make_unique<SrgbTransform>(std::move(state));
    if (samples == ProfiledSamples::cmyk) {
        return transform;  // ink is never sRGB
    }
    // Judged by what the transform does, not by the profile's name or bytes: a profile that
    // leaves every test colour within a level converts exactly as no profile does, and
    // costs nothing a pixel.
    const std::vector<std::uint8_t> colours = test_colours(samples);
    const std::size_t count = colours.size() / static_cast<std::size_t>(facts.input_components);
    std::vector<std::uint8_t> shown(count * static_cast<std::size_t>(facts.output_components));
    transform->apply(colours.data(), shown.data(), count);
    const bool grey = facts.space == cmsSigGrayData;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* in = &colours[i * static_cast<std::size_t>(facts.input_components)];
        const std::uint8_t* out = &shown[i * static_cast<std::size_t>(facts.output_components)];
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int{out[c]} - int{in[grey ? 0 : c]}) > srgb_tolerance) {
                return transform;
            }
        }
    }
    return nullptr;
}

}  // namespace

ShownProfile shown_profile(const ColourTag& tag, ProfiledSamples samples) {
    if (!tag.unreadable.empty()) {
        return {nullptr, tag.unreadable};
    }
    if (tag.srgb || (tag.icc.empty() && (!tag.coded || is_srgb(*tag.coded)))) {
        return {};
    }
    try {
        return {transform_of(tag, samples), {}};
    } catch (const UnusableProfile& unusable) {
        return {nullptr, unusable.what()};
    }
}

}  // namespace tavrelon
