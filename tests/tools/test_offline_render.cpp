/*
 * Tests Render::renderBuffer, the preset and parameter helpers, and Render::measureCurve against
 * fresh TarnwickProcessor instances. Each render builds a new processor, applies a preset and then
 * single parameters, and renders a whole buffer in one call. The checks cover latency alignment,
 * bit-identical results across block sizes and sample precision, a settled start against a cold
 * one, the render summary, the refusal of more than two channels, and the static curve and step
 * response.
 */
#include "AudioFiles.h"
#include "OfflineRender.h"
#include "RenderPlots.h"
#include "RenderSettings.h"

#include "render_fixtures.h"

#include <gtest/gtest.h>

namespace
{
// The rate that render passes to renderBuffer and that the sine inputs are made at.
constexpr double sampleRate = 48000.0;

// What one renderBuffer call hands back: its result, the rendered audio and the summary.
struct Rendered
{
    juce::Result result = juce::Result::ok();
    juce::AudioBuffer<float> output;
    Render::RenderSummary summary;
};

Rendered render(const juce::AudioBuffer<float>& input, const Render::RenderConfig& config,
                std::initializer_list<Render::ParameterSetting> settings = {}, const juce::String& preset = {})
{
    // A new processor per call, so no state from an earlier render reaches the next.
    QMA::TarnwickProcessor processor;
    // The preset goes first and the single settings after it, so each setting lands on top of the
    // preset's value.
    if (preset.isNotEmpty())
    {
        // EXPECT rather than ASSERT: a refused preset or setting is reported, but the render still
        // runs.
        EXPECT_TRUE(Render::applyPreset(processor, preset).wasOk());
    }
    for (const auto& setting : settings)
        EXPECT_TRUE(Render::applyParameter(processor, setting).wasOk());
    Rendered rendered;
    rendered.result = Render::renderBuffer(processor, input, sampleRate, config, rendered.output, rendered.summary);
    return rendered;
}

// Index of the sample with the largest magnitude; because the comparison is strict, ties keep the
// earliest, and an empty buffer gives 0.
int loudestSample(const juce::AudioBuffer<float>& buffer, int channel)
{
    int loudest = 0;
    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs(buffer.getSample(channel, i)) > std::abs(buffer.getSample(channel, loudest)))
            loudest = i;
    return loudest;
}

// Walks a's channels and samples, so b must have at least as many of each; an empty a gives 0.
float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float difference = 0.0f;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            difference = std::max(difference, std::abs(a.getSample(channel, i) - b.getSample(channel, i)));
    return difference;
}
} // namespace

TEST(OfflineRender, AlignedOutputKeepsTheInputsTimingAndLengthAndRawOutputIsOneLatencyLate)
{
    // With Power off the plug-in passes its input through its latency, so an impulse shows
    // the timing; it comes late enough for a cold start's glide from Power On to have died away.
    struct Case
    {
        int numChannels;
        int blockSize;
        bool doublePrecision;
    };
    // Block sizes of one sample, of 37 (which divides neither 512 nor the length), and of 4096, in
    // mono and stereo, some in double precision.
    const Case cases[] = { { 1, 512, false }, { 2, 512, false }, { 2, 1, false }, { 2, 37, true }, { 1, 4096, true } };
    const auto length = 60000;
    for (const auto& c : cases)
    {
        // Once mid-buffer and once on the very last sample, where the uncompensated output must
        // end before the impulse arrives.
        for (const auto impulseAt : { 50000, length - 1 })
        {
            juce::AudioBuffer<float> input(c.numChannels, length);
            input.clear();
            for (int channel = 0; channel < c.numChannels; ++channel)
                input.setSample(channel, impulseAt, 0.5f);

            for (const auto compensate : { true, false })
            {
                // The second RenderConfig field is the compensation switch under test, and the
                // third selects double precision.
                const auto rendered =
                    render(input, { c.blockSize, compensate, c.doublePrecision }, { { "Power", "Off", false } });
                ASSERT_TRUE(rendered.result.wasOk()) << rendered.result.getErrorMessage();
                ASSERT_EQ(rendered.output.getNumSamples(), length);
                ASSERT_EQ(rendered.output.getNumChannels(), c.numChannels);
                // 32 samples is the delay the uncompensated output is expected to carry.
                const auto expectedAt = impulseAt + (compensate ? 0 : 32);
                // For the last-sample impulse without compensation, 59999 + 32 = 60031 lies past
                // the 60000 output samples.
                if (expectedAt >= length)
                {
                    // The whole rendered buffer, across all channels, must stay below 0.01.
                    EXPECT_LT(rendered.output.getMagnitude(0, length), 0.01f) << "raw output ends before the impulse";
                    continue;
                }
                for (int channel = 0; channel < c.numChannels; ++channel)
                {
                    // Position and value are both checked per channel, so a channel that is
                    // delayed or scaled differently would show.
                    EXPECT_EQ(loudestSample(rendered.output, channel), expectedAt)
                        << "block " << c.blockSize << ", compensate " << compensate << ", impulse at " << impulseAt;
                    EXPECT_NEAR(rendered.output.getSample(channel, expectedAt), 0.5f, 1.0e-6f);
                }
            }
        }
    }
}

