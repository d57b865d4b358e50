#include "ciede2000_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tavrelon {

// With kL = kC = kH = 1,
//
//     dE00^2 = (dL / SL)^2 + x^2 + y^2 + RT x y,   x = dC' / SC,  y = dH' / SH,
//
// where, for the pair's mean lightness Lm, chroma C'm (of a* scaled by 1 + G, G a function of
// the mean unscaled chroma Cm) and hue hm:
//     SL = 1 + 0.015 (Lm - 50)^2 / sqrt(20 + (Lm - 50)^2),   SC = 1 + 0.045 C'm,
//     SH = 1 + 0.015 C'm T(hm),   RT = -sin(2 dTheta(hm)) RC,   RC = 2 sqrt(C'm^7 / (C'm^7 +
//     25^7)), G = (1 - sqrt(Cm^7 / (Cm^7 + 25^7))) / 2.
// Everything but T and dTheta, which need the hue angles, follows from L*, a* and b* by
// arithmetic and square roots. What the bounds use:
//   (1) dC'^2 + dH'^2 = C1'^2 + C2'^2 - 2 C1' C2' cos(dh') is the squared distance between the
//       two colours' (a', b*): (1 + G)^2 da^2 + db^2;
//   (2) the mean hue lies on the shorter arc between the two hues, so within the sectors of hue
//       from one colour's to the other's (anywhere, where they may lie opposite), or within any
//       run of fewer than 8 sectors that holds both; over those, T lies between t_low and t_high
//       (T itself between 0.36 and 1.58), and |sin(2 dTheta)| is at most `rotation` (at most
//       sin 60 degrees, and below 10^-6 for hues of 0 to 180), so |RT| <= r = rotation RC,
//       below 2;
//   (3) SH <= SC, since T < 3, and SH >= 1;
//   (4) |RT x y| <= r |x| |y| <= r (x^2 + y^2) / 2;
//   (5) SL grows with |Lm - 50|, (1 + G) Cm grows with Cm, G falls with Cm and RC grows with C'm.
// A pair's bounds know dL, SL, SC, RC, x and |dH'| (by (1)); |y| lies between
// |dH'| / SH(t_high) and |dH'| / SH(t_low), and x^2 + y^2 - r |x| |y|, least over |y| at
// r |x| / 2 or the nearer end of that range, bounds the last three terms from below, as
// x^2 + y^2 + r |x| |y| at the far end bounds them from above.
// The boxes' weights: SL at most its value at the end of the range of Lm farther from 50; C'm
// at most (1 + G) Cm for the largest Cm and at least Cm for the least, which bound SC and SH
// (with T from the sectors of hue the boxes reach); r from those sectors; and by (1), (3), (4)
// x^2 + y^2 + RT x y >= (1 - r/2) (dab'^2 / SC^2 + dH'^2 (1 / SH^2 - 1 / SC^2)), where
// dab'^2 >= da^2 + db^2, and dH'^2 = 4 C1' C2' sin^2(dh' / 2) >= C1' C2' sin^2(dh')
// = (a1' b2 - a2' b1)^2 / (C1' C2') >= (a1 b2 - a2 b1)^2 / (C1 C2), a' and C' both being at most
// 1 + G times a and C. The boxes' lower bound is their weighted distance, with dL, da and db
// the gaps between their ranges and no hue term.
// The boxes' upper bound: dL, da and db at most the widest spans between the boxes, SL at least
// its value nearest 50, 1 + G at most its value for the least Cm, SH at least 1 + 0.015 Cm t_low
// (C'm >= Cm), and by (1), (3), (4): x^2 + y^2 + RT x y <= (1 + r/2) dab'^2 / SH^2.

