/*
 * Tests of the engine's signal path, built on one helper set: makeEngine constructs and prepares a
 * fresh engine, sine and concat build test signals, and render pushes every channel through the
 * engine in place in host-sized blocks, just as a host would. The tests cover the oversampling
 * factor and its filter taps, the mapping from parameter values to control targets and time
 * constants, the meters, the 32-sample latency, and the power, limit, link and bypass behaviour.
 * They also check that the output is the same for any block size, for float and double, for mono
 * and linked stereo, and when the input holds non-finite samples. Each test uses its own engines,
 * and prepareToPlay always runs before any block is processed.
 */
#include "product/TarnwickDsp.h"
#include "product/TarnwickParameters.h"
#include "support/test_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using QMA::TarnwickDsp;

namespace
{
// Used only by sine to turn frequency and sample index into a phase.
constexpr double pi = 3.141592653589793;

using Signal = std::vector<double>;
using Channels = std::vector<Signal>;

namespace Param = QMA::TarnwickParameter;

// Input and output get the same channel count; the default is stereo with a 512-sample maximum
// block. The engine comes back already prepared, so it can process at once.
std::unique_ptr<TarnwickDsp> makeEngine(double sampleRate, int channels = 2, int blockSize = 512)
{
    auto dsp = std::make_unique<TarnwickDsp>(testProcessor());
    dsp->prepareToPlay(sampleRate, blockSize, channels, channels);
    return dsp;
}

// The length is truncated to whole samples, so 0.01 s at 48000 Hz gives 480 samples. The phase
// starts at zero, so the first sample is always 0.
Signal sine(double seconds, double amplitude, double sampleRate = 48000.0, double hz = 1000.0)
{
    Signal s(static_cast<size_t>(seconds * sampleRate));
    for (size_t n = 0; n < s.size(); ++n)
        s[n] = amplitude * std::sin(2.0 * pi * hz * static_cast<double>(n) / sampleRate);
    return s;
}

Signal concat(const Signal& a, const Signal& b)
{
    Signal s = a;
    s.insert(s.end(), b.begin(), b.end());
    return s;
}

// Overload resolution on the pointer type picks the float or double entry point, and bypassed
// picks the bypass variant. The same pointers serve as input and output, so the engine works in
// place.
void hostCall(TarnwickDsp& dsp, bool bypassed, int n, float* const* ch)
{
    bypassed ? dsp.processBypassedFloat(n, ch, ch) : dsp.processFloat(n, ch, ch);
}

void hostCall(TarnwickDsp& dsp, bool bypassed, int n, double* const* ch)
{
    bypassed ? dsp.processBypassedDouble(n, ch, ch) : dsp.processDouble(n, ch, ch);
}

/** Runs the signal through the engine in place, block by block, as a host does. */
template <typename Sample = double>
Channels render(TarnwickDsp& dsp, const Channels& input, int blockSize = 512, bool bypassed = false)
{
    // Converting into Sample rounds the input when Sample is float, so the float path sees
    // float-precision values.
    std::vector<std::vector<Sample>> buffer;
    for (const auto& channel : input)
        buffer.emplace_back(channel.begin(), channel.end());

    // input must not be empty, and every channel must be at least as long as the first, because
    // only front() sets the length.
    const int length = static_cast<int>(input.front().size());
    std::vector<Sample*> pointers(buffer.size());
    // The last block takes whatever is left: 1000 samples at 512 per block run as 512 and then
    // 488.
    for (int start = 0; start < length; start += blockSize)
    {
        // The channel pointers are moved to each block's offset, so the engine writes its output
        // straight back into buffer.
        for (size_t c = 0; c < buffer.size(); ++c)
            pointers[c] = buffer[c].data() + start;
        hostCall(dsp, bypassed, std::min(blockSize, length - start), pointers.data());
    }

    Channels result;
    for (const auto& channel : buffer)
        result.emplace_back(channel.begin(), channel.end());
    return result;
}

// Averages over samples from to from + count - 1. count must be positive and the range must lie
// inside s.
double rms(const Signal& s, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t n = from; n < from + count; ++n)
        sum += s[n] * s[n];
    return std::sqrt(sum / static_cast<double>(count));
}

