#include "product/TarnwickDsp.h"
#include "product/TarnwickCircuit.h"
#include "product/TarnwickParameters.h"
#include "product/TarnwickVector.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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
    return TarnwickDsp::AUDIOTAPER[i] + (TarnwickDsp::AUDIOTAPER[std::min(i, 9) + 1] - TarnwickDsp::AUDIOTAPER[i]) * f;
}

// Wider vectors are picked at run time on x86, so that the binary still runs on any x86-64.
#if defined(__x86_64__) || defined(__i386__)
#define TARNWICK_DISPATCH 1
#else
#define TARNWICK_DISPATCH 0
#endif

// A single NaN or infinity would otherwise stay in the envelope network for good.
TARNWICK_INLINE double sanitise(double x)
{
    return std::isfinite(x) ? x : 0.0;
}

/** The circuit's constants for the step, from the engine's parts. */
TARNWICK_INLINE TarnwickCircuit::Constants circuitConstantsOf(const TarnwickDsp& dsp)
{
    // The detector folded into D = a + g b, as TarnwickCircuit::detect derives it.
    TarnwickCircuit::Constants constants;
    constants.envelopeToDrive = dsp.junctionSlope * (1.0 + 2.0 * dsp.sumGain + dsp.biasGain);
    constants.driveOffset = -dsp.junctionSlope * (dsp.biasGain * dsp.biasVoltage + dsp.junctionVoltage);
    constants.inputToDrive = -dsp.junctionSlope * dsp.sumGain;
    constants.rectifierGain = dsp.rectifierGain;
    constants.reservoirCoupling = dsp.reservoirCoupling;
    constants.releaseCoeff = dsp.releaseCoeff;
    constants.envelopeCoupling = dsp.envelopeCoupling;
    constants.chargePerLog = dsp.attackCoeff * dsp.junctionCurrent;
    constants.nepersPerEnvelope = dsp.vcaSensitivity * dsp.envelopeScale;
    constants.dropPerLog = constants.nepersPerEnvelope * constants.chargePerLog;
    constants.shaperLow = dsp.shaperLow;
    constants.shaperHigh = dsp.shaperHigh;
    std::copy(std::begin(dsp.shaperCoeffs), std::end(dsp.shaperCoeffs), constants.shaper);
    return constants;
}
} // namespace

const double TarnwickDsp::AUDIOTAPER[11] = { 0.0, 0.011, 0.035, 0.068, 0.101, 0.143, 0.258, 0.479, 0.703, 0.909, 1.0 };

TarnwickDsp::TarnwickDsp(BaseProcessor& owner) : TarnwickDsp()
{
    processor = &owner;
}

TarnwickDsp::TarnwickDsp() : dryDelay(std::make_unique<DSP::CircularBuffer>())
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

void TarnwickDsp::prepareToPlay(double newSampleRate, int maximumBlockSize, int newNumInputChannels,
                                int newNumOutputChannels)
{
    const bool changed = !configured || !DSP::exactlyEqual(newSampleRate, sampleRate) ||
                         maximumBlockSize != blockSize || newNumInputChannels != numInputChannels ||
                         newNumOutputChannels != numOutputChannels;

    if (changed)
    {
        configured = true;
        sampleRate = newSampleRate;
        blockSize = maximumBlockSize;
        numInputChannels = newNumInputChannels;
        numOutputChannels = newNumOutputChannels;
        smoothingCoeff = 1.0 - std::exp(-1.0 / (0.05 * sampleRate));
        numSmoothed = numControls;

        numInterpolated = std::clamp(numInputChannels, 0, maxChannels);
        numProcessed = std::clamp(std::min(numInputChannels, numOutputChannels), 0, maxChannels);
        oversampling.prepare(sampleRate, numInterpolated, numProcessed);
        DSP::reallocate(dryDelay, numProcessed, delaySamples);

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

    oversampling.clear();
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

void TarnwickDsp::updateEnvelopeCoeffs()
{
    const double fsOver = oversampling.factor * sampleRate;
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

template <int Channels, int Factor, typename Sample>
TARNWICK_INLINE void TarnwickDsp::processFrames(int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
    const int n = Channels > 0 ? Channels : numProcessed;
    constexpr int slots = Channels > 0 ? Channels : maxChannels;

    const TarnwickCircuit::Constants constants = circuitConstantsOf(*this);
    TarnwickCircuit::Circuit<Channels> circuit(constants, n, envelope, reservoir, vcaGain);

    // Each frame's circuit waits on its exponentials step after step. The filters of the frames on
    // either side do not depend on it, so they are slotted between its steps, where the processor
    // runs them in that time; in frame order they would come too late to overlap. One channel's
    // filter at a time, spread evenly over the steps: a whole frame's filters at once would crowd
    // the circuit out of the processor's queue. Three frames of oversampled values are live, in turn.
    const int spread = 2 * std::max(n, 1);
    // Step of the frame at which channel c's decimator (job 0) or interpolator (job 1) runs.
    const auto slotOf = [&](int c, int job) { return std::min((2 * c + job) * Factor / spread, Factor - 1); };
    double oversampled[3][maxChannels][TarnwickOversampling::maxFactor];
    double dry[2][slots];
    double power[2];
    double input[maxChannels];

    // In place: every channel of a sample is read before any output of it is written.
    const auto read = [&](int s) __attribute__((always_inline))
    {
        for (int c = 0; c < numInterpolated; ++c)
            input[c] = sanitise(static_cast<double>(inputs[c][s]));
    };

    const auto interpolate = [&](int s, int c) __attribute__((always_inline))
    {
        oversampling.interpolate<Factor>(c, levelFactor * input[c], oversampled[s % 3][c]);
    };

    // Decimation, the DC blocker and the Power crossfade with the dry signal.
    const auto finish = [&](int s, int c) __attribute__((always_inline))
    {
        const double d = oversampling.decimate<Factor>(c, oversampled[s % 3][c]) / levelFactor;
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
                interpolate(s + 1, c);
        }
    };

    read(0);
    for (int c = 0; c < numInterpolated; ++c)
        interpolate(0, c);

    for (int s = 0; s < numSamples; ++s)
    {
        for (int k = 0; k < numControls; ++k)
            smoothed[k] += (targets[k] - smoothed[k]) * smoothingCoeff;

        TarnwickCircuit::Controls controls;
        controls.drivePerEnvelope = constants.envelopeToDrive * smoothed[ratioControl];
        controls.gainNepers = vcaSensitivity * smoothed[gainControl];
        controls.limit = smoothed[limitControl];
        controls.outputGain = smoothed[outputControl];
        controls.link = smoothed[linkControl];
        power[s % 2] = smoothed[powerControl];
        circuit.setControls(controls);

        for (int c = 0; c < n; ++c)
            dry[s % 2][c] = pushDry(c, input[c]);

#pragma GCC unroll 4
        for (int k = 0; k < Factor; ++k)
        {
            circuit.step(oversampled[s % 3], k);
            filtersAt(s, k);
        }
    }

    for (int c = 0; c < n; ++c)
        finish(numSamples - 1, c);

    circuit.save(envelope, reservoir, vcaGain);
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
    switch (channels * 10 + oversampling.factor)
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
