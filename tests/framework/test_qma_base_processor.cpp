/*
 * Drives a minimal processor subclass through prepare, process and bypass calls and observes what
 * reaches a recording engine. RecordingDsp logs every parameterChanged call and counts processed
 * and bypassed blocks. Its host meter value changes with each processed block. TestProcessor
 * builds one host meter, one two-choice switch and three float parameters, and installs the engine
 * before initialise(). It adds helpers that run a silent stereo block or move a parameter as a
 * host would. The tests cover the dispatch threshold, forced dispatch after a configuration
 * change, sample-rate comparison, meter publishing, latency reporting, bypass channel clearing and
 * setParameterValue.
 */
#include "framework/qma_base_processor.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
/** Records what the processor tells it; its audio is the input scaled by nothing at all. */
struct RecordingDsp : QMA::BaseDsp
{
    // The latency set here is not reported until the first prepareToPlay: the latency test reads 0
    // before it and 32 after.
    explicit RecordingDsp(QMA::BaseProcessor& owner, int engineLatency) : BaseDsp(owner)
    {
        latency = engineLatency;
    }

    // Only records the configuration in the base fields; nothing is allocated, so repeated
    // prepares just overwrite these four values.
    void prepareToPlay(double rate, int block, int inputs, int outputs) override
    {
        sampleRate = rate;
        blockSize = block;
        numInputChannels = inputs;
        numOutputChannels = outputs;
    }
    void releaseResources() override {}
    void parameterChanged(int index, float value) override { changes.emplace_back(index, value); }
    // Leaves the audio untouched and only advances the block count and host meter, so tests
    // observe dispatch and publishing rather than sound.
    void processFloat(int, const float* const*, float* const*) override { afterBlock(); }
    void processDouble(int, const double* const*, double* const*) override { afterBlock(); }
    // The bypass paths only count, which shows whether the processor handed a bypassed block to
    // the engine: with 32 samples of latency it does, and with none the count stays 0.
    void processBypassedFloat(int, const float* const*, float* const*) override { ++bypassedBlocks; }
    void processBypassedDouble(int, const double* const*, double* const*) override { ++bypassedBlocks; }
    double getMeterValue(int) override { return 0.0; }
    double getHostMeterValue(int index) override { return index == 0 ? hostMeter : 0.0; }

    // After n processed blocks hostMeter is 0.25 * n, replacing the starting 0.125; the meter test
    // relies on these distinct values to tell which block's state was published.
    void afterBlock()
    {
        ++processedBlocks;
        hostMeter = 0.25 * processedBlocks;
    }

    std::vector<std::pair<int, float>> changes;
    double hostMeter = 0.125;
    int processedBlocks = 0;
    int bypassedBlocks = 0;
};

/** A small product: one host meter, three continuous parameters and one switch. */
struct TestProcessor : QMA::BaseProcessor
{
    explicit TestProcessor(int engineLatency = 32, bool allowMonoToStereo = false)
        : monoToStereo(allowMonoToStereo)
    {
        dsp = std::make_unique<RecordingDsp>(*this, engineLatency);
        initialise();
    }

    // The host meter is created before the indexed parameters, so it takes the first host index;
    // indices 0 to 3 are the numbering that parameterChanged receives.
    void createParameters() override
    {
        createHostMeterParameter(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID { "Meter", 1 }, "Meter", juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f));
        const auto text = [](float v, int) { return juce::String(v, 3); };
        const auto parse = [](const juce::String& t) { return t.getFloatValue(); };
        // Default choice 1 is On, which is why a forced dispatch sends 1.0 for index 0; a switch
        // passes its choice index, not a normalised value.
        createChoicesParameter(0, "Switch", { "Off", "On" }, 1);
        createFloatParameter(1, "A", 0.5f, text, parse, false);
        createFloatParameter(2, "B", 0.25f, text, parse, false);
        createFloatParameter(3, "C", 0.75f, text, parse, false);
    }

    // With monoToStereo only mono in and stereo out is accepted, giving the bypass test an output
    // channel with no matching input; otherwise the base rule decides.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        if (monoToStereo)
            return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
                   && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
        return BaseProcessor::isBusesLayoutSupported(layouts);
    }

    // The cast holds because the constructor always installs a RecordingDsp.
    RecordingDsp& engine() { return static_cast<RecordingDsp&>(*dsp); }

    // A cleared two-channel buffer, shorter than the prepared block sizes, is enough because the
    // engine ignores the samples.
    void processFloatBlock(int numSamples = 16)
    {
        juce::AudioBuffer<float> buffer(2, numSamples);
        buffer.clear();
        juce::MidiBuffer midi;
        processBlock(buffer, midi);
    }

    // setValueNotifyingHost takes a normalised value, as a host automation change would.
    void move(const juce::String& id, float normalised)
    {
        valueTreeState.getParameter(id)->setValueNotifyingHost(normalised);
    }

    bool monoToStereo;
};