// Compares only where both signals exist, starting at from. It returns 0 when from lies past the
// shorter one.
double maxDifference(const Signal& a, const Signal& b, size_t from = 0)
{
    double worst = 0.0;
    for (size_t n = from; n < std::min(a.size(), b.size()); ++n)
        worst = std::max(worst, std::abs(a[n] - b[n]));
    return worst;
}

// Works on amplitude ratios: a ratio of 0.5 gives about -6.02 dB.
double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}
} // namespace

// The boundary pairs 49999/50000 and 99999/100000 fix the thresholds: below 50 kHz the factor is
// 4, below 100 kHz it is 2, and from there on it is 1.
TEST(TarnwickOversampling, factorFollowsTheSampleRate)
{
    const std::pair<double, int> cases[] = {
        { 44100.0, 4 }, { 48000.0, 4 }, { 49999.0, 4 },  { 50000.0, 2 },
        { 96000.0, 2 }, { 99999.0, 2 }, { 100000.0, 1 }, { 192000.0, 1 }
    };
    for (const auto& [rate, factor] : cases)
        EXPECT_EQ(makeEngine(rate)->oversampling.factor, factor) << rate;
}

// An impulse sent through interpolate and then decimate must peak 32 base-rate samples later at
// every factor. A constant 1 must come out as 1, and the taps must be symmetric.
TEST(TarnwickOversampling, filterPairDelaysByExactly32SamplesWithUnityDcGain)
{
    const struct
    {
        double rate;
        double dcTolerance;
    } cases[] = { { 48000.0, 3e-5 }, { 96000.0, 3e-5 }, { 192000.0, 0.0 } };

    for (const auto& c : cases)
    {
        auto dsp = makeEngine(c.rate, 1);
        auto& filters = dsp->oversampling;
        const int factor = filters.factor;
        // The filters have order + 1 taps: 129 at factor 4 and 65 at factor 2.
        const int order = 32 * factor;
        // interpolate writes factor oversampled values per input sample, so the array is sized for
        // the largest factor.
        double values[QMA::TarnwickOversampling::maxFactor];

        Signal impulseResponse;
        // Each step takes one base-rate sample in and one out. Eighty steps reach well past the
        // expected peak at 32.
        for (int n = 0; n < 80; ++n)
        {
            filters.interpolate(0, n == 0 ? 1.0 : 0.0, values);
            impulseResponse.push_back(filters.decimate(0, values));
        }
        // The peak is found by absolute value, so a negative lobe could also win.
        const auto peak = std::max_element(impulseResponse.begin(), impulseResponse.end(),
                                           [](double a, double b)
                                           {
                                               return std::abs(a) < std::abs(b);
                                           });
        EXPECT_EQ(peak - impulseResponse.begin(), 32) << "F = " << factor;

        // Preparing again clears the filter memory left by the impulse, so the DC run starts from
        // silence.
        dsp->prepareToPlay(c.rate, 512, 1, 1);
        double dc = 0.0;
        // After 200 constant samples the filters are fully loaded, and dc holds their steady-state
        // gain.
        for (int n = 0; n < 200; ++n)
        {
            filters.interpolate(0, 1.0, values);
            dc = filters.decimate(0, values);
        }
        // At 192 kHz the filters are a bare delay, so DC must pass exactly; that is why the
        // tolerance there is 0.
        EXPECT_NEAR(dc, 1.0, c.dcTolerance) << "F = " << factor;

        // Linear phase, and the window is 1 at the centre.
        for (int t = 0; t <= order; ++t)
            EXPECT_NEAR(filters.downsampleTaps[t], filters.downsampleTaps[order - t], 1e-15);
        // The centre tap equals the cutoff. Factor 4 gives 0.2375, factor 2 gives 0.475, and no
        // oversampling gives 1.
        const double cutoff = factor > 1 ? 0.95 / factor : 1.0;
        EXPECT_NEAR(filters.downsampleTaps[order / 2], cutoff, 1e-15);

        // Phases past the first have one tap fewer.
        for (int k = 1; k < factor; ++k)
            EXPECT_EQ(filters.upsampleTaps[k][32], 0.0) << "F = " << factor << " phase " << k;
    }

    // Without oversampling both filters are a bare 16-sample delay.
    auto plain = makeEngine(192000.0, 1);
    // With factor 1 the order is 32, so the single 1 sits at tap 16, the centre.
    for (int t = 0; t <= 32; ++t)
    {
        EXPECT_NEAR(plain->oversampling.upsampleTaps[0][t], t == 16 ? 1.0 : 0.0, 1e-16);
        EXPECT_NEAR(plain->oversampling.downsampleTaps[t], t == 16 ? 1.0 : 0.0, 1e-16);
    }
}

