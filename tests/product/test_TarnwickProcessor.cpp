/*
 * Exercises the Tarnwick processor through its public JUCE interface: parameter ids, defaults and
 * texts in both directions, the 32-sample bypass delay and latency, the seven programs and when a
 * recall is applied, the Gain and Output link during a user's drag, the saved-state block and how
 * loading tolerates or refuses it, and which parameter notifications VST3 and LV2 hosts receive.
 * Helpers in anonymous namespaces look parameters up by id, snapshot all values, build state
 * blocks by hand and stand in for host listeners. Every test constructs its own processor. Tests
 * that set the static wrapper type reset it to Undefined right after construction, so later
 * processors are not affected.
 */
#include "framework/qma_juce_compat.h"
#include "product/TarnwickProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

namespace
{
// Looks the parameter up through the value tree state by id. The failure message carries the id,
// which shows which row of a table asked for a parameter that does not exist.
juce::RangedAudioParameter& parameter(QMA::TarnwickProcessor& processor, const juce::String& id)
{
    auto* p = processor.valueTreeState.getParameter(id);
    EXPECT_NE(p, nullptr) << id;
    return *p;
}

juce::String text(QMA::TarnwickProcessor& processor, const juce::String& id, float value)
{
    // Renders a normalized value with the parameter's own text function. A maximum length of 1024
    // keeps the text from being shortened.
    return parameter(processor, id).getText(value, 1024);
}

// Collects the normalized values in host order, with the meter first, so a whole state can be
// compared before and after a restore.
std::vector<float> allValues(QMA::TarnwickProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back(p->getValue());
    return values;
}

/** Delays by 32 samples: an impulse train of distinct values comes out exactly 32 late. */
template <typename Sample>
void expectBypassDelaysBy32()
{
    QMA::TarnwickProcessor processor;
    // A block of 100 samples is longer than the 32-sample delay, so both the zeros that come out
    // first and the delayed input appear in the same block.
    processor.prepareToPlay(48000.0, 100);
    juce::AudioBuffer<Sample> buffer(2, 100);
    for (int i = 0; i < 100; ++i)
    {
        // Every value is a small integer over a power of two, so it is exact in float and double
        // and can be compared with ASSERT_EQ. Channel 1 is channel 0 times -2, so swapped or mixed
        // channels would fail the test.
        buffer.setSample(0, i, (Sample) (i + 1) / 128);
        buffer.setSample(1, i, -(Sample) (i + 1) / 64);
    }
    juce::MidiBuffer midi;
    processor.processBlockBypassed(buffer, midi);
    for (int i = 0; i < 100; ++i)
    {
        // Output sample i should be input sample i - 32, whose value is (i - 31) / 128. For
        // example, at i = 32 the expected value is 1/128, the first input sample.
        const auto expected = i < 32 ? Sample(0) : (Sample) (i - 31) / 128;
        ASSERT_EQ(buffer.getSample(0, i), expected) << i;
        ASSERT_EQ(buffer.getSample(1, i), -2 * expected) << i;
    }
}
} // namespace

TEST(TarnwickParameters, HostSeesNineParametersWithTheirIdsDefaultsAndFlags)
{
    QMA::TarnwickProcessor processor;
    struct Row
    {
        const char* id;
        float defaultValue;
        const char* defaultText;
        bool meta;
    };
    // The rows are in host order. The meter's text is not checked because it has no fixed default
    // reading.
    const Row rows[] = {
        { "Gain Reduction", 0.0f, nullptr, false }, { "Power", 1.0f, "On", false },
        { "Limit", 1.0f, "On", false },             { "Link", 1.0f, "On", false },
        { "Gain", 0.5f, "0.00 dB", true },          { "Ratio", 0.0f, "1:2.0", false },
        { "Attack", 0.5f, "2.84 mSec", false },     { "Release", 0.5f, "1.00 Sec", false },
        { "Output", 0.611f, "-3.05 dB", true },
    };

    const auto& parameters = processor.getParameters();
    ASSERT_EQ(parameters.size(), 9);
    for (int i = 0; i < 9; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(p, nullptr);
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(p->getParameterID(), rows[i].id);
        EXPECT_EQ(p->getName(100), rows[i].id);
        EXPECT_EQ(p->getVersionHint(), 1);
        // Defaults are compared exactly, so the normalized default must be stored as this float,
        // not computed from a rounded range.
        EXPECT_EQ(p->getDefaultValue(), rows[i].defaultValue);
        EXPECT_EQ(p->isMetaParameter(), rows[i].meta);
        EXPECT_TRUE(p->isAutomatable());
        if (rows[i].defaultText != nullptr)
        {
            EXPECT_EQ(p->getCurrentValueAsText(), rows[i].defaultText);
        }
    }
    // Only the first parameter is checked for the gain-reduction category, which lets hosts show
    // it as a compressor meter.
    EXPECT_EQ(parameters[0]->getCategory(), juce::AudioProcessorParameter::compressorLimiterGainReductionMeter);
    // Eight controls plus one host meter account for the nine parameters the host sees.
    EXPECT_EQ(processor.numParameters, 8);
    EXPECT_EQ(processor.numHostMeterParameters, 1);
    EXPECT_EQ(processor.getName(), "Tarnwick");
    EXPECT_TRUE(processor.supportsDoublePrecisionProcessing());
    EXPECT_FALSE(processor.acceptsMidi() || processor.producesMidi() || processor.isMidiEffect());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    // With no bypass parameter, bypassing goes through processBlockBypassed, which the bypass
    // tests below cover.
    EXPECT_EQ(processor.getBypassParameter(), nullptr);
}

