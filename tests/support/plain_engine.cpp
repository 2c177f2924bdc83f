/*
 * A per-sample compressor engine: each base-rate sample is delayed on a dry path, upsampled by a
 * polyphase windowed-sinc interpolator, run through a two-node feedback envelope detector, an
 * exponential gain element and a fifth-order polynomial shaper at the oversampled rate, then
 * decimated, DC-blocked and crossfaded against the dry signal by the power control. Parameter
 * changes only set targets and coefficients; the audio path glides its smoothed controls toward
 * those targets once per frame. prepareToPlay must run before processing, since process returns at
 * once until configured; it redesigns filters and reallocates buffers only when the configuration
 * changes, but always clears the signal state. After each block the envelope is published through
 * an atomic that the meter getters read.
 */
#include "support/plain_engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace QMA
{
namespace
{
constexpr double pi = 3.141592653589793;

// Construction values: exactly what the parameter defaults map to.
constexpr double defaultTargets[PlainTarnwickDsp::numControls] = {
    1.0,                // Power on
    1.0,                // Limit on
    0.0,                // Gain 0 dB
    0.9092723643621847, // Ratio at 0
    1.0249107415314254, // Output at 0.611
    1.0,                // Link on
};

constexpr double shaperInputScale = 0.15384615384615385; // 1/6.5: full-scale cosine of the design

static_assert(std::atomic<double>::is_always_lock_free, "the meters must not lock");

// Linear interpolation in the 11-point table, for t in 0 to 10: t = 6.5 gives 0.258 + (0.479 −
// 0.258) × 0.5 = 0.3685, and t = 10 reads entry 10 twice and returns 1.0. Every caller clamps t
// with std::max(0.0, …) first, which also turns a NaN into 0.
double taper(double t)
{
    const int i = static_cast<int>(t);
    const double f = t - i;
    return PlainTarnwickDsp::AUDIOTAPER[i] +
           (PlainTarnwickDsp::AUDIOTAPER[std::min(i, 9) + 1] - PlainTarnwickDsp::AUDIOTAPER[i]) * f;
}

// A single NaN or infinity would otherwise stay in the envelope network for good.
double sanitise(double x)
{
    return std::isfinite(x) ? x : 0.0;
}

// The only place buffers are allocated, reached only from prepareToPlay; release() gives up
// ownership without deleting, so the old buffer is not freed here.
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
    // The side-lobe ratio is 10 to the power 72/20, and the second constant is 2 divided by it.
    constexpr double sideLobeRatio = 3981.0717055349733;
    constexpr double twoOverRatio = 0.0005023772863019159;

    const int length = order + 1;
    // Integer division before the conversion; every order passed in is 32 times the factor and
    // therefore even.
    const double centre = order / 2;
    const double x0 = std::cosh(std::acosh(sideLobeRatio) / order);

    double sum = 0.0, cosineSum = 0.0;
    for (int i = 1; i <= order / 2; ++i)
    {
        const double x = x0 * std::cos(i * pi / length);
        // Evaluates the Chebyshev polynomial of degree order, with cos/acos inside [−1, 1] and
        // cosh/acosh outside it.
        const double tau = std::abs(x) <= 1.0 ? std::cos(order * std::acos(x)) : std::cosh(order * std::acosh(x));
        sum += tau;
        cosineSum += tau * std::cos(2.0 * pi * i * (t - centre) / length);
    }

    // At t = centre every cosine is 1, so cosineSum equals sum and the window is exactly 1 there.
    return (1.0 + twoOverRatio * cosineSum) / (1.0 + twoOverRatio * sum);
}
} // namespace

const double PlainTarnwickDsp::AUDIOTAPER[11] = { 0.0,   0.011, 0.035, 0.068, 0.101, 0.143,
                                                  0.258, 0.479, 0.703, 0.909, 1.0 };