// Each case uses a fresh engine, so only the one control sent can differ from its default. An
// unknown index must leave the targets untouched; its expected 0 is the same Gain target that the
// case for 0.5 gives.
TEST(TarnwickDsp, controlsMapThroughTheCircuitLaws)
{
    const struct
    {
        int index;
        float value;
        int control;
        double expected;
    } cases[] = {
        { Param::gain, 0.0f, TarnwickDsp::gainControl, -0.09342392623149721 },
        { Param::gain, 0.5f, TarnwickDsp::gainControl, 0.0 },
        { Param::gain, 1.0f, TarnwickDsp::gainControl, 0.09342392623149721 },
        { Param::ratio, 0.0f, TarnwickDsp::ratioControl, 0.9092723643621847 },
        { Param::ratio, 0.5f, TarnwickDsp::ratioControl, (10000.0 * 0.143 + 22.0) / 11022.0 },
        { Param::ratio, 1.0f, TarnwickDsp::ratioControl, 22.0 / 11022.0 },
        { Param::output, 0.0f, TarnwickDsp::outputControl, 0.0 },
        { Param::output, 0.611f, TarnwickDsp::outputControl, 1.0249107415314254 },
        { Param::output, 1.0f, TarnwickDsp::outputControl, 8.270676691729323 },
        { Param::power, 0.0f, TarnwickDsp::powerControl, 0.0 },
        { Param::limit, 0.4f, TarnwickDsp::limitControl, 0.0 },
        { Param::link, 0.6f, TarnwickDsp::linkControl, 1.0 },
        { 99, 0.3f, TarnwickDsp::gainControl, 0.0 }, // unknown index: ignored
    };

    for (const auto& c : cases)
    {
        // A new engine per case keeps one case's target from carrying into the next.
        auto dsp = makeEngine(48000.0);
        dsp->parameterChanged(c.index, c.value);
        EXPECT_DOUBLE_EQ(dsp->targets[c.control], c.expected) << c.index << " at " << c.value;
    }

    // The engine starts where the parameter defaults lead, so unchanged values need no sending.
    auto fresh = makeEngine(48000.0);
    auto sent = makeEngine(48000.0);
    // One value per parameter index from 0 to 7. Sending them must reproduce a fresh engine
    // exactly, including both envelope coefficients.
    const float defaults[8] = { 1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.5f, 0.5f, 0.611f };
    for (int i = 0; i < 8; ++i)
        sent->parameterChanged(i, defaults[i]);
    for (int k = 0; k < TarnwickDsp::numControls; ++k)
        EXPECT_EQ(sent->targets[k], fresh->targets[k]) << k;
    EXPECT_EQ(sent->attackCoeff, fresh->attackCoeff);
    EXPECT_EQ(sent->releaseCoeff, fresh->releaseCoeff);
    // The latency reported to the host matches the 32-sample delay measured in the filter and
    // impulse tests.
    EXPECT_EQ(fresh->latency, 32);
}

