#include "product/TarnwickDsp.h"
#include "product/TarnwickParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace QMA
{
namespace
{
constexpr double pi = 3.141592653589793;

// Construction values: exactly what the parameter defaults map to.
constexpr double defaultTargets[TarnwickDsp::numControls] = {
    1.0,                // Power on
    1.0,                // Limit on
    0.0,                // Gain 0 dB
    0.9092723643621847, // Ratio at 0
    1.0249107415314254, // Output at 0.611
    1.0,                // Link on
};

constexpr double shaperInputScale = 0.15384615384615385; // 1/6.5: full-scale cosine of the design

static_assert(std::atomic<double>::is_always_lock_free, "the meters must not lock");

double taper(double t)
{
    const int i = static_cast<int>(t);
    const double f = t - i;
    return TarnwickDsp::AUDIOTAPER[i]
           + (TarnwickDsp::AUDIOTAPER[std::min(i, 9) + 1] - TarnwickDsp::AUDIOTAPER[i]) * f;
}

// Four doubles side by side, through the compilers' vector extension rather than any one
// instruction set's intrinsics: one AVX register where the processor has it, two SSE2 or NEON
// registers otherwise.
typedef double Quad __attribute__((vector_size(32)));
typedef double Pair __attribute__((vector_size(16)));

#define TARNWICK_INLINE inline __attribute__((always_inline))

// Wider vectors are picked at run time on x86, so that the binary still runs on any x86-64.
#if defined(__x86_64__) || defined(__i386__)
#define TARNWICK_DISPATCH 1
#else
#define TARNWICK_DISPATCH 0
#endif

// By reference: a 32-byte vector passed by value would change the calling convention with AVX.
template <typename Vector>
TARNWICK_INLINE void load(Vector& v, const double* p)
{
    std::memcpy(&v, p, sizeof v);
}

template <typename Vector>
TARNWICK_INLINE void store(double* p, const Vector& v)
{
    std::memcpy(p, &v, sizeof v);
}

// exp(-37) is below 2^-53, so 1 + e^D rounds to exactly 1: the junction carries no current.
constexpr double cutOffDrive = -37.0;
// A gain drop below this, in nepers, is e^-x = 1 - x + x^2/2 within 2e-19 relative.
constexpr double smallDrop = 1e-6;
// Below this, with t = e^D < 3.4e-4, four terms of the series of ln(1 + t) leave out less than
// t^5 / 5 < 1e-18: far inside the rounding of 1 + t itself.
constexpr double weakDrive = -8.0;

template <typename Value> constexpr int lanesOf = sizeof(Value) / sizeof(double);

TARNWICK_INLINE double lane_(double v, int)
{
    return v;
}

TARNWICK_INLINE double lane_(const Pair& v, int lane)
{
    return v[lane];
}

TARNWICK_INLINE void setLane(double& v, int, double x)
{
    v = x;
}

TARNWICK_INLINE void setLane(Pair& v, int lane, double x)
{
    v[lane] = x;
}

// std::max's rule, (a < b) ? b : a, lane by lane.
TARNWICK_INLINE double maxOf(double a, double b)
{
    return a < b ? b : a;
}

TARNWICK_INLINE Pair maxOf(const Pair& a, const Pair& b)
{
    return a < b ? b : a;
}

// x - 0 is x for every x, -0 included, so this folds to a plain broadcast.
template <typename Value>
TARNWICK_INLINE Value splat(double x)
{
    return x - Value {};
}

TARNWICK_INLINE double exponential(double x)
{
    return std::exp(x);
}

TARNWICK_INLINE Pair exponential(const Pair& x)
{
    // Linked channels mostly share one control value, to the bit: one call then serves both.
    if (DSP::exactlyEqual(x[0], x[1]))
    {
        const double e = std::exp(x[0]);
        return Pair { e, e };
    }
    return Pair { std::exp(x[0]), std::exp(x[1]) };
}

/** What the chain needs of the engine, copied once per block. */
struct Chain
{
    double envelopeToDrive, driveOffset, inputToDrive, rectifierGain;
    double reservoirCoupling, releaseCoeff, envelopeCoupling, chargePerLog, nepersPerEnvelope;
    double shaperLow, shaperHigh;
    double shaper[6];
};

/** The smoothed controls of one frame. */
struct Frame
{
    double drivePerEnvelope, gainNepers, limit, outputGain;
};

/** One oversampled step of the detector and the envelope network. The detector senses the gain
    element's output of the previous step: feedback. */
template <typename Value>
TARNWICK_INLINE void detect(const Chain& chain, const Frame& frame, const Value& in, const Value& gain, Value& envelope,
                            Value& reservoir, const Value& leak, Value& charge)
{
    const Value e = envelope;
    const Value q = reservoir;
    const Value sensed = chain.inputToDrive * (chain.rectifierGain * maxOf(in, splat<Value>(0.0)) + in);
    const Value drive = (frame.drivePerEnvelope * e + chain.driveOffset) + gain * sensed;

    // The junction's charge per step, attack coefficient times current, from ln(1 + e^D):
    // skipping what cannot change the result, as far below the knee the sum rounds to 1 and a
    // little closer the series converges within four terms.
    Value t = splat<Value>(0.0);
    for (int lane = 0; lane < lanesOf<Value>; ++lane)
        if (!(lane_(drive, lane) < cutOffDrive))
            setLane(t, lane, std::exp(lane_(drive, lane)));

    const double k = chain.chargePerLog;
    charge = (k * t) * ((1.0 - 0.5 * t) + (t * t) * (1.0 / 3.0 - 0.25 * t));
    for (int lane = 0; lane < lanesOf<Value>; ++lane)
        if (!(lane_(drive, lane) < weakDrive))
            setLane(charge, lane, k * std::log(lane_(t, lane) + 1.0));

    // Only the reservoir discharges; the two nodes share charge over 68 ms, which makes the
    // release depend on how long the overload lasted.
    const Value shared = e - q;
    const Value floor = splat<Value>(-15.0);
    reservoir = maxOf(chain.reservoirCoupling * shared - chain.releaseCoeff * q + q, floor);
    envelope = maxOf(leak - charge, floor);
}

/** Each channel's value moved toward the mean of all by the Link amount. Written as a
    difference so that equal channels, and a mono engine, come out bit for bit alike; fully
    linked, a pair then meets at the same value, so one exponential serves both. */
template <int Channels, typename Value>
TARNWICK_INLINE void linkAcross(Value* values, int n, double link, double share)
{
    if constexpr (Channels == 2)
    {
        const Pair swapped = { values[0][1], values[0][0] };
        values[0] += (swapped - values[0]) * (link * share);
    }
    else if constexpr (Channels != 1)
    {
        double mean = 0.0;
        for (int c = 0; c < n; ++c)
            mean += values[c] * share;
        for (int c = 0; c < n; ++c)
            values[c] += (mean - values[c]) * link;
    }
}

/** Gain, Limit crossfade, Output and the waveshaper, at the shaper's clamped input. */
template <typename Value>
TARNWICK_INLINE Value shape(const Chain& chain, const Frame& frame, const Value& in, const Value& g)
{
    const Value z = ((g * in - in) * frame.limit + in) * frame.outputGain;
    const Value high = splat<Value>(chain.shaperHigh);
    const Value clamped = high < z ? high : maxOf(splat<Value>(chain.shaperLow), z);

    const double* p = chain.shaper;
    const Value z2 = clamped * clamped;
    const Value z3 = z2 * clamped;
    const Value z4 = z3 * clamped;
    const Value z5 = z4 * clamped;
    return p[0] + p[1] * clamped + p[2] * z2 + p[3] * z3 + p[4] * z4 + p[5] * z5;
}

// A single NaN or infinity would otherwise stay in the envelope network for good.
TARNWICK_INLINE double sanitise(double x)
{
    return std::isfinite(x) ? x : 0.0;
}

DSP::CircularBuffer* replaceBuffer(std::unique_ptr<DSP::CircularBuffer>& buffer, int numChannels, int length)
{
    auto* fresh = buffer->realloc(numChannels, length);
    buffer.release(); // now owned by fresh as its previous
    buffer.reset(fresh);
    return fresh;
}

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
        const double tau =
            std::abs(x) <= 1.0 ? std::cos(order * std::acos(x)) : std::cosh(order * std::acosh(x));
        sum += tau;
        cosineSum += tau * std::cos(2.0 * pi * i * (t - centre) / length);
    }

    return (1.0 + twoOverRatio * cosineSum) / (1.0 + twoOverRatio * sum);
}
} // namespace

