#include "product/TarnwickProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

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

// A right-drag on Gain while the host plays Output automation: both threads move a linked
// parameter at once. This must neither deadlock nor order the parameters' locks both ways.
TEST(TarnwickConcurrency, LinkedGainAndOutputMovedFromTwoThreads)
{
    QMA::TarnwickProcessor processor;
    auto* gain = processor.valueTreeState.getParameter("Gain");
    auto* output = processor.valueTreeState.getParameter("Output");
    processor.link->enabled = true;

    constexpr int moves = 2000;
    std::thread automation([&] {
        for (int i = 0; i < moves; ++i)
            output->setValueNotifyingHost(0.3f + 0.4f * (float) (i % 50) / 50.0f);
    });
    for (int i = 0; i < moves; ++i)
    {
        gain->beginChangeGesture();
        gain->setValueNotifyingHost(0.3f + 0.4f * (float) (i % 37) / 37.0f);
        gain->endChangeGesture();
    }
    automation.join();

    // The link still couples them afterwards.
    processor.link->enabled = false;
    gain->setValueNotifyingHost(0.5f);
    output->setValueNotifyingHost(0.5f);
    processor.link->enabled = true;
    gain->setValueNotifyingHost(0.6f);
    EXPECT_NEAR(output->getValue(), 0.4f, 1.0e-6f);
}
