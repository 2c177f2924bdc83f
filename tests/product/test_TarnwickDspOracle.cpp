/*
 * Checks that the shipped Tarnwick engine gives the same samples as the plain scalar reference
 * engine when both get the same synthetic programme, control settings and automation. programme
 * builds the input, scenarios lists the settings and the per-block automation, render feeds the
 * input block by block as float or double, and expectMatchesThePlainForm compares the two outputs
 * sample by sample and then the two meters. The tests sweep sample rates, channel counts, channel
 * layouts, the baseline kernels and a long repeated run. Both engines in a pair are prepared with
 * the same rate, block size and channel counts before rendering, and their state carries over from
 * block to block.
 */
#include "product/TarnwickDsp.h"
#include "product/TarnwickParameters.h"
#include "support/plain_engine.h"
#include "support/test_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>
#include <vector>

// The shipped engine reorders sums, runs a stereo pair side by side, fuses multiply-adds and
// replaces transcendentals by short series where they agree to rounding; the scalar reference
// shows that none of it changes what comes out beyond rounding (1e-9 is about -180 dBFS).

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double tolerance = 1e-9;
// Used both as the largest block given to prepareToPlay and as the chunk size render feeds, so no
// block exceeds what the engines were prepared for.
constexpr int blockSize = 256;

namespace Param = QMA::TarnwickParameter;

using Setting = std::pair<int, float>;

// One row of the test table: parameter values set once before the first block, the input level,
// and an optional callback run before every block.
struct Scenario
{
    const char* name;
    std::vector<Setting> initial;
    double level; // peak input at the host's scale
    /** Moves the controls before the given block, as the processor does from the host. */
    std::function<void(QMA::BaseDsp&, int block)> automation;
};

/** Quiet and loud passages with a held tone, a burst and a gap, different on each channel
    so that the link has something to do. */
std::vector<std::vector<double>> programme(double rate, int channels, double level, double seconds)
{
    // Truncated to whole samples; the last block is shorter when this is not a multiple of
    // blockSize.
    const int length = static_cast<int>(seconds * rate);
    std::vector<std::vector<double>> signal(static_cast<size_t>(channels), std::vector<double>(length));
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < length; ++n)
        {
            const double t = n / rate;
            // Quiet at 0.05 until 0.15 s, full level to 0.45 s, silence to 0.5 s, a 1.2 burst to
            // 0.52 s, then 0.3 to the end.
            const double envelope = t < 0.15 ? 0.05 : t < 0.45 ? 1.0 : t < 0.5 ? 0.0 : t < 0.52 ? 1.2 : 0.3;
            // Channel 0 carries 110 Hz and 3000 Hz, channel 1 carries 147 Hz and 3500 Hz, so the
            // channels never hold the same signal.
            const double tone =
                std::sin(2.0 * pi * (110.0 + 37.0 * c) * t) + 0.6 * std::sin(2.0 * pi * (3000.0 + 500.0 * c) * t);
            // The two sines sum to at most 1.6, so dividing by it keeps the peak at or below level
            // times envelope; channel 1 is halved on top of that.
            signal[c][n] = level * envelope * tone / 1.6 * (c == 1 ? 0.5 : 1.0);
        }
    return signal;
}

// Copies the input into Sample buffers, so a float run starts from float-rounded input, then
// processes in place and hands the result back as double.
template <typename Sample>
std::vector<std::vector<double>> render(QMA::BaseDsp& dsp, const Scenario& scenario,
                                        const std::vector<std::vector<double>>& input)
{
    std::vector<std::vector<Sample>> buffer;
    for (const auto& channel : input)
        buffer.emplace_back(channel.begin(), channel.end());

    // Applied in table order through the same entry point the automation uses.
    for (const auto& [index, value] : scenario.initial)
        dsp.parameterChanged(index, value);

    const int length = static_cast<int>(input.front().size());
    // Reused across blocks and re-aimed at each block's offset.
    std::vector<Sample*> pointers(buffer.size());
    for (int start = 0, block = 0; start < length; start += blockSize, ++block)
    {
        // Runs before the block is processed, so a change made at block k already affects block
        // k's output.
        if (scenario.automation)
            scenario.automation(dsp, block);
        for (size_t c = 0; c < buffer.size(); ++c)
            pointers[c] = buffer[c].data() + start;
        // For 0.6 s at 44100 Hz this gives 103 full blocks of 256 and a last block of 92.
        const int count = std::min(blockSize, length - start);
        // Input and output pointers are the same, so both engines are exercised processing in
        // place.
        if constexpr (std::is_same_v<Sample, float>)
            dsp.processFloat(count, pointers.data(), pointers.data());
        else
            dsp.processDouble(count, pointers.data(), pointers.data());
    }

    std::vector<std::vector<double>> result;
    for (const auto& channel : buffer)
        result.emplace_back(channel.begin(), channel.end());
    return result;
}