TEST(OfflineRender, NeitherTheBlockSizeNorDoublePrecisionChangesTheSound)
{
    const auto input = makeSine(2, 20000, sampleRate, 0.8f);
    // The reference: 512-sample blocks, compensated, single precision, with Smash.
    const auto reference = render(input, { 512, true, false }, {}, "Smash");
    ASSERT_TRUE(reference.result.wasOk());
    // More than 10 dB of reduction makes sure the comparison runs while the compressor is working,
    // not while it passes audio through.
    ASSERT_GT(reference.summary.maxGainReductionDb, 10.0);

    // Each config changes one field from the reference: block sizes 1, 100 and 4096, then double
    // precision.
    for (const auto& config : { Render::RenderConfig{ 1, true, false }, Render::RenderConfig{ 100, true, false },
                                Render::RenderConfig{ 4096, true, false }, Render::RenderConfig{ 512, true, true } })
    {
        const auto other = render(input, config, {}, "Smash");
        ASSERT_TRUE(other.result.wasOk());
        // The engine works in double inside either way and takes its settings before the first
        // block, so the result is the same to the bit.
        EXPECT_EQ(largestDifference(reference.output, other.output), 0.0f)
            << "block " << config.blockSize << ", double " << config.doublePrecision;
    }
}

TEST(OfflineRender, ASettledStartSoundsAsAfterASecondOfSilenceWhereAColdStartGlides)
{
    struct Case
    {
        const char* preset;
        std::vector<Render::ParameterSetting> settings;
        double rate;
        int numChannels;
        Render::RenderConfig config;
    };
    // Output at its top is the widest glide; 96 kHz runs at another oversampling factor.
    const Case cases[] = {
        { "Smash", {}, 48000.0, 2, { 512, true, false, true } },
        { "Default", { { "Output", "1", true }, { "Gain", "-20", false } }, 96000.0, 1, { 100, false, false, true } },
        { "Tighten", { { "Link", "Off", false } }, 44100.0, 2, { 4096, true, true, true } },
    };
    for (const auto& c : cases)
    {
        // The last three seconds are taken from this signal, so it must last at least that long
        // and have as many channels as the case.
        const auto demo = Render::makeDemoSignal(c.rate);
        // At 48 kHz this gives 144000 samples of input and 48000 of leading silence, so
        // afterSilence holds 192000.
        const auto length = (int) (3.0 * c.rate);
        const auto silence = (int) c.rate;
        juce::AudioBuffer<float> input(c.numChannels, length), afterSilence(c.numChannels, silence + length);
        afterSilence.clear();
        for (int channel = 0; channel < c.numChannels; ++channel)
        {
            // From the loudest step, where the compressor works hardest.
            input.copyFrom(channel, 0, demo, channel, demo.getNumSamples() - length, length);
            // The same audio placed after one second of zeros.
            afterSilence.copyFrom(channel, silence, input, channel, 0, length);
        }

        for (const auto settled : { true, false })
        {
            // Each case keeps its own config with only settledStart switched, so both runs share
            // block size, compensation and precision.
            auto config = c.config;
            config.settledStart = settled;
            // Builds a fresh processor with the case's preset and settings for each signal, so the
            // two renders differ only in their input.
            const auto renderWith = [&](const juce::AudioBuffer<float>& signal)
            {
                QMA::TarnwickProcessor processor;
                EXPECT_TRUE(Render::applyPreset(processor, c.preset).wasOk());
                for (const auto& setting : c.settings)
                    EXPECT_TRUE(Render::applyParameter(processor, setting).wasOk());
                Rendered rendered;
                rendered.result =
                    Render::renderBuffer(processor, signal, c.rate, config, rendered.output, rendered.summary);
                EXPECT_TRUE(rendered.result.wasOk()) << rendered.result.getErrorMessage();
                return rendered.output;
            };
            const auto direct = renderWith(input);
            const auto padded = renderWith(afterSilence);
            // The padded render without its first second. Both renders carry the same delay, so
            // this lines up with direct whether or not compensation is on.
            juce::AudioBuffer<float> trimmed(c.numChannels, length);
            for (int channel = 0; channel < c.numChannels; ++channel)
                trimmed.copyFrom(channel, 0, padded, channel, silence, length);

            const auto difference = largestDifference(direct, trimmed);
            // Settled, the start must match the state after a second of silence to within 1e-6;
            // cold, it must differ by more than 0.01.
            if (settled)
                EXPECT_LE(difference, 1.0e-6f) << c.preset << " at " << c.rate << " Hz";
            else
                EXPECT_GT(difference, 0.01f) << c.preset << " at " << c.rate << " Hz: a cold start glides";
        }
    }
}