// Checking at three sample rates, and so at three oversampling factors, shows that the
// coefficients are recomputed for the oversampled step rate and are not fixed per base-rate
// sample.
TEST(TarnwickDsp, attackAndReleaseTimesFollowTheirPots)
{
    const struct
    {
        int index;
        float value;
        // A pointer to member lets one table check the attack and release coefficients and both
        // couplings.
        double TarnwickDsp::*coeff;
        double seconds;
    } cases[] = {
        { Param::attack, 0.0f, &TarnwickDsp::attackCoeff, 0.0001 },
        { Param::attack, 0.5f, &TarnwickDsp::attackCoeff, 0.00153 },
        { Param::attack, 1.0f, &TarnwickDsp::attackCoeff, 0.0101 },
        { Param::release, 0.0f, &TarnwickDsp::releaseCoeff, 0.1 },
        { Param::release, 0.5f, &TarnwickDsp::releaseCoeff, 0.6 },
        { Param::release, 1.0f, &TarnwickDsp::releaseCoeff, 1.1 },
        { Param::release, 1.0f, &TarnwickDsp::reservoirCoupling, 0.068 },
        { Param::attack, 1.0f, &TarnwickDsp::envelopeCoupling, 0.068 },
    };

    for (double rate : { 44100.0, 96000.0, 192000.0 })
        for (const auto& c : cases)
        {
            auto dsp = makeEngine(rate);
            dsp->parameterChanged(c.index, c.value);
            const double stepRate = rate * dsp->oversampling.factor;
            // This inverts a one-pole coefficient c into a time constant, tau = -1 / (rate * ln(1
            // - c)). At 44100 Hz times 4 = 176400 steps per second, a c near 1 - exp(-1/17.64)
            // gives 0.0001 s.
            const double timeConstant = -1.0 / (stepRate * std::log(1.0 - (*dsp).*c.coeff));
            EXPECT_NEAR(timeConstant, c.seconds, c.seconds * 1e-9) << c.index << " at " << c.value;
        }

    auto dsp = makeEngine(48000.0);
    // 2400 steps equal 50 ms at 48000 Hz, so the smoothing runs per base-rate sample even though
    // the engine oversamples by 4 here.
    EXPECT_DOUBLE_EQ(dsp->smoothingCoeff, 1.0 - std::exp(-1.0 / 2400.0)); // 50 ms
}

// The meters read only the stored envelope. Storing values directly makes each lamp mapping
// testable without running any audio.
TEST(TarnwickDsp, metersMapTheEnvelopeOntoTheLampsAndTheHostMeter)
{
    auto dsp = makeEngine(48000.0);
    // Meter 1 must be exp(envelope * this slope), so an envelope of 0 reads 1.
    const double thresholdSlope = dsp->vcaSensitivity * dsp->envelopeScale;

    const struct
    {
        double envelope;
        double reduction;
    } cases[] = {
        { 0.0, 1.0 },
        { -0.5469, 1.0 },
        { -1.0938, static_cast<float>(2.0 / 3.0) },
        { -1.6406, static_cast<float>(1.0 / 3.0) },
        { -2.0, static_cast<float>((-2.0 + 3.2812) * 0.20317769921573406) },
        { -3.2812, 0.0 },
        { -15.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        dsp->meterEnvelope.store(c.envelope);
        // The lamp reads 1 down to about -0.547 and 0 from about -3.28, falling between these as
        // the cases list. The host meter is always 1 minus the lamp.
        EXPECT_EQ(dsp->getMeterValue(0), c.reduction) << c.envelope;
        EXPECT_EQ(dsp->getHostMeterValue(0), 1.0 - c.reduction) << c.envelope;
        EXPECT_EQ(dsp->getMeterValue(1), static_cast<float>(std::exp(c.envelope * thresholdSlope)));
        EXPECT_EQ(dsp->getMeterValue(5), 0.0);
        EXPECT_EQ(dsp->getHostMeterValue(1), 0.0);
    }

    // Power off lights every lamp and tells the host there is no reduction.
    dsp->parameterChanged(Param::power, 0.0f);
    // With Power off every lamp reads 1, including index 5, which reads 0 while powered.
    for (int index : { 0, 1, 5 })
        EXPECT_EQ(dsp->getMeterValue(index), 1.0) << index;
    EXPECT_EQ(dsp->getHostMeterValue(0), 0.0);
}

// An impulse at sample 10 must peak at 42, that is 10 + 32, at 44.1, 96 and 192 kHz. Its size of
// 0.1 keeps the compressor from changing it by more than 0.01.
TEST(TarnwickDsp, aSmallImpulseComesOutExactly32SamplesLate)
{
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        auto dsp = makeEngine(rate, 1);
        Signal impulse(200, 0.0);
        impulse[10] = 0.1;
        const auto out = render(*dsp, { impulse }).front();
        const auto peak = std::max_element(out.begin(), out.end(),
                                           [](double a, double b)
                                           {
                                               return std::abs(a) < std::abs(b);
                                           });
        EXPECT_EQ(peak - out.begin(), 42) << rate;
        EXPECT_NEAR(*peak, 0.1, 0.01) << rate;
    }
}