namespace {

// The sectors' hue terms are worked out at points this many degrees apart, and widened by
// `slack`, more than either term changes between two points (T by at most 2.41, and
// sin(2 dTheta) by at most 2.1, a radian of hue). A sector is widened by `fringe` degrees on
// either side, more than the rounding of a hue near its edge.
constexpr double sample_step = 0.01;
constexpr double slack = 1e-3;
constexpr double fringe = 0.01;

// 25^7, in RC and G.
constexpr double pivot = 6103515625.0;

double seventh_power(double value) {
    const double square = value * value;
    return square * square * square * value;
}

// sqrt(C^7 / (C^7 + 25^7)): half of RC for C'm, and 1 - 2G for Cm.
double chroma_share(double mean_chroma) {
    const double power = seventh_power(mean_chroma);
    return std::sqrt(power / (power + pivot));
}

double lightness_weight(double mean_lightness) {
    const double offset = (mean_lightness - 50) * (mean_lightness - 50);
    return 1 + 0.015 * offset / std::sqrt(20 + offset);
}

double gap(double low, double high, double other_low, double other_high) {
    return std::max({0.0, other_low - high, low - other_high});
}

double span(double low, double high, double other_low, double other_high) {
    return std::max(std::abs(high - other_low), std::abs(other_high - low));
}

double radians(double degrees) {
    return degrees * std::numbers::pi / 180;
}

double hue_weight(double hue) {
    return 1 - 0.17 * std::cos(radians(hue - 30)) + 0.24 * std::cos(radians(2 * hue)) +
           0.32 * std::cos(radians(3 * hue + 6)) - 0.20 * std::cos(radians(4 * hue - 63));
}

double rotation_sine(double hue) {
    const double offset = (hue - 275) / 25;
    return std::abs(std::sin(radians(2 * 30 * std::exp(-offset * offset))));
}

// The quadrant of hue of (a, b), 0 to 3 for [0, 90] to [270, 360] degrees, as LittleCMS's angle
// puts it: a = b = 0 has hue 0, and a zero of either sign counts as positive.
int hue_quadrant(double a, double b) {
    if (b < 0) {
        return a < 0 ? 2 : 3;
    }
    return a < 0 ? 1 : 0;
}

// The sector of hue of (a, b) of `count` (a multiple of 4 up to 64) in a turn: the quadrant's,
// by where the angle within the quadrant lies against the sectors' edges.
template <int count>
int hue_sector(double a, double b) {
    static_assert(count % 4 == 0 && count <= 64);
    constexpr int per_quadrant = count / 4;
    // tan(k * 90 / 16 degrees) for k = 1 to 15.
    constexpr std::array<double, 15> edges = {
        0.09849140335716425, 0.198912367379658,  0.3033466836073424, 0.41421356237309503,
        0.5345111359507916,  0.6681786379192989, 0.8206787908286602, 1.0,
        1.2185035255879764,  1.496605762665489,  1.87086841178939,   2.414213562373095,
        3.296558208938321,   5.027339492125846,  10.153170387608865};
    const int quadrant = hue_quadrant(a, b);
    // Within the quadrant the angle is atan(v / u).
    const double u = quadrant == 0 ? a : quadrant == 1 ? b : quadrant == 2 ? -a : -b;
    const double v = quadrant == 0 ? b : quadrant == 1 ? -a : quadrant == 2 ? -b : a;
    int within = 0;
    for (int step = per_quadrant / 2; step > 0; step /= 2) {
        if (v >= u * edges[static_cast<std::size_t>((within + step) * (16 / per_quadrant) - 1)]) {
            within += step;
        }
    }
    return per_quadrant * quadrant + within;
}

// Over each of `count` sectors of hue: the range of T and the greatest |sin(2 dTheta)|,
// worked out at points `sample_step` degrees apart and widened by `slack`, over the sector
// widened by `fringe` on either side.
template <typename HueTerms>
std::vector<HueTerms> sector_terms(int count) {
    std::vector<HueTerms> terms;
    const double width = 360.0 / count;
    const int samples = static_cast<int>((width + 2 * fringe) / sample_step) + 1;
    for (int s = 0; s < count; ++s) {
        HueTerms sector{std::numeric_limits<double>::infinity(), 0, 0};
        for (int i = 0; i <= samples; ++i) {
            const double hue = s * width - fringe + i * sample_step;
            const double t = hue_weight(hue);
            sector.t_low = std::min(sector.t_low, t - slack);
            sector.t_high = std::max(sector.t_high, t + slack);
            sector.rotation = std::max(sector.rotation, rotation_sine(hue) + slack);
        }
        terms.push_back(sector);
    }
    return terms;
}

// The shortest run of sectors holding every sector of a set: its first sector and length.
struct Run {
    int first;
    int length;
};
Run shortest_run(std::uint16_t set) {
    // It leaves out the longest run of sectors not in the set.
    Run run{0, 16};
    int longest_gap = -1;
    for (int first = 0; first < 16; ++first) {
        if ((set >> first & 1) == 0) {
            continue;
        }
        int gap = 0;
        while (gap < 16 && (set >> ((first - gap - 1 + 32) % 16) & 1) == 0) {
            ++gap;
        }
        if (gap > longest_gap) {
            longest_gap = gap;
            run = {first, 16 - gap};
        }
    }
    return run;
}

// The longest run of sectors within which two hues lie no more than 180 degrees apart, with
// room to spare for rounding.
constexpr int half_turn_run = 7;

}  // namespace