TEST(TarnwickParameters, DisplayTexts)
{
    QMA::TarnwickProcessor processor;
    const auto smallestNormal = std::numeric_limits<float>::min();
    struct Row
    {
        const char* id;
        float value;
        const char* expected;
    };
    // The number of decimals drops as the integer part grows. Attack at 0.5 shows "2.84 mSec" but
    // at 0.75 shows "10.1 mSec", and Ratio above 10 keeps only the point ("1:20."). The ends show
    // as infinity marks: Ratio 1.0 is "1:oo" and Output 0 is "-oo".
    const Row rows[] = {
        { "Gain", 0.0f, "-36.0 dB" },   { "Gain", 0.5f, "0.00 dB" },    { "Gain", 1.0f, "36.00 dB" },
        { "Gain", 0.05f, "-32.4 dB" },  { "Gain", 0.75f, "10.00 dB" },  { "Ratio", 0.0f, "1:2.0" },
        { "Ratio", 0.5f, "1:7.0" },     { "Ratio", 1.0f, "1:oo" },      { "Ratio", 0.75f, "1:20." },
        { "Ratio", 0.9f, "1:44." },     { "Ratio", 0.99f, "1:94." },    { "Ratio", 0.62333f, "1:10." },
        { "Attack", 0.0f, "0.20 mSec" }, { "Attack", 0.5f, "2.84 mSec" }, { "Attack", 1.0f, "20.0 mSec" },
        { "Attack", 0.75f, "10.1 mSec" }, { "Release", 0.0f, "0.10 Sec" }, { "Release", 0.5f, "1.00 Sec" },
        { "Release", 1.0f, "2.00 Sec" }, { "Output", 0.0f, "-oo" },     { "Output", 0.5f, "-7.36 dB" },
        { "Output", 1.0f, "18.00 dB" },  { "Output", 0.611f, "-3.05 dB" },
        // At most the smallest normal float counts as zero; the next float up is a level.
        { "Output", smallestNormal / 2, "-oo" }, { "Output", smallestNormal, "-oo" },
        { "Output", std::nextafter(smallestNormal, 1.0f), "-24.0 dB" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(text(processor, row.id, row.value), row.expected) << row.id << " at " << row.value;

    // Switch parameters show Off and On rather than a number.
    EXPECT_EQ(text(processor, "Power", 0.0f), "Off");
    EXPECT_EQ(text(processor, "Link", 1.0f), "On");
}

TEST(TarnwickParameters, TextToValue)
{
    QMA::TarnwickProcessor processor;
    struct Row
    {
        const char* id;
        const char* text;
        float expected;
    };
    // Out-of-range texts clamp: "1000" gives 1 and "-50 dB" gives Gain 0. For Gain, "nan" gives 1,
    // leading spaces and a plus sign are accepted, and "rubbish" gives 0.5, the 0 dB position.
    // Output "-oo" does not map to 0.
    const Row rows[] = {
        { "Gain", "0 dB", 0.5f },      { "Gain", "-1.2", 0.45f },    { "Gain", "-50 dB", 0.0f },
        { "Gain", "1000", 1.0f },      { "Gain", "nan", 1.0f },      { "Gain", "  +36", 1.0f },
        { "Gain", "rubbish", 0.5f },   { "Ratio", "4", 0.3f },       { "Ratio", "1:5.5", 0.0f },
        { "Ratio", "1000", 1.0f },     { "Attack", "1000", 1.0f },   { "Attack", "2.83863", 0.5f },
        { "Release", "1.0 Sec", 0.5f }, { "Release", "1000", 1.0f }, { "Output", "-oo", 0.6720459f },
        { "Output", "1000", 1.0f },    { "Output", "-24", 0.0f },
    };
    for (const auto& row : rows)
        EXPECT_NEAR(parameter(processor, row.id).getValueForText(row.text), row.expected, 1e-6f)
            << row.id << " from \"" << row.text << "\"";

    EXPECT_EQ(parameter(processor, "Power").getValueForText("Off"), 0.0f);
    EXPECT_EQ(parameter(processor, "Power").getValueForText("On"), 1.0f);
}

TEST(TarnwickBypass, DelaysTheInputByTheLatencyInBothPrecisions)
{
    // The processor reports double-precision support, so both processBlockBypassed overloads must
    // delay by the same amount.
    expectBypassDelaysBy32<float>();
    expectBypassDelaysBy32<double>();
}

TEST(TarnwickProcessorLatency, IsThirtyTwoAtEveryRate)
{
    // Latency is reported in samples and stays 32 at each tested rate, from 44.1 kHz up to 192
    // kHz.
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        QMA::TarnwickProcessor processor;
        processor.prepareToPlay(rate, 256);
        EXPECT_EQ(processor.getLatencySamples(), 32) << rate;
    }
}

//==============================================================================
TEST(TarnwickPrograms, SevenNamedProgramsWithClampedIndices)
{
    QMA::TarnwickProcessor processor;
    // Program names in index order. The table in EveryPresetShowsItsPrintedTexts gives each
    // program's values.
    const char* names[] = { "Default", "GainRider", "Tighten", "UpFront", "Smash", "AddPresence", "Subtle" };
    ASSERT_EQ(processor.getNumPrograms(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(processor.getProgramName(i), names[i]);
    // Indices outside 0 to 6 clamp to the nearest program instead of failing: -1 gives the first
    // and 7 gives the last.
    EXPECT_EQ(processor.getProgramName(-1), "Default");
    EXPECT_EQ(processor.getProgramName(7), "Subtle");
    EXPECT_EQ(processor.getCurrentProgram(), 0);

    // Renaming is ignored and the built-in name stays.
    processor.changeProgramName(0, "X");
    EXPECT_EQ(processor.getProgramName(0), "Default");

    const auto& defaults = processor.presets[0];
    // Preset values are in control order without the meter, the same order as lastParameterValues,
    // so index i matches in both.
    for (int i = 0; i < processor.numParameters; ++i)
        EXPECT_EQ(defaults.values[(size_t) i], processor.lastParameterValues[(size_t) i])
            << "the Default program is the parameters' defaults";
}

TEST(TarnwickPrograms, FirstRecallAfterConstructionOrFirstPrepareIsSkipped)
{
    QMA::TarnwickProcessor processor;
    // The first recall after construction is dropped: the program stays 0 and Gain keeps its
    // default.
    processor.setCurrentProgram(3);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(parameter(processor, "Gain").getValue(), 0.5f);

    // The second recall applies. "1:7.5" is UpFront's ratio, program 3 in the preset table.
    processor.setCurrentProgram(3);
    EXPECT_EQ(processor.getCurrentProgram(), 3);
    EXPECT_EQ(text(processor, "Ratio", parameter(processor, "Ratio").getValue()), "1:7.5");

    processor.prepareToPlay(48000.0, 64);
    // After the first prepareToPlay the next recall is dropped again, so program 3 stays current.
    processor.setCurrentProgram(1);
    EXPECT_EQ(processor.getCurrentProgram(), 3) << "the first prepare arms the skip again";
}

TEST(TarnwickPrograms, AfterAProcessedBlockRecallAppliesAtOnceAndClamps)
{
    QMA::TarnwickProcessor processor;
    processor.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    // One processed block counts as running, so the recall below is not skipped.
    processor.processBlock(buffer, midi);

    processor.setCurrentProgram(4);
    EXPECT_EQ(processor.getCurrentProgram(), 4);
    const std::pair<const char*, const char*> smash[] = {
        { "Gain", "36.00 dB" },  { "Ratio", "1:oo" },     { "Attack", "0.20 mSec" },
        { "Release", "0.18 Sec" }, { "Output", "-11.8 dB" },
    };
    // Smash's values as texts, matching row 4 of the preset table.
    for (const auto& [id, expected] : smash)
        EXPECT_EQ(parameter(processor, id).getCurrentValueAsText(), expected) << id;
    // Output holds the preset's exact value, so the recall was not shifted by the Gain and Output
    // link.
    EXPECT_EQ(parameter(processor, "Output").getValue(), 0.285221f) << "link disabled: exact values";
    EXPECT_EQ(parameter(processor, "Gain").getValue(), 1.0f);

    // Out-of-range recalls clamp too: -5 becomes 0 and 100 becomes 6.
    processor.setCurrentProgram(-5);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    processor.setCurrentProgram(100);
    EXPECT_EQ(processor.getCurrentProgram(), 6);
    // 0.684974 is Subtle's Gain, 6.10 dB in the preset table, which shows that the clamped recall
    // loaded program 6's values.
    EXPECT_EQ(parameter(processor, "Gain").getValue(), 0.684974f);
}


namespace
{
void dispatchPendingMessages()
{
    // With true, dispatchNextMessageOnSystemQueue returns false once no message is waiting.
    // Looping until then delivers everything that was posted asynchronously.
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

/** What a VST3 host hears through JUCE's wrapper: nothing while the host's own parameter call
    runs (as when it moves the "Program" parameter), everything else. */
struct Vst3HostView : juce::AudioProcessorListener
{
    // Ignores notifications while the simulated host call is running and records the others in
    // order as index and value pairs.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        if (!insideHostCall)
            heard.push_back({ index, value });
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    // Counts gesture starts so the test can check that a recall opens no gesture.
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }

    bool insideHostCall = false;
    std::vector<std::pair<int, float>> heard;
    int gestures = 0;
};
} // namespace

TEST(TarnwickPrograms, AVst3HostHearsTheChangedValuesOnceItsOwnCallHasReturned)
{
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone })
    {
        // The wrapper type is static state read at construction, so it is set just before the
        // processor is built and reset just after.
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        QMA::TarnwickProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        const auto isVst3 = wrapper == juce::AudioProcessor::wrapperType_VST3;
        processor.prepareToPlay(48000.0, 64);
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        // A processed block first, because an earlier test shows that the first recall after
        // prepareToPlay is skipped.
        processor.processBlock(buffer, midi);

        Vst3HostView host;
        processor.addListener(&host);
        // Marks the span of the host's own call. Anything the processor reports during it is lost,
        // as it would be for a VST3 host.
        host.insideHostCall = true;
        processor.setCurrentProgram(4);
        host.insideHostCall = false;
        // Nothing survives the call itself. VST3 needs the later, posted announcement, while
        // Standalone notified during the call and this listener dropped it.
        EXPECT_TRUE(host.heard.empty());
        // Delivers the announcement the processor posted for the VST3 host.
        dispatchPendingMessages();

        // Smash differs from Default in Gain, Ratio, Attack, Release and Output; other hosts
        // heard them from the recall itself.
        std::vector<std::pair<int, float>> expected;
        // Only the VST3 processor re-announces, and it does so in control order with the values
        // now held. The Standalone processor is expected to add nothing.
        if (isVst3)
            for (const auto* id : { "Gain", "Ratio", "Attack", "Release", "Output" })
                expected.push_back({ parameter(processor, id).getParameterIndex(), parameter(processor, id).getValue() });
        EXPECT_EQ(host.heard, expected) << processor.getWrapperTypeDescription(wrapper);
        // The re-announcement reports values without opening a gesture.
        EXPECT_EQ(host.gestures, 0);
        processor.removeListener(&host);
    }
}

TEST(TarnwickPrograms, EveryPresetShowsItsPrintedTexts)
{
    QMA::TarnwickProcessor processor;
    // One row per program, with columns in the order of ids below: Gain, Ratio, Attack, Release
    // and Output.
    const char* texts[7][5] = {
        { "0.00 dB", "1:2.0", "2.84 mSec", "1.00 Sec", "-3.05 dB" },
        { "3.28 dB", "1:2.7", "1.99 mSec", "0.51 Sec", "-7.81 dB" },
        { "9.09 dB", "1:4.7", "1.04 mSec", "0.20 Sec", "-11.0 dB" },
        { "36.00 dB", "1:7.5", "0.20 mSec", "0.18 Sec", "-16.6 dB" },
        { "36.00 dB", "1:oo", "0.20 mSec", "0.18 Sec", "-11.8 dB" },
        { "5.50 dB", "1:oo", "0.59 mSec", "0.32 Sec", "-9.40 dB" },
        { "6.10 dB", "1:3.2", "1.96 mSec", "0.98 Sec", "-10.0 dB" },
    };
    const char* ids[] = { "Gain", "Ratio", "Attack", "Release", "Output" };
    for (int p = 0; p < 7; ++p)
    {
        const auto& preset = processor.presets[(size_t) p];
        EXPECT_EQ(preset.index, p);
        // Each preset holds eight values. The first three, Power, Limit and Link, are 1.0 (On) in
        // every preset, and value k + 3 is the control named ids[k].
        EXPECT_EQ(preset.numValues, 8);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(preset.values[(size_t) k], 1.0f);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(text(processor, ids[k], preset.values[(size_t) k + 3]), texts[p][k]) << preset.name;
    }
}

//==============================================================================
TEST(TarnwickLayouts, OnlyMonoToMonoAndStereoToStereo)
{
    QMA::TarnwickProcessor processor;
    using Set = juce::AudioChannelSet;
    const auto discreteTwo = Set::discreteChannels(2);
    struct Row
    {
        const char* name;
        juce::Array<Set> inputs, outputs;
        bool supported;
    };
    // The rows accept only input and output sets that are equal and have one or two channels. Two
    // discrete channels pass, two discrete channels to stereo fail, and equal 5.1 sets fail.
    const Row rows[] = {
        { "mono to mono", { Set::mono() }, { Set::mono() }, true },
        { "stereo to stereo", { Set::stereo() }, { Set::stereo() }, true },
        { "mono to stereo", { Set::mono() }, { Set::stereo() }, false },
        { "stereo to mono", { Set::stereo() }, { Set::mono() }, false },
        { "no input", { Set::disabled() }, { Set::stereo() }, false },
        { "missing input bus", {}, { Set::stereo() }, false },
        { "no output", { Set::stereo() }, { Set::disabled() }, false },
        { "5.1", { Set::create5point1() }, { Set::create5point1() }, false },
        { "two discrete", { discreteTwo }, { discreteTwo }, true },
        { "two discrete to stereo", { discreteTwo }, { Set::stereo() }, false },
    };
    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = row.inputs;
        layout.outputBuses = row.outputs;
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), row.supported) << row.name;
    }
}