PlainTarnwickDsp::PlainTarnwickDsp(BaseProcessor& owner)
    : BaseDsp(owner), upsampleHistory(std::make_unique<DSP::CircularBuffer>()),
      downsampleHistory(std::make_unique<DSP::CircularBuffer>()), dryDelay(std::make_unique<DSP::CircularBuffer>())
{
    // Latency is fixed at the dry delay length and reported even before the first prepare.
    latency = delaySamples;
    std::copy(std::begin(defaultTargets), std::end(defaultTargets), targets);
    std::copy(std::begin(defaultTargets), std::end(defaultTargets), smoothed);
}

PlainTarnwickDsp::~PlainTarnwickDsp() = default;

// 44100 and 48000 Hz run at 4×, 96000 Hz at 2× and 192000 Hz and above at 1×.
int PlainTarnwickDsp::oversamplingFor(double rate)
{
    if (rate < 50000.0)
        return 4;
    if (rate < 100000.0)
        return 2;
    return 1;
}

void PlainTarnwickDsp::prepareToPlay(double newSampleRate, int maximumBlockSize, int newNumInputChannels,
                                     int newNumOutputChannels)
{
    // Any difference in rate, block size or channel counts triggers a full reconfiguration, which
    // also resets controls to their defaults; a repeat prepare with the same configuration keeps
    // the current parameter settings.
    const bool changed = !configured || !QMA::DSP::exactlyEqual(newSampleRate, sampleRate) || maximumBlockSize != blockSize ||
                         newNumInputChannels != numInputChannels || newNumOutputChannels != numOutputChannels;

    if (changed)
    {
        configured = true;
        sampleRate = newSampleRate;
        blockSize = maximumBlockSize;
        numInputChannels = newNumInputChannels;
        numOutputChannels = newNumOutputChannels;
        // A one-pole glide with a 50 ms time constant at the base rate, stepped once per frame: at
        // 48000 Hz the coefficient is about 0.000416.
        smoothingCoeff = 1.0 - std::exp(-1.0 / (0.05 * sampleRate));
        numSmoothed = numControls;

        oversampling = oversamplingFor(sampleRate);
        designFilters();

        // Clamped to the fixed per-channel arrays; only channels present on both input and output
        // are processed.
        numInterpolated = std::clamp(numInputChannels, 0, maxChannels);
        numProcessed = std::clamp(std::min(numInputChannels, numOutputChannels), 0, maxChannels);
        // The downsample history is as long as the 32F + 1 decimation taps, and the dry delay as
        // long as the reported latency.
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
        // shaperLow and shaperHigh bound the input range within which processFrame evaluates the
        // shaper polynomial.
        DSP::chebyLimits(order, shaperCoeffs, &shaperLow, &shaperHigh);

        // High-pass at the corner of a 0.1551 s time constant.
        const double cornerHz = std::min(1.026144056040589, 0.995 * sampleRate * 0.5);
        const double omega = 2.0 * pi * cornerHz / sampleRate;
        const double s = std::sin(omega);
        const double k = std::cos(omega);
        const double a0 = s + 1.0 + k;
        // b1 is the negative of b0, so the filter has a zero at DC and removes any offset the
        // shaper adds.
        dcB0 = (k + 1.0) / a0;
        dcB1 = (-1.0 - k) / a0;
        dcA1 = (s - 1.0 - k) / a0;

        resetControls();
    }

    // Smoothed values jump straight to their targets so the first block after prepare does not
    // glide.
    std::copy(std::begin(targets), std::end(targets), smoothed);

    upsampleHistory->clear();
    downsampleHistory->clear();
    dryDelay->clear();

    std::fill(std::begin(dcState), std::end(dcState), 0.0);
    std::fill(std::begin(reservoir), std::end(reservoir), 0.0);
    std::fill(std::begin(envelope), std::end(envelope), 0.0);
    // Only processed channels start at unity gain; the detector reads this gain on its first step.
    std::fill(vcaGain, vcaGain + numProcessed, 1.0);

    publishMeters();
}

void PlainTarnwickDsp::releaseResources() {}

