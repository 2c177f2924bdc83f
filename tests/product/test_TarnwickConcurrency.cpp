#include "framework/test_qma_gui_support.h"
#include "product/TarnwickEditor.h"
#include "product/TarnwickProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// Hosts save, restore and recall programs from their own threads while audio runs; the audio
// thread must keep producing finite audio and no data race may appear (run under ThreadSanitizer).
TEST(TarnwickConcurrency, StateAndProgramsWhileAudioRuns)
{
    QMA::TarnwickProcessor processor;
    processor.prepareToPlay(48000.0, 256);

    juce::MemoryBlock smash;
    processor.setCurrentProgram(4);
    processor.setCurrentProgram(4);
    processor.getStateInformation(smash);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> allFinite { true };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        int n = 0;
        while (running.load() || n < 20)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample(c, i, 0.8f * std::sin(0.05f * (float) (n * 256 + i)));
            processor.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (!std::isfinite(buffer.getSample(c, i)))
                        allFinite = false;
            ++n;
            blocks = n;
        }
    });

    // A block whose duplicated entry the restore mends, while another host thread saves and
    // restores too: every touch of the state tree must be under the state's lock.
    const auto duplicated = [] {
        const juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK><PARAM id=\"Gain\" value=\"0.25\"/>"
                                 "<PARAM id=\"Gain\" value=\"0.75\"/></OK>";
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), block);
        return block;
    }();
    std::thread saver([&] {
        while (running.load())
        {
            juce::MemoryBlock saved;
            processor.getStateInformation(saved);
            processor.setStateInformation(smash.getData(), (int) smash.getSize());
        }
    });

    for (int round = 0; round < 50; ++round)
    {
        processor.setStateInformation(duplicated.getData(), (int) duplicated.getSize());
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        processor.setStateInformation(smash.getData(), (int) smash.getSize());
        processor.setCurrentProgram(round % 7);
        processor.setParameterValue(QMA::TarnwickParameter::gain, (float) (round % 10) / 10.0f);
        processor.setStateInformation(saved.getData(), (int) saved.getSize());
        processor.dsp->getMeterValue(0);
        processor.dsp->getMeterValue(1);
    }
    running = false;
    audio.join();
    saver.join();

    EXPECT_GE(blocks.load(), 20);
    EXPECT_TRUE(allFinite.load());
}

//==============================================================================
namespace
{
/** What JUCE's VST3 wrapper passes on to the host: each value and gesture the processor's
    listeners hear, except those heard inside the host's own call into the plug-in. */
struct HostView : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!juce::MessageManager::existsAndIsCurrentThread())
            ++heardOffTheMessageThread[index];
        if (!insideHostCall)
            told[index].push_back(value);
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!juce::MessageManager::existsAndIsCurrentThread())
            ++heardOffTheMessageThread[index];
        nested = nested || openGestures[index];
        openGestures[index] = true;
        ++gestures[index];
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        openGestures[index] = false;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    float lastTold(int index)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return told[index].empty() ? -1.0f : told[index].back();
    }

    bool insideHostCall = false; // message thread only
    std::mutex mutex;
    std::map<int, std::vector<float>> told;
    std::map<int, int> gestures;
    std::map<int, int> heardOffTheMessageThread;
    std::map<int, bool> openGestures;
    bool nested = false;
};

/** The product with its window open, Gain at 0.5 and Output at 0.6, and a hand on the mouse:
    100 pixels turn a knob from end to end. */
class TarnwickLinkConcurrency : public testing::Test
{
protected:
    TarnwickLinkConcurrency()
    {
        gain.setValueNotifyingHost(0.5f);
        output.setValueNotifyingHost(0.6f);
        for (auto* knob : editor.knobs)
            knob->setMouseDragSensitivity(100);
        processor.addListener(&host);
    }
    ~TarnwickLinkConcurrency() override { processor.removeListener(&host); }

    QMA::Knob& knob(const char* id)
    {
        for (auto* k : editor.knobs)
            if (k->getComponentID() == id)
                return *k;
        throw std::runtime_error("no knob");
    }