LabBox LabBox::of(const Lab& lab) {
    const double chroma = std::sqrt(lab.a * lab.a + lab.b * lab.b);
    // Scaling a* moves the hue within its quadrant, from one sector to another.
    const int first = hue_sector<16>(lab.a, lab.b), second = hue_sector<16>(1.5 * lab.a, lab.b);
    std::uint16_t sectors = 0;
    for (int s = std::min(first, second); s <= std::max(first, second); ++s) {
        sectors |= static_cast<std::uint16_t>(1 << s);
    }
    return {{lab.lightness, lab.a, lab.b}, {lab.lightness, lab.a, lab.b}, chroma, chroma, sectors};
}

LabBox LabBox::between(const Lab& low, const Lab& high) {
    LabBox box{{low.lightness, low.a, low.b}, {high.lightness, high.a, high.b}, 0, 0, 0xFFFF};
    const double a_low = std::min(low.a, 1.5 * low.a), a_high = std::max(high.a, 1.5 * high.a);
    const double nearest_a = std::clamp(0.0, low.a, high.a);
    const double nearest_b = std::clamp(0.0, low.b, high.b);
    box.least_chroma = std::sqrt(nearest_a * nearest_a + nearest_b * nearest_b);
    box.most_chroma = std::sqrt(std::max(low.a * low.a, high.a * high.a) +
                                std::max(low.b * low.b, high.b * high.b));
    if (a_low <= 0 && a_high >= 0 && low.b <= 0 && high.b >= 0) {
        return box;  // around the grey axis: any hue
    }
    // Off the grey axis the hues of a rectangle (with a* scaled by 1 to 1.5) lie within less than
    // half a turn, between those of its corners: within the shortest run of sectors that holds
    // the corners' sectors, if that is no longer than 7 sectors.
    std::uint16_t corners = 0;
    for (const double a : {a_low, a_high}) {
        for (const double b : {low.b, high.b}) {
            corners |= static_cast<std::uint16_t>(1 << hue_sector<16>(a, b));
        }
    }
    const Run run = shortest_run(corners);
    if (run.length <= half_turn_run) {
        box.sectors = 0;
        for (int k = 0; k < run.length; ++k) {
            box.sectors |= static_cast<std::uint16_t>(1 << ((run.first + k) % 16));
        }
    }
    return box;
}

LabBox LabBox::joined(const LabBox& other) const {
    LabBox box;
    for (std::size_t k = 0; k < 3; ++k) {
        box.low[k] = std::min(low[k], other.low[k]);
        box.high[k] = std::max(high[k], other.high[k]);
    }
    box.least_chroma = std::min(least_chroma, other.least_chroma);
    box.most_chroma = std::max(most_chroma, other.most_chroma);
    box.sectors = sectors | other.sectors;
    return box;
}

Ciede2000Bounds::Ciede2000Bounds() : arcs_(fine_sectors * fine_sectors) {
    const auto merge = [](const HueTerms& a, const HueTerms& b) {
        return HueTerms{std::min(a.t_low, b.t_low), std::max(a.t_high, b.t_high),
                        std::max(a.rotation, b.rotation)};
    };
    const std::vector<HueTerms> fine = sector_terms<HueTerms>(fine_sectors);
    for (int from = 0; from < fine_sectors; ++from) {
        for (int to = 0; to < fine_sectors; ++to) {
            // The shorter way round, from `start` over `steps` more sectors; every sector where
            // the hues may lie opposite.
            const int forward = (to - from + fine_sectors) % fine_sectors;
            const bool opposite = forward == fine_sectors / 2;
            const int start = forward <= fine_sectors / 2 ? from : to;
            const int steps =
                opposite ? fine_sectors - 1 : std::min(forward, fine_sectors - forward);
            HueTerms terms = fine[static_cast<std::size_t>(start)];
            for (int k = 1; k <= steps; ++k) {
                terms = merge(terms, fine[static_cast<std::size_t>((start + k) % fine_sectors)]);
            }
            arcs_[static_cast<std::size_t>(from * fine_sectors + to)] = terms;
        }
    }
    const std::vector<HueTerms> coarse = sector_terms<HueTerms>(sectors);
    anywhere_ = coarse[0];
    for (int first = 0; first < sectors; ++first) {
        HueTerms terms = coarse[static_cast<std::size_t>(first)];
        for (int length = 1; length <= sectors; ++length) {
            if (length > 1) {
                terms =
                    merge(terms, coarse[static_cast<std::size_t>((first + length - 1) % sectors)]);
            }
            runs_[static_cast<std::size_t>(first * sectors + length - 1)] = terms;
        }
        anywhere_ = merge(anywhere_, terms);
    }
    runs_holding_.assign(std::size_t{1} << sectors, 255);
    for (std::size_t set = 1; set < runs_holding_.size(); ++set) {
        const Run run = shortest_run(static_cast<std::uint16_t>(set));
        if (run.length <= half_turn_run) {
            runs_holding_[set] = static_cast<std::uint8_t>(run.first * sectors + run.length - 1);
        }
    }
}

