// A host's life, compressed: whatever rates, block sizes, layouts, automation and signals a
// session throws at the plug-in, the output stays finite and bounded.
#include "product/TarnwickProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Output 18 dB up and the shaper's extreme value of 9.8 at the internal level stay well inside.
constexpr double outputBound = 16.0;

// Accumulates over every call: finite stays false once any non-finite sample is seen, and peak
// keeps the largest magnitude so far.
struct Check
{
    bool finite = true;
    double peak = 0.0;

    // Scans only the first numChannels channels, which is the active layout rather than whatever
    // the buffer holds.
    template <typename Sample>
    void add(const juce::AudioBuffer<Sample>& buffer, int numChannels)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto y = (double) buffer.getSample(c, i);
                finite = finite && std::isfinite(y);
                peak = std::max(peak, std::abs(y));
            }
    }
};

// The same channel set is used for input and output, mono for 1 and stereo otherwise.
void setLayout(QMA::TarnwickProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    ASSERT_TRUE(processor.setBusesLayout({ { set }, { set } }));
}

// Fills only the first numSamples samples of each channel with one of four signal kinds chosen by
// kind.
template <typename Sample>
void fillSignal(juce::AudioBuffer<Sample>& buffer, int numSamples, juce::Random& random, int kind)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            double x = 0.0;
            switch (kind)
            {
                case 0: x = random.nextDouble() * 2.0 - 1.0; break;                    // full-scale noise
                // The square flips every 37 samples, a period of 74.
                case 1: x = ((i / 37) % 2 == 0) ? 1.0 : -1.0; break;                   // full-scale square
                case 2: x = 0.0; break;                                                // silence
                default: x = 4.0 * std::sin(0.003 * i + c); break;                     // 12 dB over full scale
            }
            buffer.setSample(c, i, (Sample) x);
        }
}
} // namespace

TEST(TarnwickStress, ManyPrepareProcessReleaseCyclesAcrossRatesBlockSizesAndLayouts)
{
    const double rates[] = { 8000, 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000 };
    // A fixed seed makes every run of this test follow the same sequence of rates, sizes, signals
    // and settings.
    juce::Random random(20261213);
    QMA::TarnwickProcessor processor;
    Check check;
    int cycles = 0;

    for (int cycle = 0; cycle < 40; ++cycle)
    {
        // Layout alternates with the cycle: cycle 0 is mono at 8000 Hz, cycle 1 stereo at 11025
        // Hz, and each of the ten rates recurs four times in 40 cycles.
        const auto channels = 1 + cycle % 2;
        setLayout(processor, channels);
        const auto rate = rates[cycle % std::size(rates)];
        // The prepared block size is a power of two from 1 to 8192, since the range's end is
        // excluded.
        const auto preparedBlock = 1 << random.nextInt({ 0, 14 });
        processor.prepareToPlay(rate, preparedBlock);

        for (int block = 0; block < 12; ++block)
        {
            // Hosts may send more than they announced; the engine works sample by sample.
            const auto numSamples = 1 + random.nextInt(8192);
            for (int p = 0; p < QMA::TarnwickParameter::numInputParameters; ++p)
            {
                // Each parameter lands on 0, on 1 or on a random value in between.
                const auto extreme = random.nextInt(3);
                processor.setParameterValue(p, extreme == 0 ? 0.0f : extreme == 1 ? 1.0f : random.nextFloat());
            }

            juce::MidiBuffer midi;
            if (random.nextBool())
            {
                juce::AudioBuffer<float> buffer(channels, numSamples);
                fillSignal(buffer, numSamples, random, random.nextInt(4));
                // About one float block in eight goes through the bypass path; double blocks are
                // always processed.
                random.nextInt(8) == 0 ? processor.processBlockBypassed(buffer, midi)
                                       : processor.processBlock(buffer, midi);
                // The buffer now holds the output, which is what gets checked.
                check.add(buffer, channels);
            }
            else
            {
                juce::AudioBuffer<double> buffer(channels, numSamples);
                fillSignal(buffer, numSamples, random, random.nextInt(4));
                processor.processBlock(buffer, midi);
                check.add(buffer, channels);
            }
        }
        // Released and then prepared again at a new rate, size and layout on the next cycle.
        processor.releaseResources();
        ++cycles;
    }

    EXPECT_EQ(cycles, 40);
    EXPECT_TRUE(check.finite);
    EXPECT_LT(check.peak, outputBound);
}

TEST(TarnwickStress, AutomationEverySampleAtTheExtremes)
{
    QMA::TarnwickProcessor processor;
    // Prepared for one-sample blocks and fed one sample per call, 48000 calls, one second at this
    // rate.
    processor.prepareToPlay(48000.0, 1);
    juce::AudioBuffer<double> buffer(2, 1);
    juce::MidiBuffer midi;
    Check check;

    for (int i = 0; i < 48000; ++i)
    {
        // Every sample a block of its own, every parameter jumping end to end.
        for (int p = 0; p < QMA::TarnwickParameter::numInputParameters; ++p)
            processor.setParameterValue(p, ((i + p) / 5) % 2 == 0 ? 0.0f : 1.0f);
        buffer.setSample(0, 0, std::sin(0.05 * i));
        // The right channel carries a full-scale square with a period of 100 samples.
        buffer.setSample(1, 0, ((i / 50) % 2) ? 1.0 : -1.0);
        processor.processBlock(buffer, midi);
        check.add(buffer, 2);
    }
    EXPECT_TRUE(check.finite);
    EXPECT_LT(check.peak, outputBound);
}

TEST(TarnwickStress, NonFiniteAndAbsurdInputGivesFiniteOutput)
{
    const auto inf = std::numeric_limits<double>::infinity();
    struct Row
    {
        double value;
        bool passesSignalSoonAfter; // an absurdly loud signal rightly charges the envelope to its floor
    };
    const Row rows[] = {
        { std::numeric_limits<double>::quiet_NaN(), true }, { inf, true }, { -inf, true },
        { std::numeric_limits<double>::denorm_min(), true }, { 1e300, false }, { -1e300, false },
        { std::numeric_limits<double>::max(), false },
    };

    // A fresh processor per row, so nothing one bad value leaves behind carries into the next row.
    for (const auto& [bad, passesSignalSoonAfter] : rows)
    {
        QMA::TarnwickProcessor processor;
        processor.prepareToPlay(48000.0, 256);
        juce::MidiBuffer midi;
        juce::AudioBuffer<double> buffer(2, 256);
        Check check;

        for (int block = 0; block < 200; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    // Blocks 20 to 39 (5120 samples, about 107 ms) carry the bad value on all of
                    // channel 1 and on every third sample of channel 0.
                    const auto badStretch = block >= 20 && block < 40 && (i % 3 == 0 || c == 1);
                    buffer.setSample(c, i, badStretch ? bad : 0.5 * std::sin(0.01 * (block * 256 + i)));
                }
            processor.processBlock(buffer, midi);
            check.add(buffer, 2);
        }
        EXPECT_TRUE(check.finite) << "after " << bad;
        EXPECT_LT(check.peak, outputBound) << "after " << bad;

        // Bad samples count as silence: the plug-in did not go silent for good.
        double lastPeak = 0.0;
        for (int i = 0; i < 256; ++i)
            lastPeak = std::max(lastPeak, std::abs(buffer.getSample(0, i)));
        if (passesSignalSoonAfter)
        {
            EXPECT_GT(lastPeak, 0.05) << "after " << bad;
        }
    }
}