TEST(TarnwickDsp, loudBurstIsReducedAndReleasedFasterWhenItWasShort)
{
    // A quiet tone with a 24 dB louder burst: the gain element pulls the burst down, and the
    // two-node envelope lets the tone back up quickly after a short burst but slowly after a
    // long one that has charged the reservoir too.
    const double rate = 48000.0;
    struct Outcome
    {
        // Each value is measured over 480 samples and compared with the input at the same place.
        double reductionDb; // at the burst's end, below the quiet tone's gain
        double recoveredDb; // regained in the first 200 ms after it
        double hostMeter;
    };

    // Each run starts from a new engine, so the long burst's reservoir charge cannot leak into the
    // short run.
    auto run = [&](double burstSeconds)
    {
        auto dsp = makeEngine(rate, 1);
        dsp->parameterChanged(Param::ratio, 0.5f);
        // One second of quiet tone, then the burst at 40 times the amplitude (about 32 dB louder),
        // then another quiet second.
        const Signal input = concat(concat(sine(1.0, 0.1), sine(burstSeconds, 4.0)), sine(1.0, 0.1));
        // For a 0.01 s burst this is (1.01 * 48000) = 48480.
        const size_t burstEnd = static_cast<size_t>((1.0 + burstSeconds) * rate);
        const size_t window = 480;

        // Rendering only up to the burst's end lets the host meter be read at that moment before
        // the quiet tail is processed.
        Channels io = { Signal(input.begin(), input.begin() + static_cast<long>(burstEnd)) };
        Signal out = render(*dsp, io).front();
        const double hostMeter = dsp->getHostMeterValue(0);
        const Signal rest =
            render(*dsp, { Signal(input.begin() + static_cast<long>(burstEnd), input.end()) }).front();
        out.insert(out.end(), rest.begin(), rest.end());

        // The output window is shifted by the 32-sample latency so it lines up with the input it
        // came from; 480 samples are 10 ms.
        auto gainDb = [&](size_t at)
        {
            return decibels(rms(out, at + 32, window) / rms(input, at, window));
        };
        // The quiet reference is taken 4800 samples (100 ms) before the burst starts. For the
        // short burst that is 48480 - 480 - 4800 = 43200.
        const double quiet = gainDb(burstEnd - static_cast<size_t>(burstSeconds * rate) - 4800);
        const double atEnd = gainDb(burstEnd - window);
        // 9600 samples after the burst's end, 200 ms into the recovery.
        const double later = gainDb(burstEnd + 9600);
        return Outcome { quiet - atEnd, later - atEnd, hostMeter };
    };

    const Outcome shortBurst = run(0.01);
    const Outcome longBurst = run(2.0);

    EXPECT_GT(shortBurst.reductionDb, 5.0);
    EXPECT_GT(longBurst.reductionDb, 6.0);
    EXPECT_GT(longBurst.hostMeter, 0.2); // the host sees the reduction
    // Comparing recovery as a share of the reduction keeps this check from depending on how deep
    // each burst pulled the gain.
    EXPECT_GT(shortBurst.recoveredDb / shortBurst.reductionDb, 0.4);
    EXPECT_LT(longBurst.recoveredDb / longBurst.reductionDb, 0.25);
}