const double TarnwickDsp::AUDIOTAPER[11] = { 0.0,   0.011, 0.035, 0.068, 0.101, 0.143,
                                             0.258, 0.479, 0.703, 0.909, 1.0 };

TarnwickDsp::TarnwickDsp(BaseProcessor& owner)
    : BaseDsp(owner)
    , upsampleHistory(std::make_unique<DSP::CircularBuffer>())
    , downsampleHistory(std::make_unique<DSP::CircularBuffer>())
    , dryDelay(std::make_unique<DSP::CircularBuffer>())
{
    latency = delaySamples;
#if TARNWICK_DISPATCH
    __builtin_cpu_init();
    wideVectors = __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
#endif
    std::copy(std::begin(defaultTargets), std::end(defaultTargets), targets);
    std::copy(std::begin(defaultTargets), std::end(defaultTargets), smoothed);
}

TarnwickDsp::~TarnwickDsp() = default;

int TarnwickDsp::oversamplingFor(double rate)
{
    if (rate < 50000.0)
        return 4;
    if (rate < 100000.0)
        return 2;
    return 1;
}

void TarnwickDsp::prepareToPlay(double newSampleRate, int maximumBlockSize, int newNumInputChannels,
                                int newNumOutputChannels)
{
    const bool changed = !configured || !DSP::exactlyEqual(newSampleRate, sampleRate) || maximumBlockSize != blockSize
                         || newNumInputChannels != numInputChannels
                         || newNumOutputChannels != numOutputChannels;

    if (changed)
    {
        configured = true;
        sampleRate = newSampleRate;
        blockSize = maximumBlockSize;
        numInputChannels = newNumInputChannels;
        numOutputChannels = newNumOutputChannels;
        smoothingCoeff = 1.0 - std::exp(-1.0 / (0.05 * sampleRate));
        numSmoothed = numControls;

        oversampling = oversamplingFor(sampleRate);
        designFilters();

        numInterpolated = std::clamp(numInputChannels, 0, maxChannels);
        numProcessed = std::clamp(std::min(numInputChannels, numOutputChannels), 0, maxChannels);
        replaceBuffer(upsampleHistory, numInterpolated, phaseTaps);
        replaceBuffer(downsampleHistory, numProcessed, 32 * oversampling + 1);
        replaceBuffer(dryDelay, numProcessed, delaySamples);

        // Harmonic weights of the saturation: 2nd to 5th harmonics 85.2, 35.5, 87.5 and
        // 92.6 dB below the fundamental.
        static const double HARMONICS[6] = { 0.0,
                                             6.165950018614822,
                                             0.00033884415613920203,
                                             -0.10351421666793438,
                                             0.00026001595631652694,
                                             -0.0001445439770745928 };
        static const int order = 5;
        DSP::chebyWaveshaper(order, shaperCoeffs, HARMONICS, shaperInputScale);
        DSP::chebyLimits(order, shaperCoeffs, &shaperLow, &shaperHigh);

        // High-pass at the corner of a 0.1551 s time constant.
        const double cornerHz = std::min(1.026144056040589, 0.995 * sampleRate * 0.5);
        const double omega = 2.0 * pi * cornerHz / sampleRate;
        const double s = std::sin(omega);
        const double k = std::cos(omega);
        const double a0 = s + 1.0 + k;
        dcB0 = (k + 1.0) / a0;
        dcB1 = (-1.0 - k) / a0;
        dcA1 = (s - 1.0 - k) / a0;

        resetControls();
    }

    std::copy(std::begin(targets), std::end(targets), smoothed);

    upsampleHistory->clear();
    downsampleHistory->clear();
    dryDelay->clear();

    std::fill(std::begin(dcState), std::end(dcState), 0.0);
    std::fill(std::begin(reservoir), std::end(reservoir), 0.0);
    std::fill(std::begin(envelope), std::end(envelope), 0.0);
    std::fill(vcaGain, vcaGain + numProcessed, 1.0);

    publishMeters();
}

