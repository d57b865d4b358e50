#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrelon {

// The largest embedded ICC profile that is read: the most a JPEG can carry, 255 segments of
// 65,519 bytes. A file's profile past it is passed over as unusable, in every format.
inline constexpr std::size_t max_profile_bytes = std::size_t{255} * 65'519;

// Why a profile of `bytes` bytes, more than max_profile_bytes, is passed over, in Chinese: what
// a decoder says where it meets one, before reading it.
std::string profile_too_large(std::uint64_t bytes);

// HEIF's coded colour description (its nclx colour box): ITU-T H.273 code points. Its matrix
// and range are libheif's to apply as it turns the samples into RGB.
struct CodedColour {
    unsigned primaries = 2;  // 2: unspecified
    unsigned transfer = 2;   // transfer characteristics, 2: unspecified
};

// What a picture file says about its colours, as its decoder finds it when it reads the picture
// as shown: at most one of an embedded ICC profile, a coded colour description, the word that
// its colours are sRGB, or why a profile it holds cannot be taken out of it.
struct ColourTag {
    std::vector<std::uint8_t> icc;     // an embedded ICC profile, as the file holds it
    std::optional<CodedColour> coded;  // HEIF's nclx, where the file gives no ICC profile
    bool srgb = false;                 // sRGB by name (PNG's sRGB chunk)
    std::string unreadable;            // Chinese: why the file's profile could not be read
};

// 8-bit samples of a pixel that a profile describes, in the order a row holds them.
enum class ProfiledSamples { grey, grey_alpha, rgb, rgba, cmyk };

// Turns rows of pixels in a picture's own colours into 8-bit sRGB through LittleCMS, as its own
// jpgicc and tificc and Pillow's ImageCms.profileToProfile do by default: perceptual intent,
// no black point compensation, the transform precalculated as LittleCMS chooses. Alpha is
// copied as it is. Owns its LittleCMS context, profiles and transform.
class SrgbTransform {
  public:
    ~SrgbTransform();
    SrgbTransform(SrgbTransform&&) noexcept;
    SrgbTransform& operator=(SrgbTransform&&) noexcept;

    // Samples a pixel has going in: 1 grey, 2 grey with alpha, 3 RGB, 4 RGBA or CMYK.
    int input_components() const;
    // Samples a pixel has coming out: 3 (RGB), or 4 (RGBA) where the input has alpha.
    int output_components() const;

    // Writes `pixels` pixels of `samples` into `out` as sRGB; `out` may be `samples` itself
    // where both have as many bytes a pixel.
    void apply(const std::uint8_t* samples, std::uint8_t* out, std::size_t pixels) const;

    // What it holds, known to its own source only; shown_profile() makes it.
    struct State;
    explicit SrgbTransform(std::unique_ptr<State> state);

  private:
    std::unique_ptr<State> state_;
};

// How a picture's colours become sRGB, chosen from its tag for its samples.
struct ShownProfile {
    // Null where the samples are sRGB as they are: no tag, sRGB by name, a profile that moves
    // no colour by more than a level, and any profile that is passed over.
    std::unique_ptr<SrgbTransform> transform;
    // Chinese, why the file's profile was passed over (damaged, cut short, too large, of a
    // colour space that does not fit the samples, a transfer that cannot be shown); empty if
    // it was not.
    std::string passed_over;
};

// The transform that shows samples described by `tag` as sRGB. Never throws for what the
// profile holds: a profile that cannot be used is passed over and says why. The profile is
// read within max_profile_bytes, and LittleCMS may take at most a few times its size in memory.
ShownProfile shown_profile(const ColourTag& tag, ProfiledSamples samples);

}  // namespace tavrelon