// Restores default targets, attack and release; the caller then snaps the smoothed values to
// match.
void PlainTarnwickDsp::resetControls()
{
    powerOn.store(true, std::memory_order_relaxed);
    std::copy(std::begin(defaultTargets), std::end(defaultTargets), targets);
    attackValue = 0.5f;
    releaseValue = 0.5f;
    updateEnvelopeCoeffs();
}

void PlainTarnwickDsp::designFilters()
{
    // Filter order is 32F, so 33 taps at 1×, 65 at 2× and 129 at 4×; the 0.95 base-Nyquist cutoff
    // is expressed in oversampled radians. At 1× the cutoff is π, so every tap but the centre
    // comes out at rounding-error size and both filters reduce to a 16-sample delay.
    const int factor = oversampling;
    const int order = 32 * factor;
    const int centre = order / 2;
    const double cutoff = factor > 1 ? 2.9845130209103035 / factor : pi; // 0.95 of the base Nyquist

    // The interpolator's extra factor F makes up for the energy lost by spreading one input sample
    // over F phases.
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
            // With F = 4, phase 1 takes taps 1, 5, 9 and so on; phases at or above F stay zero.
            const int t = j * factor + k;
            upsampleTaps[k][j] = (k < factor && t <= order) ? interpolation[t] : 0.0;
        }
}