void TarnwickDsp::releaseResources() {}

void TarnwickDsp::resetControls()
{
    powerOn.store(true, std::memory_order_relaxed);
    std::copy(std::begin(defaultTargets), std::end(defaultTargets), targets);
    attackValue = 0.5f;
    releaseValue = 0.5f;
    updateEnvelopeCoeffs();
}

void TarnwickDsp::designFilters()
{
    const int factor = oversampling;
    const int order = 32 * factor;
    const int centre = order / 2;
    const double cutoff = factor > 1 ? 2.9845130209103035 / factor : pi; // 0.95 of the base Nyquist

    const double interpolationGain = factor * cutoff / pi;
    const double decimationGain = cutoff / pi;

    double interpolation[32 * maxOversampling + 1];
    for (int t = 0; t <= order; ++t)
    {
        const double a = cutoff * (t - centre);
        const double sinc = std::abs(a) <= 2.220446049250313e-16 ? 1.0 : std::sin(a) / a;
        const double window = chebyshevWindow(order, t);
        interpolation[t] = interpolationGain * sinc * window;
        downsampleTaps[t] = decimationGain * sinc * window;
    }
    std::fill(downsampleTaps + order + 1, std::end(downsampleTaps), 0.0);

    // Polyphase split: phase k takes every F-th tap from k; taps past the order are 0.
    for (int k = 0; k < maxOversampling; ++k)
        for (int j = 0; j < phaseTaps; ++j)
        {
            const int t = j * factor + k;
            upsampleTaps[k][j] = (k < factor && t <= order) ? interpolation[t] : 0.0;
            interpolationTaps[j][k] = upsampleTaps[k][j];
        }

    std::fill(std::begin(decimationTaps), std::end(decimationTaps), 0.0);
    for (int t = 0; t <= order; ++t)
        decimationTaps[order - t] = downsampleTaps[t];
}

