// The audio thread must never touch the heap: a host's audio callback that allocates can
// glitch under load. Every allocation is counted while a thread marks itself as the audio
// thread, through a replaced global operator new and, outside the sanitizer builds (whose
// runtimes own malloc), a replaced malloc family.
#include "lv2/TarnwickLv2Ports.h"
#include "product/TarnwickProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <limits>
#include <vector>

namespace
{
// Set per thread, so only the thread that opened an AudioThreadScope counts; the host thread in
// the test below never sets it and may allocate freely.
thread_local bool onAudioThread = false;
// Relaxed increments are enough because the count is read only after the host thread is joined or
// on the thread that made it.
std::atomic<int> audioThreadAllocations { 0 };

void noteAllocation()
{
    if (onAudioThread)
        audioThreadAllocations.fetch_add(1, std::memory_order_relaxed);
}

// Marks the current thread as the audio thread for exactly the scope's lifetime, so buffer filling
// done before the scope opens is not counted.
struct AudioThreadScope
{
    AudioThreadScope() { onAudioThread = true; }
    ~AudioThreadScope() { onAudioThread = false; }
};
} // namespace

// Every path into the heap passes through here: the count is noted, then a zero-byte request
// becomes one byte so a distinct non-null pointer comes back, and failure throws as operator new
// must. With the glibc malloc below also installed, one new is counted twice, which does not
// matter for a test that only asks for zero.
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
// The nothrow form counts the same way but hands back null on failure instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
// Releasing memory is not counted; only acquiring it is, so every delete form simply frees, and
// the sized forms ignore the size.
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
// The replaced malloc, calloc and realloc forward to glibc's internal entry points so they never
// call back into themselves; free is left alone and stays uncounted.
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
// A deterministic sine at 0.9 amplitude whose phase continues across blocks through blockIndex
// times the block length, offset by one radian per channel.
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
        // Self-check of the counter: a new inside the scope must register, otherwise a zero at the
        // end would prove nothing.
        const AudioThreadScope audio;
        auto* probe = new int(1);
        // The empty asm takes probe as an input and clobbers memory, so the compiler must keep the
        // allocation.
        asm volatile("" : : "g"(probe) : "memory"); // keep the allocation from being elided
        delete probe;
    }
    // exchange both checks the probe's count and resets it to zero for the real run.
    ASSERT_GT(audioThreadAllocations.exchange(0), 0) << "the counter must see the audio thread's allocations";

    for (const auto rate : { 44100.0, 96000.0, 192000.0 })
    {
        QMA::TarnwickProcessor processor;
        processor.prepareToPlay(rate, 512);

        juce::MemoryBlock smash;
        // Program 4 is selected and its state captured so the host thread can restore that state
        // over and over while audio runs.
        processor.setCurrentProgram(4);
        processor.setCurrentProgram(4);
        processor.getStateInformation(smash);

        std::atomic<bool> running { true };
        // The host thread moves parameters, programs and the whole state in a tight loop; its own
        // allocations are allowed because its flag stays false.
        std::thread host([&] {
            for (int round = 0; running.load(); ++round)
            {
                // Parameter index cycles through 0 to 7 with a value stepping by 0.37; round 3,
                // for example, sets parameter 3 to 0.11.
                processor.setParameterValue(round % 8, (float) ((round * 37) % 100) / 100.0f);
                processor.setCurrentProgram(round % 7);
                processor.setStateInformation(smash.getData(), (int) smash.getSize());
                std::this_thread::yield();
            }
        });

        juce::AudioBuffer<float> floats(2, 512);
        juce::AudioBuffer<double> doubles(2, 512);
        juce::MidiBuffer midi;
        // Reset after preparing, building buffers and starting the host thread, so only what
        // happens during the 200 blocks is counted.
        audioThreadAllocations = 0;
        for (int block = 0; block < 200; ++block)
        {
            fill(floats, block);
            fill(doubles, block);
            const AudioThreadScope audio;
            // Blocks rotate through float processing, double processing, float bypass and double
            // bypass.
            switch (block % 4)
            {
                case 0: processor.processBlock(floats, midi); break;
                case 1: processor.processBlock(doubles, midi); break;
                case 2: processor.processBlockBypassed(floats, midi); break;
                default: processor.processBlockBypassed(doubles, midi); break;
            }
            // Meter reads happen inside the scope too, so reading meters on the audio thread must
            // not allocate either.
            processor.dsp->getMeterValue(0);
            processor.dsp->getMeterValue(1);
            processor.dsp->getHostMeterValue(0);
        }
        // The host thread is stopped and joined before the count is read.
        running = false;
        host.join();

        EXPECT_EQ(audioThreadAllocations.load(), 0) << "at " << rate << " Hz";
    }
}

#if defined(__linux__)
#include <lv2/core/lv2.h>

// The LV2's run(), at every host block length up to its bound, with every port moving, values
// out of range and NaN included, and the host's bypass switching.
TEST(TarnwickRealtime, Lv2RunNeverAllocates)
{
    namespace Lv2 = QMA::TarnwickLv2;
    // Descriptor 0 is driven as stereo and descriptor 1 as mono.
    for (std::uint32_t plugin = 0; plugin < 2; ++plugin)
    {
        const auto* descriptor = lv2_descriptor(plugin);
        const auto channels = plugin == 0 ? 2 : 1;
        auto* handle = descriptor->instantiate(descriptor, 44100.0, "", nullptr);
        ASSERT_NE(handle, nullptr);

        // Control ports take indices below firstAudioPort and audio ports follow, so this array
        // covers every control port.
        float ports[Lv2::firstAudioPort] {};
        // Four 4096-sample buffers cover stereo input and output; the mono plug-in connects only
        // two of them.
        std::vector<float> audio[4];
        for (auto& a : audio)
            a.assign(4096, 0.0f);
        for (std::uint32_t k = 0; k < Lv2::firstAudioPort; ++k)
            descriptor->connect_port(handle, k, &ports[k]);
        for (int c = 0; c < 2 * channels; ++c)
            descriptor->connect_port(handle, Lv2::firstAudioPort + (std::uint32_t) c, audio[c].data());
        descriptor->activate(handle);

        // The values mix in-range settings with out-of-range ones (negative, above 1) and a NaN.
        const float values[] = { 0.0f, 1.0f, -50.0f, 3.0f, 12.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f };
        audioThreadAllocations = 0;
        // Block lengths 1, 4, 13, 40, 121, 364, 1093 and 3280; the next step, 9841, passes the
        // 4096 bound and ends the loop.
        for (std::uint32_t length = 1; length <= 4096; length = length * 3 + 1)
            for (int round = 0; round < 7; ++round)
            {
                // Rotating the seven values by the round means each control input meets every
                // value once over the seven rounds at each length.
                for (std::uint32_t k = 0; k < Lv2::numControlInputs; ++k)
                    ports[k] = values[(k + (std::uint32_t) round) % std::size(values)];
                // The host's enabled port is off on rounds 0, 3 and 6.
                ports[Lv2::enabled] = round % 3 == 0 ? 0.0f : 1.0f;
                for (int c = 0; c < channels; ++c)
                    for (std::uint32_t i = 0; i < length; ++i)
                        audio[c][i] = (float) std::sin(0.01 * (double) (i + length) + c);
                // Only run() itself is counted; filling ports and audio happens before the scope
                // opens.
                const AudioThreadScope audioThread;
                descriptor->run(handle, length);
            }
        EXPECT_EQ(audioThreadAllocations.load(), 0) << descriptor->URI;

        descriptor->deactivate(handle);
        descriptor->cleanup(handle);
    }
}
#endif