//==============================================================================
namespace
{
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    // Counts every value-change callback, including ones that repeat a value, so tests can see how
    // many times a host would be told.
    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool) override {}
    int changes = 0;
};

/** One step of the user's right-drag: the knob sets its parameter, then tells the link. */
void userStep(QMA::TarnwickProcessor& processor, const juce::String& id, float to)
{
    // The old value is read before the set, because followUserMove needs the distance moved.
    // Calling it after setValueNotifyingHost follows the order in which the knob acts.
    auto& moved = parameter(processor, id);
    const auto from = moved.getValue();
    moved.setValueNotifyingHost(to);
    processor.link->followUserMove(from, to);
}
} // namespace

TEST(TarnwickGainOutputLink, OutsideTheUsersGestureOnlyRecords)
{
    QMA::TarnwickProcessor processor;
    // Outside a gesture a change is only recorded, in lastValues[0] for Gain, and Output keeps its
    // default.
    parameter(processor, "Gain").setValueNotifyingHost(0.6f);
    EXPECT_EQ(parameter(processor, "Output").getValue(), 0.611f);
    EXPECT_EQ(processor.link->lastValues[0].load(), 0.6f);

    // A gesture that has already ended leaves later steps unlinked.
    processor.link->beginUserGesture("Gain");
    processor.link->endUserGesture();
    userStep(processor, "Gain", 0.7f);
    EXPECT_EQ(parameter(processor, "Output").getValue(), 0.611f) << "after the button came up";
}