void TarnwickDsp::updateEnvelopeCoeffs()
{
    const double fsOver = oversampling * sampleRate;
    const double a = attackValue;
    const double r = releaseValue;

    const double attackPosition = a > 1.0 ? 10.0 : 10.0 * std::max(0.0, a);
    const double attackTime = (10000.0 * taper(attackPosition) + 100.0) * 1e-6;
    const double releaseTime = (1000000.0 * r + 100000.0) * 1e-6; // linear pot, no taper

    releaseCoeff = 1.0 - std::exp(-1.0 / (releaseTime * fsOver));
    reservoirCoupling = 1.0 - std::exp(-1.0 / (0.068 * fsOver));
    envelopeCoupling = reservoirCoupling;
    attackCoeff = 1.0 - std::exp(-1.0 / (attackTime * fsOver));
}

void TarnwickDsp::parameterChanged(int index, float value)
{
    const double v = value;

    switch (index)
    {
        case TarnwickParameter::power:
            powerOn.store(v > 0.5, std::memory_order_relaxed);
            targets[powerControl] = v > 0.5 ? 1.0 : 0.0;
            break;
        case TarnwickParameter::limit:
            targets[limitControl] = v > 0.5 ? 1.0 : 0.0;
            break;
        case TarnwickParameter::link:
            targets[linkControl] = v > 0.5 ? 1.0 : 0.0;
            break;
        case TarnwickParameter::gain:
            // Pot voltage into the gain element's control port: 1.0 here is 38.8 nepers.
            targets[gainControl] = (14.0 * v - 7.0) * 2000.0 * 33.0 / 4945200.0;
            break;
        case TarnwickParameter::ratio:
        {
            // Divider from the reversed audio-taper pot and a 22 ohm foot resistor.
            const double t = std::min(10.0, std::max(0.0, 10.0 * (1.0 - v)));
            targets[ratioControl] = (10000.0 * taper(t) + 22.0) / 11022.0;
            break;
        }
        case TarnwickParameter::attack:
            attackValue = value;
            updateEnvelopeCoeffs();
            break;
        case TarnwickParameter::release:
            releaseValue = value;
            updateEnvelopeCoeffs();
            break;
        case TarnwickParameter::output:
        {
            // Audio-taper pot loading a 3.3 k divider into a non-inverting output stage.
            const double t = v > 1.0 ? 10.0 : 10.0 * std::max(0.0, v);
            const double r = 10000.0 * taper(t);
            targets[outputControl] = (r / (3300.0 + r)) * (10000.0 / ((10000.0 - r) + 1000.0) + 1.0);
            break;
        }
        default:
            break;
    }
}