const Ciede2000Bounds::HueTerms& Ciede2000Bounds::terms(std::uint16_t set) const {
    const std::uint8_t run = runs_holding_[set];
    return run == 255 ? anywhere_ : runs_[run];
}

Ciede2000Bounds::Weights Ciede2000Bounds::weights(const LabBox& first, const LabBox& second) const {
    const double sl = std::max(lightness_weight((first.low[0] + second.low[0]) / 2),
                               lightness_weight((first.high[0] + second.high[0]) / 2));
    const double most = (first.most_chroma + second.most_chroma) / 2;
    const double most_chroma = (1 + 0.5 * (1 - chroma_share(most))) * most;
    const double least_chroma = (first.least_chroma + second.least_chroma) / 2;
    const double sc_high = 1 + 0.045 * most_chroma, sc_low = 1 + 0.045 * least_chroma;
    const HueTerms& hue = terms(first.sectors | second.sectors);
    const double sh_high = 1 + 0.015 * most_chroma * hue.t_high;
    const double r = hue.rotation * 2 * chroma_share(most_chroma);
    return {1 / (sl * sl), (1 - r / 2) / (sc_high * sc_high),
            (1 - r / 2) * std::max(0.0, 1 / (sh_high * sh_high) - 1 / (sc_low * sc_low))};
}

double Ciede2000Bounds::lower(const LabBox& first, const LabBox& second) const {
    const double dl = gap(first.low[0], first.high[0], second.low[0], second.high[0]);
    const double da = gap(first.low[1], first.high[1], second.low[1], second.high[1]);
    const double db = gap(first.low[2], first.high[2], second.low[2], second.high[2]);
    const Weights weight = weights(first, second);
    return weight.lightness * dl * dl + weight.chroma * (da * da + db * db);
}

double Ciede2000Bounds::upper(const LabBox& first, const LabBox& second) const {
    const double dl = span(first.low[0], first.high[0], second.low[0], second.high[0]);
    const double da = span(first.low[1], first.high[1], second.low[1], second.high[1]);
    const double db = span(first.low[2], first.high[2], second.low[2], second.high[2]);
    const double mean_low = (first.low[0] + second.low[0]) / 2;
    const double mean_high = (first.high[0] + second.high[0]) / 2;
    const double sl = lightness_weight(std::clamp(50.0, mean_low, mean_high));
    const double least = (first.least_chroma + second.least_chroma) / 2;
    const double most = (first.most_chroma + second.most_chroma) / 2;
    const double scale = 1 + 0.5 * (1 - chroma_share(least));
    const double most_chroma = (1 + 0.5 * (1 - chroma_share(most))) * most;
    const HueTerms& hue = terms(first.sectors | second.sectors);
    const double sh = 1 + 0.015 * least * std::max(0.0, hue.t_low);
    const double r = hue.rotation * 2 * chroma_share(most_chroma);
    const double scaled = (scale * da) * (scale * da) + db * db;
    return (dl / sl) * (dl / sl) + (1 + r / 2) * scaled / (sh * sh);
}

Ciede2000Bounds::Range Ciede2000Bounds::pair(const Lab& first, double first_chroma,
                                             const Lab& second, double second_chroma) const {
    const double scale = 1 + 0.5 * (1 - chroma_share((first_chroma + second_chroma) / 2));
    const double first_a = scale * first.a, second_a = scale * second.a;
    const double first_c = std::sqrt(first_a * first_a + first.b * first.b);
    const double second_c = std::sqrt(second_a * second_a + second.b * second.b);
    const double mean_chroma = (first_c + second_c) / 2;
    const double dl = (first.lightness - second.lightness) /
                      lightness_weight((first.lightness + second.lightness) / 2);
    const double dc = second_c - first_c;
    const double x = std::abs(dc) / (1 + 0.045 * mean_chroma);
    const double da = first_a - second_a, db = first.b - second.b;
    const double dh = std::sqrt(std::max(0.0, da * da + db * db - dc * dc));
    const HueTerms& terms =
        arcs_[static_cast<std::size_t>(hue_sector<fine_sectors>(first_a, first.b) * fine_sectors +
                                       hue_sector<fine_sectors>(second_a, second.b))];
    const double y_low = dh / (1 + 0.015 * mean_chroma * terms.t_high);
    const double y_high = dh / (1 + 0.015 * mean_chroma * std::max(0.0, terms.t_low));
    const double r = terms.rotation * 2 * chroma_share(mean_chroma);
    const double y = std::clamp(r * x / 2, y_low, y_high);
    return {dl * dl + x * x + y * y - r * x * y,
            dl * dl + x * x + y_high * y_high + r * x * y_high};
}

}  // namespace tavrelon