void PlainTarnwickDsp::updateEnvelopeCoeffs()
{
    // Coefficients are per oversampled step. Attack runs from 100 µs (taper 0) to 10.1 ms (taper
    // 1) and release linearly from 0.1 s to 1.1 s; at the default 0.5 both give 1.11 ms and 0.6 s.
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

// Parameter indices do not follow the control order: index 2 sets link and index 3 sets gain.
void PlainTarnwickDsp::parameterChanged(int index, float value)
{
    const double v = value;

    switch (index)
    {
    case 0:
        powerOn.store(v > 0.5, std::memory_order_relaxed);
        targets[powerControl] = v > 0.5 ? 1.0 : 0.0;
        break;
    case 1:
        targets[limitControl] = v > 0.5 ? 1.0 : 0.0;
        break;
    case 2:
        targets[linkControl] = v > 0.5 ? 1.0 : 0.0;
        break;
    case 3:
        // Pot voltage into the gain element's control port: 1.0 here is 38.8 nepers.
        targets[gainControl] = (14.0 * v - 7.0) * 2000.0 * 33.0 / 4945200.0;
        break;
    case 4:
    {
        // Divider from the reversed audio-taper pot and a 22 ohm foot resistor.
        const double t = std::min(10.0, std::max(0.0, 10.0 * (1.0 - v)));
        // v = 0 gives t = 10 and 10022/11022 ≈ 0.909, the default target; v = 1 gives 22/11022 ≈
        // 0.002.
        targets[ratioControl] = (10000.0 * taper(t) + 22.0) / 11022.0;
        break;
    }
    case 5:
        attackValue = value;
        updateEnvelopeCoeffs();
        break;
    case 6:
        releaseValue = value;
        updateEnvelopeCoeffs();
        break;
    case 7:
    {
        // Audio-taper pot loading a 3.3 k divider into a non-inverting output stage.
        const double t = v > 1.0 ? 10.0 : 10.0 * std::max(0.0, v);
        const double r = 10000.0 * taper(t);
        // v = 0 gives r = 0 and a target of 0, muting the output; v = 1 gives 10000/13300 × 11 ≈
        // 8.27.
        targets[outputControl] = (r / (3300.0 + r)) * (10000.0 / ((10000.0 - r) + 1000.0) + 1.0);
        break;
    }
    default:
        break;
    }
}

// Each sample is written twice, at i and i + length, so a read at i + length never wraps; it is
// read before being overwritten, which gives a delay of exactly length samples.
double PlainTarnwickDsp::pushDry(int channel, double input)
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

void PlainTarnwickDsp::interpolate(int channel, double input, double* oversampled)
{
    auto& history = *upsampleHistory;
    const int length = history.length;
    int& i = history.writeIndex[channel];
    double* data = history.data[channel];

    // Scaled up into the engine's internal level; processFrame divides levelFactor back out after
    // decimation.
    const double scaled = levelFactor * input;
    data[i] = scaled;
    data[i + length] = scaled;

    // The mirrored copy keeps newest[−j] inside the buffer for every j below phaseTaps.
    const double* newest = data + i + length; // newest[-j] is age j
    for (int k = 0; k < oversampling; ++k)
    {
        const double* taps = upsampleTaps[k];
        double sum = 0.0;
        for (int j = 0; j < phaseTaps; ++j)
            sum += taps[j] * newest[-j];
        oversampled[k] = sum;
    }

    i = i + 1 >= length ? 0 : i + 1;
}

double PlainTarnwickDsp::decimate(int channel, const double* oversampled)
{
    auto& history = *downsampleHistory;
    const int length = history.length; // 32 F + 1
    int& i = history.writeIndex[channel];
    double* data = history.data[channel];

    // Read before storing this sample's values: tap 0 meets the slot about to be
    // overwritten and tap t the value stored t writes ago. This order makes the
    // interpolator and decimator delays add up to exactly 32 input samples.
    const double* base = data + i + length;
    double sum = 0.0;
    for (int t = 0; t < length; ++t)
        sum += downsampleTaps[t] * base[-t];

    for (int k = 0; k < oversampling; ++k)
    {
        data[i] = oversampled[k];
        data[i + length] = oversampled[k];
        i = i + 1 >= length ? 0 : i + 1;
    }

    return sum;
}

void PlainTarnwickDsp::processFrame(const double* input, double* output)
{
    // Controls glide once per base-rate frame, not once per oversampled step.
    for (int k = 0; k < numControls; ++k)
        smoothed[k] += (targets[k] - smoothed[k]) * smoothingCoeff;

    const double power = smoothed[powerControl];
    const double limit = smoothed[limitControl];
    const double gain = smoothed[gainControl];
    const double ratio = smoothed[ratioControl];
    const double outputGain = smoothed[outputControl];
    const double link = smoothed[linkControl];

    const int n = numProcessed;

    double dry[maxChannels];
    for (int c = 0; c < n; ++c)
        dry[c] = pushDry(c, input[c]);

    double x[maxChannels][maxOversampling];
    for (int c = 0; c < numInterpolated; ++c)
        interpolate(c, input[c], x[c]);

    const double share = 1.0 / n;
    const double* p = shaperCoeffs;

    for (int k = 0; k < oversampling; ++k)
    {
        double control[maxChannels];
        double mean = 0.0;

        // The detector senses the gain element's output of the previous step: feedback.
        for (int c = 0; c < n; ++c)
        {
            const double e = envelope[c];
            const double q = reservoir[c];
            const double y = x[c][k] * vcaGain[c];
            const double u = ratio * e;
            const double sum =
                sumGain * ((rectifierGain * std::max(y, 0.0) - u) + (y - u)) + biasGain * (biasVoltage - u);
            const double drive = junctionSlope * ((u - sum) - junctionVoltage);
            const double current = junctionCurrent * std::log(std::exp(drive) + 1.0);

            // Only the reservoir discharges; the two nodes share charge over 68 ms, which
            // makes the release depend on how long the overload lasted.
            const double newReservoir = reservoirCoupling * (e - q) - releaseCoeff * q + q;
            const double newEnvelope = -attackCoeff * current - (e - q) * envelopeCoupling + e;
            // The floor of −15 keeps a huge input from driving either node without bound.
            reservoir[c] = std::max(newReservoir, -15.0);
            envelope[c] = std::max(newEnvelope, -15.0);

            control[c] = envelope[c] * envelopeScale + gain;
            mean += control[c] * share;
        }

        for (int c = 0; c < n; ++c)
        {
            // Link 1 gives every channel the mean control, link 0 leaves each channel on its own;
            // link 0.5 with controls −1 and 0 gives −0.75 and −0.25.
            const double w = (mean - control[c]) * link + control[c];
            // Stored for the next oversampled step, where the detector reads it as the gain
            // element's previous output.
            const double g = std::exp(w * vcaSensitivity);
            vcaGain[c] = g;

            const double in = x[c][k];
            // Limit at 1 applies the full gain g, at 0 passes the input untouched; outputGain is
            // applied in both cases.
            double z = ((g * in - in) * limit + in) * outputGain;
            // Clamps before the polynomial; a NaN fails the first comparison and std::max then
            // returns shaperLow.
            z = shaperHigh < z ? shaperHigh : std::max(shaperLow, z);

            const double z2 = z * z;
            const double z3 = z2 * z;
            const double z4 = z3 * z;
            const double z5 = z4 * z;
            x[c][k] = p[0] + p[1] * z + p[2] * z2 + p[3] * z3 + p[4] * z4 + p[5] * z5;
        }
    }

    for (int c = 0; c < n; ++c)
    {
        const double d = decimate(c, x[c]) / levelFactor;
        const double out = dcB0 * d + dcState[c];
        dcState[c] = d * dcB1 - dcA1 * out;
        // Power 1 outputs the processed signal, power 0 the delayed dry signal, with the 50 ms
        // glide crossfading between them.
        output[c] = (out - dry[c]) * power + dry[c];
    }
}

template <typename Sample>
void PlainTarnwickDsp::process(int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
    // Until prepareToPlay has run, the output buffers are left as they are.
    if (numSamples <= 0 || !configured)
        return;

    double in[maxChannels];
    double out[maxChannels];

    for (int s = 0; s < numSamples; ++s)
    {
        // In place: read every channel of this sample before writing any.
        for (int c = 0; c < numInterpolated; ++c)
            in[c] = sanitise(static_cast<double>(inputs[c][s]));

        processFrame(in, out);

        // Only processed channels are written; an output channel beyond numProcessed keeps
        // whatever it held.
        for (int c = 0; c < numProcessed; ++c)
            outputs[c][s] = static_cast<Sample>(out[c]);
    }

    publishMeters();
}

template <typename Sample>
void PlainTarnwickDsp::processBypassed(int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
    if (numSamples <= 0 || !configured)
        return;

    const int channels = std::min(numOutputChannels, dryDelay->numChannels);
    for (int s = 0; s < numSamples; ++s)
        for (int c = 0; c < channels; ++c)
            outputs[c][s] = static_cast<Sample>(pushDry(c, sanitise(static_cast<double>(inputs[c][s]))));
}

void PlainTarnwickDsp::processFloat(int numSamples, const float* const* inputs, float* const* outputs)
{
    process(numSamples, inputs, outputs);
}

void PlainTarnwickDsp::processDouble(int numSamples, const double* const* inputs, double* const* outputs)
{
    process(numSamples, inputs, outputs);
}

void PlainTarnwickDsp::processBypassedFloat(int numSamples, const float* const* inputs, float* const* outputs)
{
    processBypassed(numSamples, inputs, outputs);
}

void PlainTarnwickDsp::processBypassedDouble(int numSamples, const double* const* inputs, double* const* outputs)
{
    processBypassed(numSamples, inputs, outputs);
}

void PlainTarnwickDsp::publishMeters()
{
    // With two or more channels, the lower of the first two envelopes is metered.
    const double e = numProcessed >= 2 ? std::min(envelope[0], envelope[1]) : envelope[0];
    meterEnvelope.store(e, std::memory_order_relaxed);
}

double PlainTarnwickDsp::getMeterValue(int index)
{
    // With power off, the meters report 1.0 whatever the envelope holds.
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

    // Rounded through float precision; indices other than 0 and 1 return 0.
    return static_cast<double>(static_cast<float>(value));
}

double PlainTarnwickDsp::getHostMeterValue(int index)
{
    // The host sees the lamp value inverted for index 0 and 0 for every other index; with power
    // off, index 0 reads 0.
    return index == 0 ? 1.0 - getMeterValue(0) : 0.0;
}
} // namespace QMA