TEST(TarnwickGainOutputLink, TheUsersStepMovesTheOtherInverselyOnceWithClamping)
{
    QMA::TarnwickProcessor processor;
    auto& gain = parameter(processor, "Gain");
    auto& output = parameter(processor, "Output");
    processor.link->beginUserGesture("Gain");

    ChangeCounter outputChanges;
    output.addListener(&outputChanges);
    // Gain rises by 0.1 during the gesture, so Output falls by the same normalized step, from
    // 0.611 to 0.511, in one change.
    userStep(processor, "Gain", 0.6f);
    output.removeListener(&outputChanges);
    EXPECT_NEAR(output.getValue(), 0.511f, 1e-6f);
    EXPECT_EQ(outputChanges.changes, 1) << "one move of Gain, one change of Output";

    processor.link->beginUserGesture("Output");
    // The link works the other way as well: Output rises from 0.511 to 0.6, up 0.089, so Gain
    // falls from 0.6 to 0.511.
    userStep(processor, "Output", 0.6f);
    EXPECT_NEAR(gain.getValue(), 0.511f, 1e-6f);

    output.setValueNotifyingHost(0.05f);
    gain.setValueNotifyingHost(0.5f);
    processor.link->beginUserGesture("Gain");
    // Output is at 0.05 and Gain rises by 0.1, so Output would reach -0.05. It clamps to 0.
    userStep(processor, "Gain", 0.6f);
    EXPECT_EQ(output.getValue(), 0.0f);
    // Gain falls back by 0.1 and Output rises from the clamped 0 to 0.1, not to 0.05. The link
    // does not remember the amount that was cut off.
    userStep(processor, "Gain", 0.5f);
    EXPECT_NEAR(output.getValue(), 0.1f, 1e-6f) << "the clamped value is the new baseline";
    processor.link->endUserGesture();
}

