/*
 * Checks the colour difference formula and the sRGB to CIELAB conversion against known numbers.
 * Two parameterized suites run one test per table row: the first feeds Lab pairs straight to
 * ciede2000, the second converts an sRGB value and compares the three coordinates. Because the
 * first suite never goes through SrgbToLab, an error in the conversion cannot show up there as an
 * error in the difference. A last plain test walks all 256 greys with a much tighter bound than
 * the table allows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "colour/ciede2000.h"
#include "colour/cielab.h"

namespace tavrelon {
namespace {

// One row of the table below, filled by position, so the order of the fields must match the braces
// there.
struct PublishedPair {
    int number;
    Lab first;
    Lab second;
    double difference;  // to four decimals

    // GoogleTest finds this through argument-dependent lookup and uses it to describe the
    // parameter, so a failure names the pair instead of dumping the struct.
    friend void PrintTo(const PublishedPair& pair, std::ostream* out) {
        *out << "pair " << pair.number;
    }
};

// The 34 pairs of Table 1 of Sharma, Wu and Dalal, "The CIEDE2000 color-difference formula:
// implementation notes, supplementary test data, and mathematical observations", Color Research
// and Application 30 (2005). They were chosen to catch the usual mistakes: hues on either side
// of 0 and 180 degrees, a mean hue taken the wrong way round, a colour without chroma, the
// rotation term's sign.
const std::vector<PublishedPair> published_pairs = {
    {1, {50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {2, {50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {3, {50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {4, {50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {5, {50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {6, {50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {7, {50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {8, {50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {9, {50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {10, {50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {11, {50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {12, {50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {13, {50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {14, {50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {15, {50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {16, {50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {17, {50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {18, {50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {19, {50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {20, {50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {21, {50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {22, {50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {23, {50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {24, {50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {25, {60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {26, {63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {27, {61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {28, {35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {29, {22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {30, {36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {31, {90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {32, {90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {33, {6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {34, {2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

class Ciede2000Test : public ::testing::TestWithParam<PublishedPair> {};

TEST_P(Ciede2000Test, GivesThePublishedDifferenceEitherWayRound) {
    const PublishedPair& pair = GetParam();
    // Half a unit of the fourth decimal, the most that rounding the expected value can hide. For
    // pair 1 the result must lie between 2.04245 and 2.04255.
    EXPECT_LT(std::abs(ciede2000(pair.first, pair.second) - pair.difference), 0.00005);
    // The difference must not depend on the order of its arguments, though hue differences change
    // sign when they are swapped.
    EXPECT_LT(std::abs(ciede2000(pair.second, pair.first) - pair.difference), 0.00005);
}

// Without a name generator the tests are numbered from 0, so test 0 is pair 1 and test 33 is pair
// 34.
INSTANTIATE_TEST_SUITE_P(SharmaWuDalal, Ciede2000Test, ::testing::ValuesIn(published_pairs));

struct SrgbCase {
    Rgb rgb;
    Lab lab;
};

class CielabTest : public ::testing::TestWithParam<SrgbCase> {};

// sRGB colours in CIELAB under D65, to two decimals, as the standard's four-decimal matrix
// gives them (a matrix derived from the primaries to more decimals moves them by up to 0.03).
TEST_P(CielabTest, TakesSrgbToCielabUnderD65) {
    const Lab lab = SrgbToLab()(GetParam().rgb);
    EXPECT_NEAR(lab.lightness, GetParam().lab.lightness, 0.01);
    EXPECT_NEAR(lab.a, GetParam().lab.a, 0.01);
    EXPECT_NEAR(lab.b, GetParam().lab.b, 0.01);
}

// Black needs the linear part of the lightness curve, as the cube root alone would give -16. The
// grey 0x77 is 0.4667 of full scale, about 0.1845 in linear light, hence lightness 116 * 0.5693 -
// 16 = 50.03. Each primary exercises one column of the matrix by itself.
INSTANTIATE_TEST_SUITE_P(Colours, CielabTest,
                         ::testing::Values(SrgbCase{0x000000, {0, 0, 0}},
                                           SrgbCase{0xFFFFFF, {100, 0, 0}},
                                           SrgbCase{0x777777, {50.034, 0, 0}},
                                           SrgbCase{0xFF0000, {53.233, 80.105, 67.223}},
                                           SrgbCase{0x00FF00, {87.737, -86.188, 83.186}},
                                           SrgbCase{0x0000FF, {32.303, 79.194, -107.854}}));

// Equal channels come out neutral only if the white point agrees with the sums of the matrix rows.
// A slight mismatch could pass the 0.01 allowed above, but not 1e-9, which leaves room for
// floating-point rounding alone.
TEST(Cielab, EveryGreyHasNoChroma) {
    const SrgbToLab to_lab;
    for (Rgb level = 0; level < 256; ++level) {
        // The multiplication copies the level into all three channels without a carry, since it
        // stays below 256: 0x77 becomes 0x777777.
        const Lab grey = to_lab(level * 0x010101);
        EXPECT_LT(std::abs(grey.a), 1e-9) << level;
        EXPECT_LT(std::abs(grey.b), 1e-9) << level;
    }
}

}  // namespace
}  // namespace tavrelon
