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

    for (int round = 0; round < 50; ++round)
    {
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

    EXPECT_GE(blocks.load(), 20);
    EXPECT_TRUE(allFinite.load());
}