TEST(TarnwickGainOutputLink, ChangesOutsideTheGestureBecomeTheBaseline)
{
    QMA::TarnwickProcessor processor;
    auto& gain = parameter(processor, "Gain");
    gain.setValueNotifyingHost(0.8f);
    processor.link->beginUserGesture("Gain");
    // Gain was set to 0.8 outside the gesture, so the step to 0.85 counts as +0.05 from there, not
    // from the default, and Output falls to 0.561.
    userStep(processor, "Gain", 0.85f);
    EXPECT_NEAR(parameter(processor, "Output").getValue(), 0.611f - 0.05f, 1e-6f);
    processor.link->endUserGesture();
}

//==============================================================================
namespace
{
juce::MemoryBlock saveState(QMA::TarnwickProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

juce::MemoryBlock blockWithText(const juce::String& xmlText, std::optional<int> lengthField = {})
{
    juce::MemoryOutputStream out;
    out.writeInt((int) 0x21324356);
    const auto utf8 = xmlText.toStdString();
    out.writeInt(lengthField.value_or((int) utf8.size()));
    out.write(utf8.data(), utf8.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

void moveEveryParameter(QMA::TarnwickProcessor& processor)
{
    // Every control is moved off its default, so a restore that brings back defaults, or one that
    // changes nothing, can be told apart.
    const std::pair<const char*, float> moves[] = {
        { "Power", 0.0f }, { "Limit", 0.0f }, { "Link", 0.0f },    { "Gain", 0.7f },
        { "Ratio", 0.3f }, { "Attack", 0.2f }, { "Release", 0.9f }, { "Output", 0.45f },
    };
    for (const auto& [id, value] : moves)
        parameter(processor, id).setValueNotifyingHost(value);
}

juce::File fixture(const char* name)
{
    // TARNWICK_TEST_DATA_DIR is a preprocessor macro the test build must define, naming the folder
    // of saved fixture blocks.
    return juce::File(TARNWICK_TEST_DATA_DIR).getChildFile(name);
}
juce::MemoryBlock loadFixture(const char* name)
{
    juce::MemoryBlock block;
    EXPECT_TRUE(fixture(name).loadFileAsData(block)) << name;
    return block;
}
} // namespace

TEST(TarnwickState, FreshBlockLayout)
{
    QMA::TarnwickProcessor processor;
    const auto block = saveState(processor);
    const auto* bytes = static_cast<const char*>(block.getData());
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(juce::String(bytes, 4), "VC2!");
    // The length field counts only the text: the total size minus 8 header bytes and 1 terminating
    // zero.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    const juce::String xmlText(juce::CharPointer_UTF8(bytes + 8), block.getSize() - 9);
    // The XML declaration, a space and the root are on one line with no line breaks, so saved
    // bytes do not change with platform line endings.
    EXPECT_TRUE(xmlText.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK><PARAM id=\"Attack\" value="));
    EXPECT_FALSE(xmlText.containsAnyOf("\r\n"));

    const auto xml = juce::parseXML(xmlText);
    ASSERT_NE(xml, nullptr);
    juce::StringArray ids;
    for (auto* child : xml->getChildIterator())
        ids.add(child->getStringAttribute("id"));
    // Entries are written sorted by id and include the meter, which is why Attack comes first.
    EXPECT_EQ(ids.joinIntoString(","), "Attack,Gain,Gain Reduction,Limit,Link,Output,Power,Ratio,Release");
}

TEST(TarnwickState, RoundTripRestoresEveryParameterAndSavesTheSameBytes)
{
    QMA::TarnwickProcessor source;
    moveEveryParameter(source);
    const auto saved = saveState(source);

    QMA::TarnwickProcessor restored;
    restored.setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_EQ(allValues(restored), allValues(source));
    // Restoring and saving again gives identical bytes, so a save after a load does not alter a
    // project.
    EXPECT_EQ(saveState(restored), saved);
}

TEST(TarnwickState, SavedFixturesStayLoadable)
{
    struct Row
    {
        const char* file;
        std::vector<float> values; // host order, Gain Reduction first
    };
    const Row rows[] = {
        { "state_defaults.bin", { 0, 1, 1, 1, 0.5f, 0, 0.5f, 0.5f, 0.611f } },
        { "state_smash.bin", { 0, 1, 1, 1, 1, 1, 0, 0.111329f, 0.285221f } },
        { "state_every_parameter_moved.bin", { 0, 0, 0, 0, 0.7f, 0.3f, 0.2f, 0.9f, 0.45f } },
    };
    for (const auto& row : rows)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE(fixture(row.file).loadFileAsData(block)) << row.file;
        QMA::TarnwickProcessor processor;
        // The moved values ensure that each value in the row came from the file. Power is then set
        // back to 1 so that state_every_parameter_moved.bin must set it to 0 itself.
        moveEveryParameter(processor);
        parameter(processor, "Power").setValueNotifyingHost(1.0f);
        processor.setStateInformation(block.getData(), (int) block.getSize());
        EXPECT_EQ(allValues(processor), row.values) << row.file;
        // A re-save matching the file byte for byte shows the reader and writer agree on
        // formatting, order and number text.
        EXPECT_EQ(saveState(processor), block) << row.file << " reads back byte for byte";
    }
}

TEST(TarnwickState, LenientWhereHostsNeedIt)
{
    const auto stateText = [](const juce::String& root) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root
               + "><PARAM id=\"Gain\" value=\"0.25\"/><PARAM id=\"Unknown\" value=\"x\"/>"
                 "<PARAM id=\"Gain\" value=\"0.75\"/></"
               + root + ">";
    };

