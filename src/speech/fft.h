#pragma once

#include <complex>
#include <span>
#include <vector>

struct kiss_fftr_state;

namespace pralo {

// Forward real FFT of a power-of-two length, in single precision, with the
// output scale and packing the voice features are tuned for: every value is
// twice the plain discrete Fourier transform, Y[k] = 2 * sum x[n] e^(-2 pi i k n / N),
// and the two real-valued terms Y[0] and Y[N/2] share packed entry 0 (as its real
// and imaginary part). Entries 1 .. N/2 - 1 hold Y[1] .. Y[N/2 - 1].
//
// One object owns its plan and scratch space; use one per thread.
class PackedRealFFT {
public:
    explicit PackedRealFFT(int length);
    ~PackedRealFFT();
    PackedRealFFT(const PackedRealFFT&) = delete;
    PackedRealFFT& operator=(const PackedRealFFT&) = delete;

    // False when the length is not a power of two (>= 2) or the plan could not
    // be made; the transforms then must not be called.
    bool isValid() const { return cfg_ != nullptr; }
    int length() const { return n_; }

    // `input` holds length() samples; `packed` receives length() / 2 entries.
    void forward(std::span<const float> input, std::span<std::complex<float>> packed);

    // Spectra of length() / 2 + 1 entries: entry 0 is the modulus (or its square)
    // of the packed entry 0, sqrt(Y[0]^2 + Y[N/2]^2); entries 1 .. N/2 - 1 are
    // |Y[k]| (or |Y[k]|^2); the last entry is always zero.
    void magnitudes(std::span<const float> input, std::span<float> out);
    void power(std::span<const float> input, std::span<float> out);

private:
    void transform(std::span<const float> input);

    int n_ = 0;
    kiss_fftr_state* cfg_ = nullptr;
    std::vector<std::complex<float>> bins_;  // plain DFT, N/2 + 1 entries
};

// The full Hamming window of `n` points (n, not n - 1, in the denominator), as
// the voice features multiply their frames with before the transform.
std::vector<float> hammingWindow(int n);

// Root-mean-square level of a stretch of samples (summed in double precision);
// 0 for no samples.
float rootMeanSquare(std::span<const float> samples);

}  // namespace pralo