TEST(TarnwickDsp, powerOffConvergesToTheDelayedInputWithLampsLitAtOnce)
{
    // Both sample types are checked, because power off must reach the float path as well as the
    // double one.
    for (bool useFloat : { false, true })
    {
        auto dsp = makeEngine(48000.0);
        const Signal loud = sine(0.5, 4.0);
        const Channels warmUp = { loud, loud };
        useFloat ? render<float>(*dsp, warmUp) : render(*dsp, warmUp);
        // Without this compression the meter checks after power off would pass even if power off
        // did nothing.
        ASSERT_LT(dsp->getMeterValue(1), 0.9) << "the loud tone should have been compressed";

        dsp->parameterChanged(Param::power, 0.0f);
        EXPECT_EQ(dsp->getMeterValue(0), 1.0);
        EXPECT_EQ(dsp->getMeterValue(1), 1.0);
        EXPECT_EQ(dsp->getHostMeterValue(0), 0.0);

        Signal input = sine(2.0, 4.0, 48000.0, 440.0);
        // Rounding the input to float first lets the float path be compared with input[n - 32] at
        // the 1e-9 tolerance.
        if (useFloat)
            for (auto& x : input)
                x = static_cast<float>(x);
        const auto out = useFloat ? render<float>(*dsp, { input, input }) : render(*dsp, { input, input });

        // Only the last 100 ms is checked, since the change to the delayed input is allowed to
        // glide.
        for (size_t n = input.size() - 4800; n < input.size(); ++n)
        {
            ASSERT_NEAR(out[0][n], input[n - 32], 1e-9) << "float " << useFloat << " at " << n;
            ASSERT_NEAR(out[1][n], input[n - 32], 1e-9);
        }
    }
}

TEST(TarnwickDsp, limitOffMakesTheAudioIndependentOfTheCompressorControls)
{
    const Signal input = sine(2.0, 3.0, 48000.0, 220.0);
    auto renderWith = [&](float limitValue, float gainValue, float ratioValue, float attackValue,
                          float releaseValue, double* meter)
    {
        auto dsp = makeEngine(48000.0, 1);
        dsp->parameterChanged(Param::limit, limitValue);
        dsp->parameterChanged(Param::gain, gainValue);
        dsp->parameterChanged(Param::ratio, ratioValue);
        dsp->parameterChanged(Param::attack, attackValue);
        dsp->parameterChanged(Param::release, releaseValue);
        const auto out = render(*dsp, { input }).front();
        *meter = dsp->getMeterValue(1);
        return out;
    };

    // The last 9600 samples (200 ms) of the 2 s input, well after the settings have settled.
    const size_t settled = input.size() - 9600;
    double meterA = 0.0, meterB = 0.0;
    // The two settings put every compressor control at opposite ends, so any control that leaked
    // into the limit-off audio would show.
    const auto a = renderWith(0.0f, 0.2f, 0.0f, 0.0f, 1.0f, &meterA);
    const auto b = renderWith(0.0f, 0.9f, 1.0f, 1.0f, 0.0f, &meterB);
    // What remains is the DC blocker's slow memory of the first 50 ms glide.
    EXPECT_LT(maxDifference(a, b, settled), 1e-7);
    EXPECT_NE(meterA, meterB); // the detector still works

    // With Limit on the same two settings sound clearly different.
    const auto c = renderWith(1.0f, 0.2f, 0.0f, 0.0f, 1.0f, &meterA);
    const auto d = renderWith(1.0f, 0.9f, 1.0f, 1.0f, 0.0f, &meterB);
    EXPECT_GT(maxDifference(c, d, settled), 0.1);
}

TEST(TarnwickDsp, outputAtZeroConvergesToSilence)
{
    auto dsp = makeEngine(48000.0);
    // Output at 0 maps to a target of 0. After four seconds, the last 100 ms must be below 1e-6
    // RMS.
    dsp->parameterChanged(Param::output, 0.0f);
    const Signal input = sine(4.0, 2.0);
    const auto out = render(*dsp, { input, input });
    EXPECT_LT(rms(out[0], input.size() - 4800, 4800), 1e-6);
    EXPECT_LT(rms(out[1], input.size() - 4800, 4800), 1e-6);
}

// Identical stereo channels must give output bit for bit equal to mono, and equal meters too. The
// last check confirms the 3.0 tone was actually compressed.
TEST(TarnwickDsp, monoBehavesLikeEachLinkedChannelOfStereo)
{
    const Signal input = concat(sine(0.3, 0.2), sine(0.5, 3.0, 48000.0, 300.0));
    auto mono = makeEngine(48000.0, 1);
    auto stereo = makeEngine(48000.0, 2);

    const auto monoOut = render(*mono, { input });
    const auto stereoOut = render(*stereo, { input, input });
    EXPECT_EQ(monoOut[0], stereoOut[0]);
    EXPECT_EQ(monoOut[0], stereoOut[1]);
    EXPECT_EQ(mono->getMeterValue(0), stereo->getMeterValue(0));
    EXPECT_EQ(mono->getMeterValue(1), stereo->getMeterValue(1));
    EXPECT_LT(mono->getMeterValue(1), 0.9);
}