    QMA::TarnwickProcessor processor;
    parameter(processor, "Ratio").setValueNotifyingHost(0.4f);
    const auto lowerCase = blockWithText(stateText("ok"));
    processor.setStateInformation(lowerCase.getData(), (int) lowerCase.getSize());
    // The root name matches ignoring case, the unknown id is skipped, and the first of two Gain
    // entries wins.
    EXPECT_EQ(parameter(processor, "Gain").getValue(), 0.25f) << "root matched ignoring case; first child wins";
    EXPECT_EQ(parameter(processor, "Ratio").getValue(), 0.0f) << "a missing child restores the default";
    // The save after the load still writes an entry for Ratio, which the loaded text lacked.
    EXPECT_TRUE(juce::String((const char*) saveState(processor).getData() + 8).contains("id=\"Ratio\""));

    // The length field claims 100000 bytes. Loading uses the bytes that are actually present
    // instead of refusing the block.
    const auto longLength = blockWithText(stateText("OK").replace("0.25", "0.125"), 100000);
    processor.setStateInformation(longLength.getData(), (int) longLength.getSize());
    EXPECT_EQ(parameter(processor, "Gain").getValue(), 0.125f) << "a length beyond the data is cut to it";
}

TEST(TarnwickState, MalformedBlocksChangeNothing)
{
    const juce::String good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK><PARAM id=\"Gain\" value=\"0.25\"/></OK>";
    auto wrongMagic = blockWithText(good);
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    const auto validBlock = blockWithText(good);
    // A block with only the header, and a copy cut in half so the XML is incomplete.
    const juce::MemoryBlock eightBytes(validBlock.getData(), 8);
    const juce::MemoryBlock truncated(validBlock.getData(), validBlock.getSize() / 2);

    struct Row
    {
        const char* name;
        juce::MemoryBlock block;
    };
    const Row rows[] = {
        { "empty", {} },
        { "magic and length only", eightBytes },
        { "wrong magic", wrongMagic },
        { "zero length", blockWithText(good, 0) },
        { "negative length", blockWithText(good, (int) 0x80000000u) },
        { "truncated text", truncated },
        { "not XML", blockWithText("this is not xml at all") },
        { "another root", blockWithText(good.replace("OK>", "NotOK>")) },
        { "invalid UTF-8 (found by fuzzing)", loadFixture("state_invalid_utf8.bin") },
        { "instruction inside the document (found by fuzzing)", loadFixture("state_instruction_in_content.bin") },
        { "exponent too long to read (found by fuzzing)", loadFixture("state_huge_exponent.bin") },
    };

    // For each bad block, both the values and the bytes of a later save must be exactly as they
    // were.
    for (const auto& row : rows)
    {
        QMA::TarnwickProcessor processor;
        moveEveryParameter(processor);
        const auto before = allValues(processor);
        const auto savedBefore = saveState(processor);
        processor.setStateInformation(row.block.getData(), (int) row.block.getSize());
        EXPECT_EQ(allValues(processor), before) << row.name;
        EXPECT_EQ(saveState(processor), savedBefore) << row.name;
    }

    QMA::TarnwickProcessor processor;
    // A null pointer with a nonzero size is refused like the other bad blocks, and the default
    // Gain stays.
    processor.setStateInformation(nullptr, 100);
    EXPECT_EQ(parameter(processor, "Gain").getValue(), 0.5f);
}