using Changes = std::vector<std::pair<int, float>>;

// Counts only notifications whose details flag a latency change, so other processor changes do not
// raise the count.
struct LatencyCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        latencyChanges += details.latencyChanged ? 1 : 0;
    }
    int latencyChanges = 0;
};
} // namespace

TEST(BaseProcessorDispatch, UntouchedParametersReachTheEngineOnlyWhenTheyMove)
{
    TestProcessor processor;
    processor.prepareToPlay(48000.0, 64);
    processor.processFloatBlock();
    EXPECT_TRUE(processor.engine().changes.empty());

    // From the last passed value 0.25, a move to 0.25006 stays below the threshold; the next move
    // to 0.25012 is 0.00012 from 0.25, not from 0.25006, so it is passed with index 2.
    processor.move("B", 0.25f + 0.00006f);
    processor.processFloatBlock();
    EXPECT_TRUE(processor.engine().changes.empty()) << "half the threshold is not passed";

    processor.move("B", 0.25f + 0.00012f);
    processor.processFloatBlock();
    ASSERT_EQ(processor.engine().changes.size(), 1u) << "the drift accumulates against the last passed value";
    EXPECT_EQ(processor.engine().changes[0].first, 2);
    EXPECT_FLOAT_EQ(processor.engine().changes[0].second, 0.25012f);

    processor.move("Switch", 0.0f);
    processor.processFloatBlock();
    EXPECT_EQ(processor.engine().changes.back(), std::make_pair(0, 0.0f)) << "switches pass their index";
}

TEST(BaseProcessorDispatch, ChangedConfigurationForcesEveryParameterInIndexOrder)
{
    TestProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    processor.prepareToPlay(44100.0, 512);
    processor.processFloatBlock();
    EXPECT_TRUE(processor.engine().changes.empty()) << "an identical re-prepare forces nothing";

    // Only the rate differs, yet all four parameters arrive with their current values: the switch
    // as 1.0 for On, then the defaults 0.5, 0.25 and 0.75.
    processor.prepareToPlay(48000.0, 512);
    processor.processFloatBlock();
    EXPECT_EQ(processor.engine().changes, (Changes { { 0, 1.0f }, { 1, 0.5f }, { 2, 0.25f }, { 3, 0.75f } }));

    processor.engine().changes.clear();
    processor.processFloatBlock();
    EXPECT_TRUE(processor.engine().changes.empty()) << "the force lasts one block";

    processor.prepareToPlay(48000.0, 256);
    processor.processFloatBlock();
    EXPECT_EQ(processor.engine().changes.size(), 4u) << "a new block size forces too";
}

TEST(BaseProcessorDispatch, SampleRatesCompareWithinDoubleEpsilon)
{
    EXPECT_TRUE(QMA::sampleRatesEqual(48000.0, 48000.0));
    // One step above 48000 differs by about 7.3e-12, far more than the bare double epsilon, so the
    // test requires a tolerance that grows with the magnitude; 0.001 is still outside it.
    EXPECT_TRUE(QMA::sampleRatesEqual(48000.0, std::nextafter(48000.0, 1e9)));
    EXPECT_FALSE(QMA::sampleRatesEqual(48000.0, 48000.001));
    EXPECT_TRUE(QMA::sampleRatesEqual(-1.0, std::nextafter(-1.0, 0.0))) << "negative values compare too";
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // NaN never compares equal, even to itself, while two infinities do and an infinity never
    // matches a finite rate.
    EXPECT_FALSE(QMA::sampleRatesEqual(nan, nan));
    EXPECT_TRUE(QMA::sampleRatesEqual(inf, inf));
    EXPECT_FALSE(QMA::sampleRatesEqual(inf, 48000.0));
}