TARNWICK_INLINE double TarnwickDsp::pushDry(int channel, double input)
{
    auto& line = *dryDelay;
    const int length = line.length;
    int& i = line.writeIndex[channel];
    double* data = line.data[channel];

    const double delayed = data[i + length];
    data[i] = input;
    data[i + length] = input;
    i = i + 1 >= length ? 0 : i + 1;
    return delayed;
}

void TarnwickDsp::interpolate(int channel, double input, double* oversampled)
{
    switch (oversampling)
    {
        case 4:
            interpolateFixed<4>(channel, input, oversampled);
            break;
        case 2:
            interpolateFixed<2>(channel, input, oversampled);
            break;
        default:
            interpolateFixed<1>(channel, input, oversampled);
            break;
    }
}

double TarnwickDsp::decimate(int channel, const double* oversampled)
{
    switch (oversampling)
    {
        case 4:
            return decimateFixed<4>(channel, oversampled);
        case 2:
            return decimateFixed<2>(channel, oversampled);
        default:
            return decimateFixed<1>(channel, oversampled);
    }
}

template <int Factor>
TARNWICK_INLINE void TarnwickDsp::interpolateFixed(int channel, double input, double* oversampled)
{
    auto& history = *upsampleHistory;
    const int length = history.length;
    int& i = history.writeIndex[channel];
    double* data = history.data[channel];

    const double scaled = levelFactor * input;
    data[i] = scaled;
    data[i + length] = scaled;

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
        Phases partial[3] {};
#pragma GCC unroll 33
        for (int j = 0; j < phaseTaps; ++j)
        {
            Phases taps;
            load(taps, interpolationTaps[j]);
            partial[j % 3] += taps * (newest[-j] - Phases {}); // broadcast, as in splat()
        }
        const Phases sums = (partial[0] + partial[1]) + partial[2];
        store(oversampled, sums);
    }

    i = i + 1 >= length ? 0 : i + 1;
}

template <int Factor>
TARNWICK_INLINE double TarnwickDsp::decimateFixed(int channel, const double* oversampled)
{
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
        Quad partial[4] {};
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
        data[i] = oversampled[k];
        data[i + length] = oversampled[k];
        i = i + 1 >= length ? 0 : i + 1;
    }

    return sum;
}

