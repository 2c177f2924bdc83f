// The audio thread must never touch the heap: a host's audio callback that allocates can
// glitch under load. Every allocation is counted while a thread marks itself as the audio
// thread, through a replaced global operator new and, outside the sanitizer builds (whose
// runtimes own malloc), a replaced malloc family.
#include "product/TarnwickProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
thread_local bool onAudioThread = false;
std::atomic<int> audioThreadAllocations { 0 };

void noteAllocation()
{
    if (onAudioThread)
        audioThreadAllocations.fetch_add(1, std::memory_order_relaxed);
}

struct AudioThreadScope
{
    AudioThreadScope() { onAudioThread = true; }
    ~AudioThreadScope() { onAudioThread = false; }
};
} // namespace

void* operator new(std::size_t size)
{
    noteAllocation();
    if (auto* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);

    void* malloc(std::size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }
    void* realloc(void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc(p, size);
    }
}
#endif

namespace
{
template <typename Sample>
void fill(juce::AudioBuffer<Sample>& buffer, int blockIndex)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i, (Sample) (0.9 * std::sin(0.01 * (blockIndex * buffer.getNumSamples() + i) + c)));
}
} // namespace

TEST(TarnwickRealtime, AudioThreadNeverAllocatesWhileHostThreadsMoveEverything)
{
    {
        const AudioThreadScope audio;
        auto* probe = new int(1);
        asm volatile("" : : "g"(probe) : "memory"); // keep the allocation from being elided
        delete probe;
    }
    ASSERT_GT(audioThreadAllocations.exchange(0), 0) << "the counter must see the audio thread's allocations";

    for (const auto rate : { 44100.0, 96000.0, 192000.0 })
    {
        QMA::TarnwickProcessor processor;
        processor.prepareToPlay(rate, 512);

        juce::MemoryBlock smash;
        processor.setCurrentProgram(4);
        processor.setCurrentProgram(4);
        processor.getStateInformation(smash);

        std::atomic<bool> running { true };
        std::thread host([&] {
            for (int round = 0; running.load(); ++round)
            {
                processor.setParameterValue(round % 8, (float) ((round * 37) % 100) / 100.0f);
                processor.setCurrentProgram(round % 7);
                processor.setStateInformation(smash.getData(), (int) smash.getSize());
                std::this_thread::yield();
            }
        });

        juce::AudioBuffer<float> floats(2, 512);
        juce::AudioBuffer<double> doubles(2, 512);
        juce::MidiBuffer midi;
        audioThreadAllocations = 0;
        for (int block = 0; block < 200; ++block)
        {
            fill(floats, block);
            fill(doubles, block);
            const AudioThreadScope audio;
            switch (block % 4)
            {
                case 0: processor.processBlock(floats, midi); break;
                case 1: processor.processBlock(doubles, midi); break;
                case 2: processor.processBlockBypassed(floats, midi); break;
                default: processor.processBlockBypassed(doubles, midi); break;
            }
            processor.dsp->getMeterValue(0);
            processor.dsp->getMeterValue(1);
            processor.dsp->getHostMeterValue(0);
        }
        running = false;
        host.join();

        EXPECT_EQ(audioThreadAllocations.load(), 0) << "at " << rate << " Hz";
    }
}