const std::vector<Scenario>& scenarios()
{
    // Built once on first call and shared by every test that reads it.
    static const std::vector<Scenario> table = {
        { "defaults", {}, 3.0, nullptr },
        { "heavy compression, fast attack, short release",
          { { Param::gain, 0.85f },
            { Param::ratio, 0.9f },
            { Param::attack, 0.05f },
            { Param::release, 0.1f },
            { Param::output, 0.7f } },
          4.0,
          nullptr },
        { "link off", { { Param::link, 0.0f }, { Param::gain, 0.7f }, { Param::ratio, 0.8f } }, 4.0, nullptr },
        { "limit off", { { Param::limit, 0.0f }, { Param::gain, 0.9f }, { Param::output, 0.9f } }, 3.0, nullptr },
        { "shaper driven into its limits, detector overflowing",
          { { Param::gain, 1.0f }, { Param::ratio, 1.0f }, { Param::attack, 1.0f }, { Param::output, 1.0f } },
          60.0,
          nullptr },
        { "nearly silent", { { Param::gain, 0.3f } }, 1e-6, nullptr },
        { "power toggled",
          { { Param::ratio, 0.6f } },
          3.0,
          [](QMA::BaseDsp& dsp, int block)
          {
              // Power goes off at blocks 10, 50, 90 and so on, and back on at blocks 25, 65, 105,
              // so each pass through the engine's power switching happens several times.
              if (block % 40 == 10)
                  dsp.parameterChanged(Param::power, 0.0f);
              if (block % 40 == 25)
                  dsp.parameterChanged(Param::power, 1.0f);
          } },
        { "every control moving",
          {},
          4.0,
          [](QMA::BaseDsp& dsp, int block)
          {
              // Ramps from 0 at block 0 to 1.0 at block 63, then jumps back to 0 at block 64.
              const float phase = static_cast<float>(block % 64) / 63.0f;
              dsp.parameterChanged(Param::gain, phase);
              dsp.parameterChanged(Param::ratio, 1.0f - phase);
              dsp.parameterChanged(Param::attack, 0.5f * phase);
              dsp.parameterChanged(Param::release, phase);
              dsp.parameterChanged(Param::output, 0.4f + 0.5f * phase);
              // Block 0 sets link to 0, block 30 to 1, block 60 to 0; limit alternates the same
              // way every 45 blocks.
              if (block % 30 == 0)
                  dsp.parameterChanged(Param::link, (block / 30) % 2 == 0 ? 0.0f : 1.0f);
              if (block % 45 == 0)
                  dsp.parameterChanged(Param::limit, (block / 45) % 2 == 0 ? 0.0f : 1.0f);
          } },
    };
    return table;
}

// Gap between |x| rounded to float and the next float up; for x = 1.0 it is 2^-23, about 1.19e-7.
double floatStep(double x)
{
    const float rounded = std::abs(static_cast<float>(x));
    return static_cast<double>(std::nextafter(rounded, HUGE_VALF) - rounded);
}

template <typename Sample>
void expectMatchesThePlainForm(double rate, int channels, const Scenario& scenario, bool wideVectors = true)
{
    QMA::TarnwickDsp fast(testProcessor());
    QMA::PlainTarnwickDsp plain(testProcessor());
    // Can only turn the wide kernels off, never on where the engine has them disabled.
    fast.wideVectors = wideVectors && fast.wideVectors;
    fast.prepareToPlay(rate, blockSize, channels, channels);
    plain.prepareToPlay(rate, blockSize, channels, channels);

    const auto input = programme(rate, channels, scenario.level, 0.6);
    const auto expected = render<Sample>(plain, scenario, input);
    const auto actual = render<Sample>(fast, scenario, input);

    for (int c = 0; c < channels; ++c)
    {
        double worst = 0.0;
        size_t where = 0;
        for (size_t n = 0; n < expected[c].size(); ++n)
        {
            const double difference = std::abs(actual[c][n] - expected[c][n]);
            // A float result may round the other way: one float step is then the difference.
            const double allowed = std::is_same_v<Sample, float> ? tolerance + floatStep(expected[c][n]) : tolerance;
            // Only samples beyond their allowance are recorded, so worst stays 0 when every sample
            // is within it.
            if (difference > allowed && difference > worst)
            {
                worst = difference;
                where = n;
            }
        }
        EXPECT_EQ(worst, 0.0) << scenario.name << " at " << rate << " Hz, " << channels << " channels, channel " << c
                              << ": off by " << worst << " at sample " << where;
    }

    // The first meter must agree exactly, the second only to 1e-6.
    EXPECT_EQ(fast.getMeterValue(0), plain.getMeterValue(0)) << scenario.name;
    EXPECT_NEAR(fast.getMeterValue(1), plain.getMeterValue(1), 1e-6) << scenario.name;
}
} // namespace