template <int Channels, int Factor, typename Sample>
TARNWICK_INLINE void TarnwickDsp::processFrames(int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
    const int n = Channels > 0 ? Channels : numProcessed;
    constexpr int slots = Channels > 0 ? Channels : maxChannels;

    // The detector folded into one line: with the gain positive, the rectified sensed signal is
    // the gain times the rectified input, so the drive is a + g b with a from the envelope and
    // b from the input, and only g waits for the previous step.
    Chain chain;
    chain.envelopeToDrive = junctionSlope * (1.0 + 2.0 * sumGain + biasGain);
    chain.driveOffset = -junctionSlope * (biasGain * biasVoltage + junctionVoltage);
    chain.inputToDrive = -junctionSlope * sumGain;
    chain.rectifierGain = rectifierGain;
    chain.reservoirCoupling = reservoirCoupling;
    chain.releaseCoeff = releaseCoeff;
    chain.envelopeCoupling = envelopeCoupling;
    chain.chargePerLog = attackCoeff * junctionCurrent;
    chain.nepersPerEnvelope = vcaSensitivity * envelopeScale;
    chain.shaperLow = shaperLow;
    chain.shaperHigh = shaperHigh;
    std::copy(std::begin(shaperCoeffs), std::end(shaperCoeffs), chain.shaper);
    const double share = 1.0 / n;

    // A stereo pair runs as one value of two lanes; any other count channel by channel.
    using Value = std::conditional_t<Channels == 2, Pair, double>;
    constexpr int numValues = Channels == 2 ? 1 : slots;
    const int used = Channels == 2 ? 1 : n;

    Value envelopeNode[numValues], reservoirNode[numValues], gainNow[numValues];
    for (int v = 0; v < used; ++v)
        for (int lane = 0; lane < lanesOf<Value>; ++lane)
        {
            setLane(envelopeNode[v], lane, envelope[v + lane]);
            setLane(reservoirNode[v], lane, reservoir[v + lane]);
            setLane(gainNow[v], lane, vcaGain[v + lane]);
        }

    // Each frame's chain waits on its exponentials step after step. The filters of the frames
    // on either side do not depend on it, so they are slotted between its steps, where the
    // processor runs them in that time; in frame order they would come too late to overlap.
    // One channel's filter at a time, spread evenly over the steps: a whole frame's filters
    // at once would crowd the chain out of the processor's queue.
    double oversampled[3][maxChannels][maxOversampling]; // frames s - 1, s and s + 1, in turn
    double dry[2][slots];
    double power[2];
    double input[maxChannels];

    // Step of the frame at which channel c's decimator (job 0) or interpolator (job 1) runs.
    const int spread = 2 * std::max(n, 1);
    const auto slotOf = [&](int c, int job) { return std::min((2 * c + job) * Factor / spread, Factor - 1); };

    // In place: every channel of a sample is read before any output of it is written.
    const auto read = [&](int s) __attribute__((always_inline))
    {
        for (int c = 0; c < numInterpolated; ++c)
            input[c] = sanitise(static_cast<double>(inputs[c][s]));
    };

    const auto finish = [&](int s, int c) __attribute__((always_inline))
    {
        const double d = decimateFixed<Factor>(c, oversampled[s % 3][c]) / levelFactor;
        const double out = dcB0 * d + dcState[c];
        dcState[c] = d * dcB1 - dcA1 * out;
        outputs[c][s] = static_cast<Sample>((out - dry[s % 2][c]) * power[s % 2] + dry[s % 2][c]);
    };

    // The filters due at step k of frame s: the previous frame's decimators, the next one's
    // interpolators.
    const auto filtersAt = [&](int s, int k) __attribute__((always_inline))
    {
        if (s + 1 < numSamples && k == slotOf(0, 1))
            read(s + 1);
        for (int c = 0; c < numInterpolated; ++c)
        {
            if (c < n && s > 0 && k == slotOf(c, 0))
                finish(s - 1, c);
            if (s + 1 < numSamples && k == slotOf(c, 1))
                interpolateFixed<Factor>(c, input[c], oversampled[(s + 1) % 3][c]);
        }
    };

    read(0);
    for (int c = 0; c < numInterpolated; ++c)
        interpolateFixed<Factor>(c, input[c], oversampled[0][c]);

    for (int s = 0; s < numSamples; ++s)
    {
        for (int k = 0; k < numControls; ++k)
            smoothed[k] += (targets[k] - smoothed[k]) * smoothingCoeff;

        Frame frame;
        frame.drivePerEnvelope = chain.envelopeToDrive * smoothed[ratioControl];
        frame.gainNepers = vcaSensitivity * smoothed[gainControl];
        frame.limit = smoothed[limitControl];
        frame.outputGain = smoothed[outputControl];
        power[s % 2] = smoothed[powerControl];
        const double link = smoothed[linkControl];

        for (int c = 0; c < n; ++c)
            dry[s % 2][c] = pushDry(c, input[c]);

        auto& x = oversampled[s % 3];
#pragma GCC unroll 4
        for (int k = 0; k < Factor; ++k)
        {
            // The control value is linear in the envelope, so it splits into what the network's
            // own leak sets, known at the start of the step, and the drop from the junction's
            // charge, known only after the detector's exponential. Below the knee the drop is
            // tiny and its exponential a short series, so the gain's own exponential runs
            // alongside the detector's instead of after it. At the floor the split does not hold.
            Value in[numValues], leak[numValues], charge[numValues];
            Value nepers[numValues], settled[numValues], settledGain[numValues];
            for (int v = 0; v < used; ++v)
            {
                leak[v] = envelopeNode[v] - (envelopeNode[v] - reservoirNode[v]) * chain.envelopeCoupling;
                settled[v] = chain.nepersPerEnvelope * leak[v] + frame.gainNepers;
            }
            linkAcross<Channels>(settled, n, link, share);
            for (int v = 0; v < used; ++v)
                settledGain[v] = exponential(settled[v]);

            bool floored = false;
            for (int v = 0; v < used; ++v)
            {
                for (int lane = 0; lane < lanesOf<Value>; ++lane)
                    setLane(in[v], lane, x[v + lane][k]);
                detect(chain, frame, in[v], gainNow[v], envelopeNode[v], reservoirNode[v], leak[v], charge[v]);
                nepers[v] = chain.nepersPerEnvelope * envelopeNode[v] + frame.gainNepers;
                for (int lane = 0; lane < lanesOf<Value>; ++lane)
                    floored |= !DSP::exactlyEqual(lane_(envelopeNode[v], lane), lane_(leak[v], lane) - lane_(charge[v], lane));
            }
            linkAcross<Channels>(nepers, n, link, share);
            linkAcross<Channels>(charge, n, link, share);

            for (int v = 0; v < used; ++v)
            {
                const Value drop = chain.nepersPerEnvelope * charge[v];
                gainNow[v] = settledGain[v] * ((1.0 - drop) + 0.5 * drop * drop);
                bool exact[lanesOf<Value>];
                bool anyExact = false;
                for (int lane = 0; lane < lanesOf<Value>; ++lane)
                    anyExact |= exact[lane] = floored || !(lane_(drop, lane) < smallDrop);
                if (anyExact)
                {
                    const Value full = exponential(nepers[v]);
                    for (int lane = 0; lane < lanesOf<Value>; ++lane)
                        if (exact[lane])
                            setLane(gainNow[v], lane, lane_(full, lane));
                }
                const Value shaped = shape(chain, frame, in[v], gainNow[v]);
                for (int lane = 0; lane < lanesOf<Value>; ++lane)
                    x[v + lane][k] = lane_(shaped, lane);
            }

            filtersAt(s, k);
        }
    }

    for (int c = 0; c < n; ++c)
        finish(numSamples - 1, c);

    for (int v = 0; v < used; ++v)
        for (int lane = 0; lane < lanesOf<Value>; ++lane)
        {
            envelope[v + lane] = lane_(envelopeNode[v], lane);
            reservoir[v + lane] = lane_(reservoirNode[v], lane);
            vcaGain[v + lane] = lane_(gainNow[v], lane);
        }
}