TEST(OfflineRender, SummaryReportsPeaksAndGainReductionThatGrowsWithLevel)
{
    double lastMaximum = -1.0;
    // Peaks from about -50 dBFS (0.003) up to about -1 dBFS (0.9), each run with Smash and the
    // default RenderConfig.
    for (const auto peak : { 0.003f, 0.03f, 0.3f, 0.9f })
    {
        const auto input = makeSine(2, 24000, sampleRate, peak);
        const auto rendered = render(input, {}, {}, "Smash");
        ASSERT_TRUE(rendered.result.wasOk());
        const auto& summary = rendered.summary;
        // peakIn must be within 1e-6 of the input's magnitude over all channels, and peakOut must
        // equal the output's magnitude within float tolerance.
        EXPECT_NEAR(summary.peakIn, input.getMagnitude(0, input.getNumSamples()), 1.0e-6f);
        EXPECT_FLOAT_EQ(summary.peakOut, rendered.output.getMagnitude(0, rendered.output.getNumSamples()));
        // Each louder input must reach strictly more maximum reduction than the previous one; the
        // starting value of -1 lets the first pass.
        EXPECT_GT(summary.maxGainReductionDb, lastMaximum) << "peak " << peak;
        EXPECT_GE(summary.maxGainReductionDb, summary.meanGainReductionDb);
        EXPECT_GE(summary.meanGainReductionDb, 0.0);
        // 24000 is half a second at 48 kHz; with two channels this shows that numSamples counts
        // frames.
        EXPECT_EQ(summary.numSamples, 24000);
        lastMaximum = summary.maxGainReductionDb;
    }
    EXPECT_GT(lastMaximum, 3.0);

    // A tenth of a second of zeros with no preset: no peak, no reduction, and the text description
    // says the input is silent.
    juce::AudioBuffer<float> silence(1, 4800);
    silence.clear();
    const auto quiet = render(silence, {});
    EXPECT_EQ(quiet.summary.peakIn, 0.0f);
    EXPECT_EQ(quiet.summary.maxGainReductionDb, 0.0);
    EXPECT_TRUE(Render::describeSummary(quiet.summary).contains("peak in silent"));
}

TEST(OfflineRender, MoreThanTwoChannelsAreRefused)
{
    const auto rendered = render(makeSine(3, 1000, sampleRate, 0.5f), {});
    EXPECT_TRUE(rendered.result.failed());
    EXPECT_TRUE(rendered.result.getErrorMessage().contains("mono or stereo"));
}

TEST(OfflineRender, TheCurveMeasurementSeesAPassThroughAndALimiter)
{
    // Returns a callable that builds a new processor with the given preset and Power value each
    // time it is called.
    const auto factory = [](const char* preset, const char* power)
    {
        return [preset, power]
        {
            auto processor = std::make_unique<QMA::TarnwickProcessor>();
            EXPECT_TRUE(Render::applyPreset(*processor, preset).wasOk());
            EXPECT_TRUE(Render::applyParameter(*processor, { "Power", power, false }).wasOk());
            return processor;
        };
    };

    // Power Off passes the input through: the curve is the diagonal and nothing is reduced.
    Render::CurveMeasurement bypassed;
    ASSERT_TRUE(Render::measureCurve(factory("Smash", "Off"), 44100.0, bypassed).wasOk());
    // The static curve holds 34 input and output pairs in dBFS.
    ASSERT_EQ(bypassed.staticCurve.size(), 34u);
    for (const auto& [in, out] : bypassed.staticCurve)
        EXPECT_NEAR(out, in, 0.05f) << "input " << in << " dBFS";
    for (auto reduction : bypassed.responseGainReductionDb)
        EXPECT_EQ(reduction, 0.0f);

    // Smash holds its output nearly level over the top 24 dB, and the step response attacks
    // within milliseconds and has released two seconds after the step.
    Render::CurveMeasurement smash;
    ASSERT_TRUE(Render::measureCurve(factory("Smash", "On"), 44100.0, smash).wasOk());
    const auto& curve = smash.staticCurve;
    // The last point's output may be at most 3 dB above the output of the point twelve places
    // before it.
    EXPECT_LT(curve.back().second - curve[curve.size() - 13].second, 3.0f);
    EXPECT_LT(smash.stepHighDb, 0.0f) << "Smash reaches 10 dB of reduction below full scale";
    // Maps a time to its trace entry as seconds times sampleRate over traceBlock, rounded down; at
    // 44100 Hz with a 441-sample trace block, for instance, 1.0 s maps to entry 100.
    const auto blockAt = [&smash](double seconds)
    { return smash.responseGainReductionDb[(size_t) (seconds * smash.sampleRate / smash.traceBlock)]; };
    // 10 ms before the step there is almost no reduction, 5 ms after it more than 8 dB, still more
    // than 8 dB 10 ms before it ends, and under 1 dB at the trace's end.
    EXPECT_LT(blockAt(smash.stepStartSeconds - 0.01), 1.0f);
    EXPECT_GT(blockAt(smash.stepStartSeconds + 0.005), 8.0f);
    EXPECT_GT(blockAt(smash.stepEndSeconds - 0.01), 8.0f);
    EXPECT_LT(smash.responseGainReductionDb.back(), 1.0f);
}