TEST(TarnwickState, DuplicateEntriesKeepTheFirstAndLaterEditsSurviveTheNextLoad)
{
    const auto block = blockWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK><PARAM id=\"Gain\" value=\"0.25\"/>"
                                     "<Extra id=\"x\" keep=\"1\"/><PARAM id=\"Gain\" value=\"0.75\"/>"
                                     "<PARAM id=\"Ratio\" value=\"0.5\" note=\"kept\"/></OK>");
    QMA::TarnwickProcessor processor;
    auto& gain = parameter(processor, "Gain");
    ChangeCounter gainChanges;
    gain.addListener(&gainChanges);
    processor.setStateInformation(block.getData(), (int) block.getSize());
    gain.removeListener(&gainChanges);
    EXPECT_EQ(gain.getValue(), 0.25f);
    // Only the first Gain entry is applied, so listeners see a single change to 0.25.
    EXPECT_EQ(gainChanges.changes, 1) << "the host sees one change, not 0.25, 0.75, 0.25";

    gain.setValueNotifyingHost(0.9f);
    const auto saved = saveState(processor);
    const auto xml = juce::parseXML(juce::String::fromUTF8((const char*) saved.getData() + 8));
    ASSERT_NE(xml, nullptr);
    int gainEntries = 0;
    for (auto* child : xml->getChildIterator())
        gainEntries += child->getStringAttribute("id") == "Gain" ? 1 : 0;
    // Saving collapses the duplicates to a single Gain entry carrying the current 0.9, while the
    // unknown element and the extra attribute are written back.
    EXPECT_EQ(gainEntries, 1);
    EXPECT_NE(xml->getChildByName("Extra"), nullptr) << "unknown entries stay";
    EXPECT_TRUE(juce::String::fromUTF8((const char*) saved.getData() + 8).contains("note=\"kept\""));

    QMA::TarnwickProcessor reloaded;
    reloaded.setStateInformation(saved.getData(), (int) saved.getSize());
    // Because only one Gain entry is left, the next load cannot pick up the old 0.75 instead of
    // the edit.
    EXPECT_EQ(parameter(reloaded, "Gain").getValue(), 0.9f) << "the edit comes back";
    EXPECT_EQ(parameter(reloaded, "Ratio").getValue(), 0.5f);
}