/** The frame loop compiled twice: for the baseline instruction set, and for AVX with fused
    multiply-add, which shortens the envelope recursion as well as the filters. The two differ
    in the last bits only. */
struct TarnwickKernels
{
    template <int Channels, int Factor, typename Sample>
    static void baseline(TarnwickDsp& dsp, int numSamples, const Sample* const* inputs, Sample* const* outputs)
    {
        dsp.processFrames<Channels, Factor>(numSamples, inputs, outputs);
    }

#if TARNWICK_DISPATCH
    template <int Channels, int Factor, typename Sample>
    __attribute__((target("avx,fma"))) static void wide(TarnwickDsp& dsp, int numSamples, const Sample* const* inputs,
                                                        Sample* const* outputs)
    {
        dsp.processFrames<Channels, Factor>(numSamples, inputs, outputs);
    }
#endif
};

namespace
{
template <int Channels, int Factor, typename Sample>
void run(TarnwickDsp& dsp, bool wide, int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
#if TARNWICK_DISPATCH
    if (wide)
    {
        TarnwickKernels::wide<Channels, Factor>(dsp, numSamples, inputs, outputs);
        return;
    }
#endif
    (void) wide;
    TarnwickKernels::baseline<Channels, Factor>(dsp, numSamples, inputs, outputs);
}
} // namespace