    void pressRight(QMA::Knob& knob)
    {
        held = &knob;
        valueAtPress = knob.getValue();
        const auto centre = knob.getLocalBounds().getCentre().toFloat();
        knob.mouseDown(QMA::TestSupport::mouseEvent(knob, centre, QMA::TestSupport::rightButton, centre));
    }
    void dragTo(double value)
    {
        const auto centre = held->getLocalBounds().getCentre().toFloat();
        const auto at = centre + juce::Point<float>(0.0f, (float) ((valueAtPress - value) * 100.0));
        held->mouseDrag(QMA::TestSupport::mouseEvent(*held, at, QMA::TestSupport::rightButton, centre, true));
    }
    void release()
    {
        const auto centre = held->getLocalBounds().getCentre().toFloat();
        held->mouseUp(QMA::TestSupport::mouseEvent(*held, centre, QMA::TestSupport::rightButton, centre, true));
    }

    QMA::TarnwickProcessor processor;
    juce::RangedAudioParameter& gain = *processor.valueTreeState.getParameter("Gain");
    juce::RangedAudioParameter& output = *processor.valueTreeState.getParameter("Output");
    const int gainIndex = gain.getParameterIndex();
    const int outputIndex = output.getParameterIndex();
    QMA::TarnwickEditor editor{ processor };
    HostView host;
    QMA::Knob* held = nullptr;
    double valueAtPress = 0.0;
};
} // namespace

// Host automation sets Output to 0.2 on its own thread in the middle of the user's right-drag step
// of Gain from 0.5 to 0.55, at two moments: while the knob sets Gain and while Output is set
// after it. Each time Gain ends where the user put it, the host was told each value it ended with,
// Gain's gesture is the user's alone, and the next step moves Output by the step from its value.
TEST_F(TarnwickLinkConcurrency, AutomationOfOutputInTheMiddleOfARightDragStepOfGain)
{
    struct Case
    {
        const char* automationArrivesWhile;
        const char* hookedParameter;
        float outputAfterStep;
    };
    for (const auto& c : { Case{ "the knob sets Gain", "Gain", 0.15f }, Case{ "Output is set", "Output", 0.2f } })
    {
        SCOPED_TRACE(c.automationArrivesWhile);
        gain.setValueNotifyingHost(0.5f);
        output.setValueNotifyingHost(0.6f);
        host.told.clear();
        host.gestures.clear();

        // The message thread, inside the parameter's value change, lets the host's thread run its
        // whole change of Output and waits for it to end.
        auto& hooked = dynamic_cast<QMA::FloatParameter&>(*processor.valueTreeState.getParameter(c.hookedParameter));
        const auto linkHears = hooked.onValueSet;
        std::promise<void> automationMayRun, automationDone;
        bool hookFired = false;
        hooked.onValueSet = [&](float value)
        {
            if (juce::MessageManager::existsAndIsCurrentThread() && !hookFired)
            {
                hookFired = true;
                automationMayRun.set_value();
                automationDone.get_future().wait();
            }
            linkHears(value);
        };
        std::thread automation(
            [&]
            {
                automationMayRun.get_future().wait();
                output.setValueNotifyingHost(0.2f);
                automationDone.set_value();
            });

        pressRight(knob("Gain"));
        dragTo(0.55);
        automation.join();
        hooked.onValueSet = linkHears;
        ASSERT_TRUE(hookFired);

        EXPECT_NEAR(gain.getValue(), 0.55f, 1.0e-6f);
        EXPECT_NEAR(output.getValue(), c.outputAfterStep, 1.0e-6f);
        EXPECT_EQ(host.told[gainIndex], std::vector<float>{ gain.getValue() }) << "one value, the one it holds";
        EXPECT_EQ(host.lastTold(outputIndex), output.getValue());

        const auto outputBefore = output.getValue();
        dragTo(0.56);
        EXPECT_NEAR(output.getValue(), outputBefore - 0.01f, 1.0e-6f) << "the knob's own step";
        release();
        EXPECT_EQ(host.gestures[gainIndex], 1) << "the user's gesture, and none inside it";
        EXPECT_FALSE(host.nested);
    }
}

// VST3 automation arrives on the audio thread, where nothing may begin a gesture, take a
// listener's lock or allocate: there, during a right-press, Output moves alone.
TEST_F(TarnwickLinkConcurrency, TheAudioThreadNeverMovesTheOtherParameter)
{
    processor.prepareToPlay(48000.0, 64);
    pressRight(knob("Gain"));
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 64);
            juce::MidiBuffer midi;
            for (int block = 0; block < 20; ++block)
            {
                // What JUCE's VST3 wrapper does with a point of the host's automation lane.
                output.setValue(0.3f + 0.01f * (float) block);
                output.sendValueChangedMessageToListeners(output.getValue());
                buffer.clear();
                processor.processBlock(buffer, midi);
            }
        });
    audio.join();

    EXPECT_EQ(gain.getValue(), 0.5f);
    EXPECT_EQ(host.heardOffTheMessageThread[gainIndex], 0);
    EXPECT_EQ(host.gestures[gainIndex], 1) << "the user's press alone";
    dragTo(0.6);
    EXPECT_NEAR(output.getValue(), 0.49f - 0.1f, 1.0e-6f) << "from the value automation left";
    release();
}