TEST(TarnwickState, AnUnreadableValueGivesItsDefaultAndTheRestRestores)
{
    // Texts that are not plain finite numbers, including the empty string, count as unreadable.
    const char* unreadable[] = { "loud", "nan", "inf", "0.25dB", "1e999", "" };
    for (const auto* text : unreadable)
    {
        const auto block = blockWithText(juce::String("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK>")
                                         + "<PARAM id=\"Gain Reduction\" value=\"" + text + "\"/>"
                                         + "<PARAM id=\"Output\" value=\"" + text + "\"/>"
                                         + "<PARAM id=\"Gain\" value=\"0.25\"/><PARAM id=\"Power\" value=\"0\"/>"
                                         + "<PARAM id=\"Ratio\" value=\"0.75\"/></OK>");
        QMA::TarnwickProcessor processor;
        moveEveryParameter(processor);
        auto& meter = parameter(processor, "Gain Reduction");
        meter.setValueNotifyingHost(0.375f);
        processor.setStateInformation(block.getData(), (int) block.getSize());
        // An unreadable Output gives its default 0.611, not 0. The readable entries restore, and a
        // missing entry gives its default.
        EXPECT_EQ(parameter(processor, "Output").getValue(), 0.611f) << text << ": the default, not silence";
        EXPECT_EQ(parameter(processor, "Gain").getValue(), 0.25f) << text;
        EXPECT_EQ(parameter(processor, "Ratio").getValue(), 0.75f) << text;
        EXPECT_EQ(parameter(processor, "Power").getValue(), 0.0f) << text;
        EXPECT_EQ(parameter(processor, "Attack").getValue(), 0.5f) << text << ": a missing entry gives the default";
        // The meter was set to 0.375 before the load, and no entry for the meter writes it.
        EXPECT_EQ(meter.getValue(), 0.375f) << text << ": the meter's entry sets nothing";
    }

    const auto readableMeter = blockWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK>"
                                             "<PARAM id=\"Gain Reduction\" value=\"0.9\"/></OK>");
    QMA::TarnwickProcessor processor;
    processor.setStateInformation(readableMeter.getData(), (int) readableMeter.getSize());
    // A fresh processor's meter stays 0 even when the block holds a readable 0.9.
    EXPECT_EQ(parameter(processor, "Gain Reduction").getValue(), 0.0f) << "not even a readable one";
}

namespace
{
struct AnnouncementCounter : juce::AudioProcessorListener
{
    // Indexes without bounds checks, so announced must be sized to the parameter count before any
    // notification arrives.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { ++announced[(size_t) index]; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    /** Each control once, the meter never. */
    bool everyControlOnce(const juce::AudioProcessor& processor) const
    {
        // True only when every control was announced exactly once and the meter never was.
        for (size_t i = 0; i < announced.size(); ++i)
            if (announced[i] != (isMeter(processor, i) ? 0 : 1))
                return false;
        return true;
    }

    static bool isMeter(const juce::AudioProcessor& processor, size_t index)
    {
        const auto* parameter = dynamic_cast<const juce::AudioProcessorParameterWithID*>(processor.getParameters()[(int) index]);
        // The meter is found by its id rather than by position, so this does not depend on
        // parameter order.
        return parameter != nullptr && parameter->paramID == "Gain Reduction";
    }

    std::vector<int> announced;
};
} // namespace

// An LV2 host learns a property's value only from the plug-in's notifications, which JUCE's
// wrapper sends for the parameters its processor listener hears of. The meter is not writable
// there, and a host told of it each block complains each block.
TEST(TarnwickLv2, EveryValueIsAnnouncedOnActivationAndRestoreToAnLv2HostOnlyAndTheMeterNever)
{
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3 })
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        QMA::TarnwickProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        const auto isLv2 = wrapper == juce::AudioProcessor::wrapperType_LV2;
        const auto name = processor.getWrapperTypeDescription(wrapper);
        AnnouncementCounter counter;
        processor.addListener(&counter);
        const auto total = [&] { return std::accumulate(counter.announced.begin(), counter.announced.end(), 0); };

        // Counts are reset before each phase so each phase is judged on its own.
        counter.announced.assign((size_t) processor.getParameters().size(), 0);
        processor.prepareToPlay(48000.0, 64);
        // Preparing announces every control once to an LV2 host. A VST3 host does not get that
        // pattern.
        EXPECT_EQ(counter.everyControlOnce(processor), isLv2) << name;

        // A restore that changes nothing still tells an LV2 host what the values are.
        const auto unchanged = saveState(processor);
        counter.announced.assign((size_t) processor.getParameters().size(), 0);
        processor.setStateInformation(unchanged.getData(), (int) unchanged.getSize());
        EXPECT_EQ(counter.everyControlOnce(processor), isLv2) << name;
        if (!isLv2)
        {
            // A VST3 host hears nothing from a restore that changes no value.
            EXPECT_EQ(total(), 0) << name;
        }

        // Only the meter moves while playing: a VST3 host hears of it each block, an LV2 host never.
        counter.announced.assign((size_t) processor.getParameters().size(), 0);
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            // A rising ramp puts signal through, so the meter moves in each of the four blocks.
            buffer.applyGainRamp(0, 64, 0.0f, 0.9f);
            processor.processBlock(buffer, midi);
        }
        // A VST3 host is told of the meter once per block, four times in all, while an LV2 host is
        // never told.
        EXPECT_EQ(total(), isLv2 ? 0 : 4) << name;
        // Releasing resources and removing the listener before the loop ends keep the next
        // wrapper's processor separate.
        processor.releaseResources();
        processor.removeListener(&counter);
    }
}