TEST(TarnwickDsp, linkPullsTheQuietChannelDownWithTheLoudOne)
{
    const Signal quiet = sine(1.0, 0.1, 48000.0, 700.0);
    const Signal loud = sine(1.0, 4.0);
    // The reference is the quiet tone processed alone on a mono engine.
    auto alone = makeEngine(48000.0, 1);
    const auto quietAlone = render(*alone, { quiet }).front();

    for (bool linked : { true, false })
    {
        auto dsp = makeEngine(48000.0, 2);
        dsp->parameterChanged(Param::link, linked ? 1.0f : 0.0f);
        dsp->prepareToPlay(48000.0, 512, 2, 2); // start with the switch already settled
        const auto out = render(*dsp, { quiet, loud });

        const size_t from = quiet.size() - 4800;
        // Compared over the last 100 ms, after the loud channel's reduction has settled.
        const double change = decibels(rms(out[0], from, 4800) / rms(quietAlone, from, 4800));
        if (linked)
            EXPECT_LT(change, -2.0);
        else
            EXPECT_EQ(out[0], quietAlone);

        // The lamps follow whichever channel is reduced most.
        EXPECT_LT(dsp->getMeterValue(1), 0.9) << "linked " << linked;
    }
}

TEST(TarnwickDsp, rePrepareKeepsOrResetsControlsAndAlwaysClearsTheSignal)
{
    const Signal history = sine(0.5, 3.0, 48000.0, 150.0);
    const Signal probe = concat(sine(0.2, 0.5), sine(0.3, 2.5, 48000.0, 500.0));
    // Every value here differs from its default, so a reset of any one of them would show in the
    // comparison with clean.
    auto setControls = [](TarnwickDsp& dsp)
    {
        const std::pair<int, float> settings[] = { { Param::gain, 0.8f },   { Param::ratio, 0.7f },
                                                   { Param::attack, 0.2f }, { Param::release, 0.9f },
                                                   { Param::output, 0.4f }, { Param::link, 0.0f } };
        for (const auto& [index, value] : settings)
            dsp.parameterChanged(index, value);
    };

    // Same configuration: the controls stay where they were, the signal state starts afresh.
    auto used = makeEngine(48000.0);
    setControls(*used);
    render(*used, { history, history });
    // Same rate and layout as before: the filter and envelope memory from history must be cleared,
    // while the controls are kept.
    used->prepareToPlay(48000.0, 512, 2, 2);

    auto clean = makeEngine(48000.0);
    setControls(*clean);
    clean->prepareToPlay(48000.0, 512, 2, 2);

    const auto usedOut = render(*used, { probe, probe });
    EXPECT_EQ(usedOut, render(*clean, { probe, probe }));
    // This proves the controls really were kept: a default engine sounds different on the same
    // probe.
    EXPECT_NE(usedOut, render(*makeEngine(48000.0), { probe, probe }));

    // A new sample rate: back to the defaults, as a freshly built engine.
    used->prepareToPlay(96000.0, 512, 2, 2);
    // A rate change rebuilds everything, so the used engine must match a brand-new 96 kHz engine
    // exactly.
    EXPECT_EQ(render(*used, { probe, probe }), render(*makeEngine(96000.0), { probe, probe }));
}

TEST(TarnwickDsp, outputDoesNotDependOnTheHostBlockSize)
{
    const Signal left = concat(sine(0.2, 0.3), sine(0.3, 3.0, 48000.0, 250.0));
    const Signal right = concat(sine(0.3, 2.0, 48000.0, 90.0), sine(0.2, 0.05));
    Channels reference;

    // The first size, 4096, is the reference. Sizes 1 and 7 do not divide the signal length, so
    // partial blocks are exercised too.
    for (int blockSize : { 4096, 1, 7, 64, 512 })
    {
        // Each engine is prepared with the block size it will receive, as a host would do.
        auto dsp = makeEngine(48000.0, 2, blockSize);
        dsp->parameterChanged(Param::ratio, 0.8f);
        const auto out = render(*dsp, { left, right }, blockSize);
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference) << "block size " << blockSize;
    }
}