// A host's own call on the message thread during a right-press (VST3's setParamNormalized, a
// recall while the mouse is held) moves only its parameter: JUCE's wrapper would report nothing
// the link did inside that call, and the host would keep the old value.
TEST_F(TarnwickLinkConcurrency, AHostCallDuringARightPressMovesOnlyItsParameter)
{
    pressRight(knob("Output"));
    host.insideHostCall = true;
    gain.setValue(0.3f);
    gain.sendValueChangedMessageToListeners(0.3f);
    host.insideHostCall = false;

    EXPECT_EQ(output.getValue(), 0.6f);
    EXPECT_TRUE(host.told[outputIndex].empty());
    dragTo(0.7);
    EXPECT_NEAR(gain.getValue(), 0.2f, 1.0e-6f);
    EXPECT_EQ(host.lastTold(gainIndex), gain.getValue());
    release();
}

// Inverse coupling past an end: Output at 0.1, Gain dragged from 0.5 to 0.9 in steps. Output
// stops at 0, and neither its listeners nor the host ever hear a value outside 0 to 1; each
// step is one gesture of Output with one value.
TEST_F(TarnwickLinkConcurrency, ARightDragPastTheEndTellsOnlyClampedValues)
{
    output.setValueNotifyingHost(0.1f);
    host.told.clear();
    pressRight(knob("Gain"));
    for (const auto value : { 0.55, 0.7, 0.9 })
        dragTo(value);
    release();

    EXPECT_NEAR(gain.getValue(), 0.9f, 1.0e-6f);
    EXPECT_EQ(output.getValue(), 0.0f);
    EXPECT_EQ(host.told[outputIndex].size(), 2u) << "0.05 and 0; the last step leaves it at 0";
    for (const auto value : host.told[outputIndex])
        EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << value;
    EXPECT_EQ(host.gestures[outputIndex], (int) host.told[outputIndex].size());
    EXPECT_FALSE(host.nested);
}

// A right-drag on Gain while the host's thread automates Output and Gain, the two running side by
// side for real: each goes on until both have made their moves, so neither finishes before the
// other has started. Run under ThreadSanitizer; the link must still couple afterwards.
TEST_F(TarnwickLinkConcurrency, RightDragBesideHostAutomation)
{
    constexpr int minimumMoves = 10000;
    std::atomic<int> userMoves{ 0 }, hostMoves{ 0 }, started{ 0 };
    using Clock = std::chrono::steady_clock;
    Clock::time_point hostStart, hostEnd, userStart, userEnd;
    const auto bothBusy = [&] { return userMoves.load() < minimumMoves || hostMoves.load() < minimumMoves; };
    const auto startTogether = [&]
    {
        ++started;
        while (started.load() < 2)
            std::this_thread::yield();
    };

    std::thread automation(
        [&]
        {
            startTogether();
            hostStart = Clock::now();
            for (int i = 0; bothBusy(); ++i, ++hostMoves)
                (i % 2 == 0 ? output : gain).setValueNotifyingHost(0.3f + 0.4f * (float) (i % 50) / 50.0f);
            hostEnd = Clock::now();
        });

    startTogether();
    userStart = Clock::now();
    pressRight(knob("Gain"));
    for (int i = 1; bothBusy(); ++i, ++userMoves)
        dragTo(0.3 + 0.4 * (double) (i % 37) / 37.0);
    release();
    userEnd = Clock::now();
    automation.join();

    const auto overlap =
        std::chrono::duration<double, std::milli>(std::min(hostEnd, userEnd) - std::max(hostStart, userStart));
    std::printf("right-drag and host automation overlapped for %.1f ms (%d and %d moves)\n", overlap.count(),
                userMoves.load(), hostMoves.load());
    RecordProperty("overlapMilliseconds", std::to_string(overlap.count()));
    EXPECT_GT(overlap.count(), 0.0);
    EXPECT_FALSE(host.nested);

    gain.setValueNotifyingHost(0.5f);
    output.setValueNotifyingHost(0.5f);
    pressRight(knob("Gain"));
    dragTo(0.6);
    release();
    EXPECT_NEAR(output.getValue(), 0.4f, 1.0e-6f);
}