TEST(TarnwickDspOracle, matchesThePlainFormAtEveryRateChannelCountAndSetting)
{
    // 4 rates by 2 channel counts by 8 scenarios, each rendered once in double and once in float.
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int channels : { 1, 2 })
            for (const auto& scenario : scenarios())
            {
                expectMatchesThePlainForm<double>(rate, channels, scenario);
                expectMatchesThePlainForm<float>(rate, channels, scenario);
            }
}

TEST(TarnwickDspOracle, baselineKernelsMatchThePlainFormToo)
{
    // Processors without AVX and fused multiply-add run the kernels compiled for the baseline
    // instruction set; force them here, where the wide ones would run.
    for (double rate : { 44100.0, 96000.0, 192000.0 })
        for (int channels : { 1, 2, 3 })
            for (const auto& scenario : { scenarios().front(), scenarios().back() })
                expectMatchesThePlainForm<double>(rate, channels, scenario, false);
}

// The engines are prepared with unequal input and output counts, while the buffers are sized for
// the larger of the two.
TEST(TarnwickDspOracle, matchesThePlainFormForOtherChannelLayouts)
{
    // More inputs than outputs, and counts past a stereo pair, take the engine's general path.
    const struct
    {
        int inputs;
        int outputs;
    } layouts[] = { { 2, 1 }, { 1, 2 }, { 3, 3 }, { 4, 4 } };
    const Scenario& moving = scenarios().back();

    for (const auto& layout : layouts)
        for (double rate : { 48000.0, 96000.0, 192000.0 })
        {
            QMA::TarnwickDsp fast(testProcessor());
            QMA::PlainTarnwickDsp plain(testProcessor());
            fast.prepareToPlay(rate, blockSize, layout.inputs, layout.outputs);
            plain.prepareToPlay(rate, blockSize, layout.inputs, layout.outputs);

            // For { 2, 1 } this gives two buffers, so the channel that is only an input is
            // compared as well.
            const int channels = std::max(layout.inputs, layout.outputs);
            const auto input = programme(rate, channels, moving.level, 0.3);
            const auto expected = render<double>(plain, moving, input);
            const auto actual = render<double>(fast, moving, input);
            for (int c = 0; c < channels; ++c)
                for (size_t n = 0; n < expected[c].size(); ++n)
                    ASSERT_NEAR(actual[c][n], expected[c][n], tolerance)
                        << layout.inputs << " in, " << layout.outputs << " out at " << rate << " Hz, channel " << c
                        << ", sample " << n;
        }
}

TEST(TarnwickDspOracle, staysWithinToleranceOverALongLoudRunAtEveryRate)
{
    // The envelope recursion feeds its own rounding back; a long loud run would show any drift.
    const Scenario loud{
        "long loud run", { { Param::gain, 0.8f }, { Param::ratio, 0.7f }, { Param::release, 1.0f } }, 4.0, nullptr
    };
    // The engines are prepared once per rate, so their state runs on through all 20 passes without
    // a reset.
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        QMA::TarnwickDsp fast(testProcessor());
        QMA::PlainTarnwickDsp plain(testProcessor());
        fast.prepareToPlay(rate, blockSize, 2, 2);
        plain.prepareToPlay(rate, blockSize, 2, 2);

        double worst = 0.0;
        for (int pass = 0; pass < 20; ++pass)
        {
            // The level rises 1% per pass, from 4.0 up to 4.76 in pass 19, so each pass starts
            // from the state the louder previous one left behind.
            const auto input = programme(rate, 2, loud.level * (1.0 + 0.01 * pass), 1.0);
            const auto expected = render<double>(plain, loud, input);
            const auto actual = render<double>(fast, loud, input);
            for (int c = 0; c < 2; ++c)
                for (size_t n = 0; n < expected[c].size(); ++n)
                    worst = std::max(worst, std::abs(actual[c][n] - expected[c][n]));
        }
        // worst is the largest difference over both channels and every pass, with no float
        // allowance.
        EXPECT_LE(worst, tolerance) << rate << " Hz";
    }
}
