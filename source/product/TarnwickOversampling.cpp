/*
 * Designs the two oversampling filters for the factor that the sample rate picks, and sends each
 * call to the kernel built for that factor. prepare sets the factor, then design fills the
 * windowed-sinc taps in the layouts the kernels read, then the histories are resized to match.
 * prepare must therefore run before interpolate or decimate.
 */
#include "product/TarnwickOversampling.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace QMA
{
namespace
{
constexpr double pi = 3.141592653589793;

// Dolph-Chebyshev window with 72 dB side lobes, normalised to 1 at the centre.
double chebyshevWindow(int order, int t)
{
    constexpr double sideLobeRatio = 3981.0717055349733;
    constexpr double twoOverRatio = 0.0005023772863019159;

    const int length = order + 1;
    const double centre = order / 2;
    const double x0 = std::cosh(std::acosh(sideLobeRatio) / order);

    double sum = 0.0, cosineSum = 0.0;
    for (int i = 1; i <= order / 2; ++i)
    {
        const double x = x0 * std::cos(i * pi / length);
        const double tau = std::abs(x) <= 1.0 ? std::cos(order * std::acos(x)) : std::cosh(order * std::acosh(x));
        sum += tau;
        cosineSum += tau * std::cos(2.0 * pi * i * (t - centre) / length);
    }

    // At t = centre every cosine is 1, so the numerator equals the denominator and the window is
    // exactly 1 there.
    return (1.0 + twoOverRatio * cosineSum) / (1.0 + twoOverRatio * sum);
}
} // namespace

TarnwickOversampling::TarnwickOversampling()
    : upsampleHistory(std::make_unique<DSP::CircularBuffer>()),
      downsampleHistory(std::make_unique<DSP::CircularBuffer>())
{
}

TarnwickOversampling::~TarnwickOversampling() = default;

// For example, 44.1 or 48 kHz runs at 4x, 88.2 or 96 kHz at 2x, and 176.4 kHz and up without
// oversampling.
int TarnwickOversampling::factorFor(double sampleRate)
{
    if (sampleRate < 50000.0)
        return 4;
    if (sampleRate < 100000.0)
        return 2;
    return 1;
}

void TarnwickOversampling::prepare(double sampleRate, int numInterpolated, int numDecimated)
{
    // The factor must be set before design, which sizes the filters from it, and before the
    // decimator history, whose length of 32 F + 1 must equal the length that decimate<F> assumes.
    factor = factorFor(sampleRate);
    design();
    DSP::reallocate(upsampleHistory, numInterpolated, phaseTaps);
    DSP::reallocate(downsampleHistory, numDecimated, 32 * factor + 1);
}

void TarnwickOversampling::clear()
{
    upsampleHistory->clear();
    downsampleHistory->clear();
}

void TarnwickOversampling::design()
{
    const int order = 32 * factor;
    const int centre = order / 2;
    // At F = 4 this gives the interpolator a gain of 0.95 and the decimator 0.2375; the extra
    // factor F makes up for the zeros between input samples. At F = 1 the cutoff is pi, so the
    // sinc nearly vanishes off the centre tap 16.
    const double cutoff = factor > 1 ? 2.9845130209103035 / factor : pi; // 0.95 of the base Nyquist

    const double interpolationGain = factor * cutoff / pi;
    const double decimationGain = cutoff / pi;

    double interpolation[maxDecimationTaps];
    for (int t = 0; t <= order; ++t)
    {
        const double a = cutoff * (t - centre);
        // Only the centre tap has a = 0; the test keeps it from dividing 0 by 0.
        const double sinc = std::abs(a) <= 2.220446049250313e-16 ? 1.0 : std::sin(a) / a;
        const double window = chebyshevWindow(order, t);
        interpolation[t] = interpolationGain * sinc * window;
        downsampleTaps[t] = decimationGain * sinc * window;
    }
    std::fill(downsampleTaps + order + 1, std::end(downsampleTaps), 0.0);

    // Polyphase split: phase k takes every F-th tap from k; taps past the order are 0.
    for (int k = 0; k < maxFactor; ++k)
        for (int j = 0; j < phaseTaps; ++j)
        {
            // At F = 4 the order is 128, so j = 32 reaches tap 128 only in phase 0; phases 1 to 3
            // get a zero last tap.
            const int t = j * factor + k;
            upsampleTaps[k][j] = (k < factor && t <= order) ? interpolation[t] : 0.0;
            interpolationTaps[j][k] = upsampleTaps[k][j];
        }

    // Cleared first, so entries past this order keep no taps from an earlier, larger factor.
    std::fill(std::begin(decimationTaps), std::end(decimationTaps), 0.0);
    for (int t = 0; t <= order; ++t)
        decimationTaps[order - t] = downsampleTaps[t];
}

void TarnwickOversampling::interpolate(int channel, double input, double* oversampled)
{
    switch (factor)
    {
    case 4:
        interpolate<4>(channel, input, oversampled);
        break;
    case 2:
        interpolate<2>(channel, input, oversampled);
        break;
    default:
        interpolate<1>(channel, input, oversampled);
        break;
    }
}

double TarnwickOversampling::decimate(int channel, const double* shaped)
{
    switch (factor)
    {
    case 4:
        return decimate<4>(channel, shaped);
    case 2:
        return decimate<2>(channel, shaped);
    default:
        return decimate<1>(channel, shaped);
    }
}
} // namespace QMA
