/*
 * Checks PackedRealFFT against a plain double-precision DFT. Its packed output has n/2 complex
 * entries at twice the DFT scale. Entry 0 carries DC in its real part and Nyquist in its imaginary
 * part. magnitudes and power fold both of those into entry 0 and set their last entry to zero.
 * Lengths that are not powers of two make the transform invalid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "speech/fft.h"
#include "support/voice_signals.h"

using pralo::PackedRealFFT;

namespace {

// Plain DFT in double precision.
std::vector<std::complex<double>> naiveDft(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const double angle =
                -2 * M_PI * static_cast<double>(k * i % n) / static_cast<double>(n);
            sum +=
                static_cast<double>(x[i]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// A signal with a DC offset and a Nyquist component, so the packed entry 0
// carries two distinct values.
std::vector<float> testSignal(size_t n) {
    std::vector<float> x = pralo::test::whiteNoise(n, 0.4f, static_cast<uint32_t>(n));
    // The alternating ±0.2 puts 0.2·n into the Nyquist bin (1.6 for n=8, packed as 3.2), so
    // packed[0].imag is not zero.
    for (size_t i = 0; i < n; ++i) x[i] += 0.3f + ((i % 2) ? -0.2f : 0.2f);
    return x;
}

class PackedRealFFTTest : public ::testing::TestWithParam<int> {};

TEST_P(PackedRealFFTTest, MatchesTwiceTheDftWithDcAndNyquistPacked) {
    const int n = GetParam();
    PackedRealFFT fft(n);
    ASSERT_TRUE(fft.isValid());
    const std::vector<float> x = testSignal(static_cast<size_t>(n));
    const auto ref = naiveDft(x);
    // Rounding error accumulates over n terms, so the tolerance grows with the length.
    const double tol = 1e-5 * n;

    std::vector<std::complex<float>> packed(static_cast<size_t>(n / 2));
    fft.forward(x, packed);
    EXPECT_NEAR(packed[0].real(), 2 * ref[0].real(), tol);
    EXPECT_NEAR(packed[0].imag(), 2 * ref[static_cast<size_t>(n / 2)].real(), tol);
    for (size_t k = 1; k < static_cast<size_t>(n / 2); ++k) {
        EXPECT_NEAR(packed[k].real(), 2 * ref[k].real(), tol) << "bin " << k;
        EXPECT_NEAR(packed[k].imag(), 2 * ref[k].imag(), tol) << "bin " << k;
    }

    // Starting at -1 shows that magnitudes and power wrote each entry, including the trailing zero
    // checked below.
    std::vector<float> mags(static_cast<size_t>(n / 2 + 1), -1.0f);
    std::vector<float> power(mags.size(), -1.0f);
    fft.magnitudes(x, mags);
    fft.power(x, power);
    const double dc = 2 * ref[0].real();
    const double nyquist = 2 * ref[static_cast<size_t>(n / 2)].real();
    EXPECT_NEAR(mags[0], std::sqrt(dc * dc + nyquist * nyquist), tol);
    // An error e in a magnitude m moves the power by about 2·m·e, so the tolerance scales with
    // sqrt(power).
    EXPECT_NEAR(power[0], dc * dc + nyquist * nyquist, tol * std::sqrt(power[0]) * 4);
    for (size_t k = 1; k < static_cast<size_t>(n / 2); ++k) {
        EXPECT_NEAR(mags[k], 2 * std::abs(ref[k]), tol) << "bin " << k;
        EXPECT_NEAR(power[k], 4 * std::norm(ref[k]), tol * (4 * std::abs(ref[k]) + 1))
            << "bin " << k;
    }
    EXPECT_EQ(mags.back(), 0.0f);
    EXPECT_EQ(power.back(), 0.0f);
}

// With length 2 the bin loops run zero times, so only packed entry 0 is checked.
INSTANTIATE_TEST_SUITE_P(Lengths, PackedRealFFTTest, ::testing::Values(2, 8, 64, 512, 1024));

TEST(PackedRealFFT, RefusesLengthsThatAreNotPowersOfTwo) {
    for (int n : {-8, 0, 1, 3, 6, 100, 1000}) {
        EXPECT_FALSE(PackedRealFFT(n).isValid()) << n;
    }
}

TEST(PackedRealFFT, PureToneLandsInItsBinWithTwiceTheDftScale) {
    // A cosine of amplitude 1 at bin 16 of a 512-point transform: the DFT gives
    // N/2 = 256 there, the packed scale 512.
    std::vector<float> x(512);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::cos(2 * M_PI * 16 * i / 512));
    PackedRealFFT fft(512);
    std::vector<float> mags(257);
    fft.magnitudes(x, mags);
    EXPECT_NEAR(mags[16], 512.0, 1e-2);
    EXPECT_NEAR(mags[15], 0.0, 1e-2);
    // A cosine at bin 16 has neither DC nor Nyquist content, so the folded entry 0 is near zero.
    EXPECT_NEAR(mags[0], 0.0, 1e-2);
}

}  // namespace