TEST(BaseProcessorDispatch, HostMeterShowsTheEngineAsThePreviousBlockLeftIt)
{
    TestProcessor processor;
    processor.prepareToPlay(48000.0, 64);
    auto* meter = processor.valueTreeState.getParameter("Meter");

    // The first block publishes 0.125, the engine's value before any block ran, and the second
    // publishes 0.25, what the first block left, so the meter is read before the engine processes.
    processor.processFloatBlock();
    EXPECT_FLOAT_EQ(meter->getValue(), 0.125f);
    processor.processFloatBlock();
    EXPECT_FLOAT_EQ(meter->getValue(), 0.25f);

    juce::AudioBuffer<float> buffer(2, 16);
    juce::MidiBuffer midi;
    // This engine reports 32 samples of latency, so the bypassed block goes to its bypass path,
    // and the meter keeps its last published value.
    processor.processBlockBypassed(buffer, midi);
    EXPECT_FLOAT_EQ(meter->getValue(), 0.25f) << "bypass does not publish";
    EXPECT_EQ(processor.engine().bypassedBlocks, 1);
}

TEST(BaseProcessorLatency, ReportedOnlyWhenItChanges)
{
    TestProcessor processor(32);
    LatencyCounter counter;
    processor.addListener(&counter);
    EXPECT_EQ(processor.getLatencySamples(), 0) << "nothing before the first prepare";

    // Latency moves from 0 to 32 only on the first prepare; the later prepares change rate and
    // block size but not latency, so the listener hears exactly one latency change.
    processor.prepareToPlay(44100.0, 512);
    processor.prepareToPlay(96000.0, 512);
    processor.prepareToPlay(96000.0, 1024);
    EXPECT_EQ(processor.getLatencySamples(), 32);
    EXPECT_EQ(counter.latencyChanges, 1);
    processor.removeListener(&counter);
}

TEST(BaseProcessorBypass, WithoutLatencyClearsOnlyOutputChannelsBeyondTheInput)
{
    // Zero latency with a mono-in, stereo-out layout: channel 0 carries the one input and channel
    // 1 exists only on the output side.
    TestProcessor processor(0, true);
    ASSERT_TRUE(processor.setBusesLayout({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
    processor.prepareToPlay(48000.0, 8);

    juce::AudioBuffer<double> buffer(2, 8);
    for (int i = 0; i < 8; ++i)
    {
        buffer.setSample(0, i, i + 1.0);
        buffer.setSample(1, i, -(i + 1.0));
    }
    juce::MidiBuffer midi;
    processor.processBlockBypassed(buffer, midi);

    // With no latency the engine's bypass path is skipped; channel 0 keeps 1 to 8 and channel 1,
    // filled with -1 to -8, is cleared.
    EXPECT_EQ(processor.engine().bypassedBlocks, 0);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(buffer.getSample(0, i), i + 1.0);
        EXPECT_EQ(buffer.getSample(1, i), 0.0);
    }
}

TEST(BaseProcessorParameters, SetParameterValueIsAHostVisibleChange)
{
    TestProcessor processor;
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float v) override { values.push_back(v); }
        void parameterGestureChanged(int, bool starting) override { gestures.push_back(starting); }
        std::vector<float> values;
        std::vector<bool> gestures;
    } listener;

    auto* parameter = processor.valueTreeState.getParameter("C");
    // The listener must be removed before the test ends: it is declared after the processor, so it
    // is destroyed first and the parameter would keep a dangling pointer.
    parameter->addListener(&listener);
    processor.setParameterValue(3, 0.4f);
    parameter->removeListener(&listener);

    EXPECT_FLOAT_EQ(parameter->getValue(), 0.4f);
    EXPECT_FLOAT_EQ(processor.parameterValues[3]->load(), 0.4f);
    // A gesture begin and end bracket the change, and both the parameter and the engine-side value
    // in parameterValues hold 0.4.
    EXPECT_EQ(listener.gestures, (std::vector<bool> { true, false }));
    EXPECT_FALSE(listener.values.empty());
}