template <typename Sample>
void TarnwickDsp::process(int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
    if (numSamples <= 0 || !configured)
        return;

    const int channels = numProcessed == 1 || numProcessed == 2 ? numProcessed : 0;
    switch (channels * 10 + oversampling)
    {
        case 14:
            run<1, 4>(*this, wideVectors, numSamples, inputs, outputs);
            break;
        case 12:
            run<1, 2>(*this, wideVectors, numSamples, inputs, outputs);
            break;
        case 11:
            run<1, 1>(*this, wideVectors, numSamples, inputs, outputs);
            break;
        case 24:
            run<2, 4>(*this, wideVectors, numSamples, inputs, outputs);
            break;
        case 22:
            run<2, 2>(*this, wideVectors, numSamples, inputs, outputs);
            break;
        case 21:
            run<2, 1>(*this, wideVectors, numSamples, inputs, outputs);
            break;
        case 4:
            run<0, 4>(*this, wideVectors, numSamples, inputs, outputs);
            break;
        case 2:
            run<0, 2>(*this, wideVectors, numSamples, inputs, outputs);
            break;
        default:
            run<0, 1>(*this, wideVectors, numSamples, inputs, outputs);
            break;
    }

    publishMeters();
}

template <typename Sample>
void TarnwickDsp::processBypassed(int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
    if (numSamples <= 0 || !configured)
        return;

    const int channels = std::min(numOutputChannels, dryDelay->numChannels);
    for (int s = 0; s < numSamples; ++s)
        for (int c = 0; c < channels; ++c)
            outputs[c][s] = static_cast<Sample>(pushDry(c, sanitise(static_cast<double>(inputs[c][s]))));
}

void TarnwickDsp::processFloat(int numSamples, const float* const* inputs, float* const* outputs)
{
    process(numSamples, inputs, outputs);
}

void TarnwickDsp::processDouble(int numSamples, const double* const* inputs, double* const* outputs)
{
    process(numSamples, inputs, outputs);
}

void TarnwickDsp::processBypassedFloat(int numSamples, const float* const* inputs, float* const* outputs)
{
    processBypassed(numSamples, inputs, outputs);
}

void TarnwickDsp::processBypassedDouble(int numSamples, const double* const* inputs, double* const* outputs)
{
    processBypassed(numSamples, inputs, outputs);
}

void TarnwickDsp::publishMeters()
{
    const double e = numProcessed >= 2 ? std::min(envelope[0], envelope[1]) : envelope[0];
    meterEnvelope.store(e, std::memory_order_relaxed);
}

double TarnwickDsp::getMeterValue(int index)
{
    if (!powerOn.load(std::memory_order_relaxed))
        return 1.0;

    const double e = meterEnvelope.load(std::memory_order_relaxed);
    double value = 0.0;

    if (index == 0)
    {
        // Four lamps at 17.71, 8.86, 5.90 and 2.95 dB of gain reduction.
        if (e <= -3.2812)
            value = 0.0;
        else if (e < -1.6406)
            value = (e + 3.2812) * 0.20317769921573406;
        else if (e < -1.0938)
            value = (e + 1.6406) * 0.60960741282614 + 1.0 / 3.0;
        else if (e < -0.5469)
            value = (e + 1.0938) * 0.6094959468519533 + 2.0 / 3.0;
        else
            value = 1.0;
    }
    else if (index == 1)
    {
        value = std::exp(e * (vcaSensitivity * envelopeScale));
    }

    return static_cast<double>(static_cast<float>(value));
}

double TarnwickDsp::getHostMeterValue(int index)
{
    return index == 0 ? 1.0 - getMeterValue(0) : 0.0;
}
} // namespace QMA
