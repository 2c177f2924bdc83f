#pragma once

#include "framework/qma_dsp.h"
#include "product/TarnwickVector.h"

#include <memory>
#include <type_traits>

namespace QMA
{
/** The oversampled section's two linear-phase FIR filters, designed for the factor F that the
    sample rate calls for: a polyphase interpolator turns each input sample into F values, a
    decimator turns the F shaped values back into one. Their delays add up to exactly 32 input
    samples at every F. */
class TarnwickOversampling
{
public:
    TarnwickOversampling();
    ~TarnwickOversampling();

    static constexpr int maxFactor = 4;
    static constexpr int phaseTaps = 33;
    static constexpr int maxDecimationTaps = 32 * maxFactor + 1;
    static constexpr int delaySamples = 32;

    /** Picks the oversampling factor for a host sample rate. */
    static int factorFor(double sampleRate);

    /** Designs both filters for the sample rate and replaces the histories: every input channel
        is interpolated, the first `numDecimated` are decimated. Allocates. */
    void prepare(double sampleRate, int numInterpolated, int numDecimated);

    /** Zeroes both histories and their write positions. */
    void clear();

    /** Writes one input sample of a channel into the interpolator and fills `oversampled` with
        its F values. */
    template <int Factor> void interpolate(int channel, double input, double* oversampled);

    /** Returns the decimated value of the F shaped values of one input sample, then stores them. */
    template <int Factor> double decimate(int channel, const double* shaped);

    /** The same at the factor of the last prepare. */
    void interpolate(int channel, double input, double* oversampled);
    double decimate(int channel, const double* shaped);

    int factor = 1;
    /** Polyphase interpolation filter: row k holds the 33 taps of phase k. */
    double upsampleTaps[maxFactor][phaseTaps]{};
    /** Decimation filter: 32 F + 1 taps used. */
    double downsampleTaps[maxDecimationTaps]{};
    std::unique_ptr<DSP::CircularBuffer> upsampleHistory;
    std::unique_ptr<DSP::CircularBuffer> downsampleHistory;

private:
    void design();

    // The interpolator's taps by age, then phase: one input value meets all phases at once.
    alignas(16) double interpolationTaps[phaseTaps][maxFactor]{};
    // The decimator's taps oldest first, so the dot product runs forward over the history.
    alignas(16) double decimationTaps[maxDecimationTaps]{};
};

template <int Factor>
TARNWICK_INLINE void TarnwickOversampling::interpolate(int channel, double input, double* oversampled)
{
    using namespace TarnwickVector;

    auto& history = *upsampleHistory;
    const int length = history.length;
    int& i = history.writeIndex[channel];
    double* data = history.data[channel];

    data[i] = input;
    data[i + length] = input;

    // Every phase still sums its products from age 0 up, as a direct dot product would; running
    // the phases side by side leaves each sum's order, and so its rounding, unchanged.
    const double* newest = data + i + length; // newest[-j] is age j
    if constexpr (Factor == 1)
    {
        // Without oversampling the filter is a 16-sample delay: its side taps, below 1e-16,
        // would move the result by less than its own rounding.
        oversampled[0] = interpolationTaps[delaySamples / 2][0] * newest[-delaySamples / 2];
    }
    else
    {
        // Three partial sums, so that the additions do not wait on one another.
        using Phases = std::conditional_t<Factor == 4, Quad, Pair>;
        Phases partial[3]{};
#pragma GCC unroll 33
        for (int j = 0; j < phaseTaps; ++j)
        {
            Phases taps;
            load(taps, interpolationTaps[j]);
            partial[j % 3] += taps * (newest[-j] - Phases{}); // broadcast, as in splat()
        }
        const Phases sums = (partial[0] + partial[1]) + partial[2];
        store(oversampled, sums);
    }

    i = i + 1 >= length ? 0 : i + 1;
}

template <int Factor> TARNWICK_INLINE double TarnwickOversampling::decimate(int channel, const double* shaped)
{
    using namespace TarnwickVector;

    auto& history = *downsampleHistory;
    constexpr int length = 32 * Factor + 1;
    int& i = history.writeIndex[channel];
    double* data = history.data[channel];

    // Read before storing this sample's values: the oldest value, in the slot about to be
    // overwritten, meets the last tap. This order makes the interpolator and decimator delays
    // add up to exactly 32 input samples.
    const double* oldest = data + i + 1; // oldest[length - 1] is the newest value
    double sum = 0.0;
    if constexpr (Factor == 1)
    {
        // The same bare delay as the interpolator's.
        sum = downsampleTaps[delaySamples / 2] * oldest[length - 1 - delaySamples / 2];
    }
    else
    {
        // Four partial sums, so that the additions do not wait on one another.
        Quad partial[4]{};
#pragma GCC unroll 8
        for (int m = 0; m < length - 1; m += 16)
            for (int r = 0; r < 4; ++r)
            {
                Quad taps, values;
                load(taps, decimationTaps + m + 4 * r);
                load(values, oldest + m + 4 * r);
                partial[r] += taps * values;
            }
        const Quad sums = (partial[0] + partial[1]) + (partial[2] + partial[3]);
        sum = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + decimationTaps[length - 1] * oldest[length - 1];
    }

    for (int k = 0; k < Factor; ++k)
    {
        data[i] = shaped[k];
        data[i + length] = shaped[k];
        i = i + 1 >= length ? 0 : i + 1;
    }

    return sum;
}
} // namespace QMA
