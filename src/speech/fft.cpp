/*
 * Computes the doubled, packed real FFT described in the header on top of kiss_fftr, plus a
 * Hamming window and an RMS level. transform fills bins_ with the plain DFT of N/2 + 1 entries.
 * forward, power and magnitudes then double those values and put DC and Nyquist together in entry
 * 0. A length that is not a power of two leaves cfg_ null and bins_ empty, so isValid must be
 * checked before any transform.
 */
#include "speech/fft.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

namespace pralo {

static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));

namespace {
constexpr double kPi = 3.14159265358979323846;

bool isPowerOfTwo(int n) {
    // Clearing the lowest set bit leaves zero only for a single bit: 8 & 7 = 0 passes, while 12 &
    // 11 = 8 fails; n >= 2 rejects 0 and 1.
    return n >= 2 && (n & (n - 1)) == 0;
}
}  // namespace

PackedRealFFT::PackedRealFFT(int length) : n_(length) {
    if (!isPowerOfTwo(length)) return;
    cfg_ = kiss_fftr_alloc(length, 0, nullptr, nullptr);
    // bins_ is sized only when a plan exists; N = 512 gives 257 bins.
    if (cfg_ != nullptr) bins_.resize(static_cast<size_t>(length / 2 + 1));
}

PackedRealFFT::~PackedRealFFT() {
    if (cfg_ != nullptr) kiss_fftr_free(cfg_);
}

void PackedRealFFT::transform(std::span<const float> input) {
    // std::complex<float> is layout-compatible with kiss_fft_cpx (two floats).
    kiss_fftr(cfg_, input.data(), reinterpret_cast<kiss_fft_cpx*>(bins_.data()));
}

void PackedRealFFT::forward(std::span<const float> input, std::span<std::complex<float>> packed) {
    transform(input);
    const size_t half = static_cast<size_t>(n_ / 2);
    // For real input, Y[0] and Y[N/2] have zero imaginary parts, so packing them as one complex
    // entry keeps all the information.
    packed[0] = {2.0f * bins_[0].real(), 2.0f * bins_[half].real()};
    for (size_t k = 1; k < half; ++k) packed[k] = 2.0f * bins_[k];
}

void PackedRealFFT::magnitudes(std::span<const float> input, std::span<float> out) {
    power(input, out);
    for (float& v : out) v = std::sqrt(v);
}

void PackedRealFFT::power(std::span<const float> input, std::span<float> out) {
    transform(input);
    const size_t half = static_cast<size_t>(n_ / 2);
    const float dc = 2.0f * bins_[0].real();
    const float nyquist = 2.0f * bins_[half].real();
    out[0] = dc * dc + nyquist * nyquist;
    for (size_t k = 1; k < half; ++k) {
        const float re = 2.0f * bins_[k].real();
        const float im = 2.0f * bins_[k].imag();
        out[k] = re * re + im * im;
    }
    out[half] = 0.0f;
}

std::vector<float> hammingWindow(int n) {
    std::vector<float> w(static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        // For n = 4 the weights are 0.08, 0.54, 1.0 and 0.54; n <= 0 gives an empty vector.
        w[static_cast<size_t>(i)] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * kPi * i / n));
    }
    return w;
}

float rootMeanSquare(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    // For samples {3, 4} the sum is 25, and sqrt(25 / 2) is about 3.54.
    for (float s : samples) sum += double(s) * double(s);
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

}  // namespace pralo