// Float output must equal the double output once rounded to float, sample by sample.
TEST(TarnwickDsp, floatPathIsTheDoublePathRounded)
{
    Signal input = concat(sine(0.2, 0.5), sine(0.3, 3.5, 48000.0, 330.0));
    // Rounding the input first gives both engines identical values, so any difference comes from
    // the processing.
    for (auto& x : input)
        x = static_cast<float>(x);

    auto doubleEngine = makeEngine(48000.0, 1);
    auto floatEngine = makeEngine(48000.0, 1);
    doubleEngine->parameterChanged(Param::output, 0.9f);
    floatEngine->parameterChanged(Param::output, 0.9f);

    const auto exact = render(*doubleEngine, { input }).front();
    const auto rounded = render<float>(*floatEngine, { input }).front();
    for (size_t n = 0; n < input.size(); ++n)
        ASSERT_FLOAT_EQ(static_cast<float>(rounded[n]), static_cast<float>(exact[n])) << n;
}

TEST(TarnwickDsp, nonFiniteInputCountsAsSilence)
{
    const double bad[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity() };
    const Signal clean = sine(0.3, 2.0);

    for (double value : bad)
        for (int path = 0; path < 3; ++path) // double, float, bypass
        {
            Signal corrupt = clean;
            Signal zeroed = clean;
            // A single bad sample in the middle also tests that no state it poisons reaches later
            // blocks.
            corrupt[1000] = value;
            zeroed[1000] = 0.0;

            auto run = [&](const Signal& s)
            {
                auto dsp = makeEngine(48000.0, 1);
                return path == 1 ? render<float>(*dsp, { s }).front()
                                 : render(*dsp, { s }, 512, path == 2).front();
            };
            EXPECT_EQ(run(corrupt), run(zeroed)) << value << " on path " << path;
        }
}

TEST(TarnwickDsp, bypassDelaysBy32AndFreezesEverythingElse)
{
    const Signal before = sine(0.3, 3.0, 48000.0, 200.0);
    const Signal during = sine(0.2, 0.7, 48000.0, 1234.0);
    const Signal after = sine(0.3, 1.5, 48000.0, 345.0);

    auto bypassed = makeEngine(48000.0, 1);
    auto straight = makeEngine(48000.0, 1);
    // Both engines are given the same Output glide, so if bypass moved the glide forward the
    // resumed output would differ.
    bypassed->parameterChanged(Param::output, 0.2f); // a glide that must not advance while bypassed
    straight->parameterChanged(Param::output, 0.2f);
    render(*bypassed, { before });
    render(*straight, { before });

    const double meter = bypassed->getMeterValue(1);
    const auto passed = render(*bypassed, { during }, 512, true).front();
    for (size_t n = 0; n < passed.size(); ++n)
        ASSERT_EQ(passed[n], n < 32 ? before[before.size() - 32 + n] : during[n - 32]) << n;
    // The detector must not run while bypassed, so the meter keeps its pre-bypass value exactly.
    EXPECT_EQ(bypassed->getMeterValue(1), meter);

    // Only the dry line moved, and with Power on the dry share cancels out.
    const auto resumed = render(*bypassed, { after }).front();
    // The two engines had the same history apart from the bypassed stretch, so they must agree
    // after it.
    EXPECT_LT(maxDifference(resumed, render(*straight, { after }).front()), 1e-12);
}

TEST(TarnwickDsp, metersCanBeReadWhileAudioRuns)
{
    auto dsp = makeEngine(48000.0);
    std::atomic<bool> done { false };
    // One thread reads both meters in a tight loop while the main thread renders, and every
    // reading must lie between 0 and 1.
    std::thread editorTimer(
        [&]
        {
            while (!done.load())
                for (int index : { 0, 1 })
                {
                    const double value = dsp->getMeterValue(index);
                    ASSERT_TRUE(value >= 0.0 && value <= 1.0);
                }
        });

    const Signal input = sine(0.5, 4.0);
    // 64-sample blocks make the engine update its meters many times while the reader is running.
    render(*dsp, { input, input }, 64);
    done.store(true);
    editorTimer.join();
}
