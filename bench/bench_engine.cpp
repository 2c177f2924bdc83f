#include "product/TarnwickDsp.h"
#include "support/plain_engine.h"
#include "support/test_processor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <type_traits>
#include <vector>

// Run with e.g. `tarnwick_bench --benchmark_min_time=2`. Each entry times the shipped engine
// and the plain scalar reference 512 frames at a time, alternating, so that both see the same
// machine load; `ratio` (reference time over engine time) is the figure that travels between
// machines, `ns/frame` the engine's own cost per multichannel sample.

namespace
{
double threadSeconds()
{
    // Processor time, not wall time: the figures stay honest on a busy build machine.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** A loud two-tone programme with settings that keep the engine compressing, replayed 512
    frames at a time in host blocks of the given size. */
template <typename Sample> class Workload
{
public:
    static constexpr int framesPerRun = 512;

    Workload(QMA::BaseDsp& engine, double sampleRate, int numChannels, int framesPerBlock)
        : dsp(engine), channels(numChannels), blockSize(framesPerBlock), length(static_cast<int>(sampleRate))
    {
        dsp.prepareToPlay(sampleRate, blockSize, channels, channels);
        dsp.parameterChanged(3, 0.8f); // Gain
        dsp.parameterChanged(4, 0.7f); // Ratio
        dsp.parameterChanged(7, 0.5f); // Output

        source.assign(static_cast<size_t>(channels), std::vector<Sample>(static_cast<size_t>(length)));
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < length; ++n)
            {
                const double t = n / sampleRate;
                source[c][n] = static_cast<Sample>(1.5 * std::sin(2.0 * 3.141592653589793 * 110.0 * t) +
                                                   0.8 * std::sin(2.0 * 3.141592653589793 * (2000.0 + 300.0 * c) * t));
            }

        run.assign(static_cast<size_t>(channels), std::vector<Sample>(framesPerRun));
        pointers.resize(static_cast<size_t>(channels));
    }

    /** Processes the next 512 frames, block by block, and returns the processor time it took.
        The clock is read once per run, so that small blocks are not charged for reading it. */
    double nextRun()
    {
        if (position + framesPerRun > length)
            position = 0;
        for (int c = 0; c < channels; ++c)
            std::copy(source[c].begin() + position, source[c].begin() + position + framesPerRun, run[c].begin());
        position += framesPerRun;

        const double start = threadSeconds();
        for (int offset = 0; offset < framesPerRun; offset += blockSize)
        {
            for (int c = 0; c < channels; ++c)
                pointers[c] = run[c].data() + offset;
            if constexpr (std::is_same_v<Sample, float>)
                dsp.processFloat(blockSize, pointers.data(), pointers.data());
            else
                dsp.processDouble(blockSize, pointers.data(), pointers.data());
        }
        const double seconds = threadSeconds() - start;
        benchmark::DoNotOptimize(run[0][0]);
        return seconds;
    }

private:
    QMA::BaseDsp& dsp;
    const int channels;
    const int blockSize;
    const int length;
    int position = 0;
    std::vector<std::vector<Sample>> source;
    std::vector<std::vector<Sample>> run;
    std::vector<Sample*> pointers;
};

template <typename Sample> void engineAgainstPlainForm(benchmark::State& state)
{
    const double sampleRate = static_cast<double>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const int blockSize = static_cast<int>(state.range(2));

    QMA::TarnwickDsp engine(testProcessor());
    QMA::PlainTarnwickDsp plain(testProcessor());
    Workload<Sample> fast(engine, sampleRate, channels, blockSize);
    Workload<Sample> reference(plain, sampleRate, channels, blockSize);

    double fastSeconds = 0.0, plainSeconds = 0.0;
    for (auto _ : state)
    {
        fastSeconds += fast.nextRun();
        plainSeconds += reference.nextRun();
    }

    const double frames = static_cast<double>(state.iterations()) * Workload<Sample>::framesPerRun;
    state.counters["ns/frame"] = fastSeconds * 1e9 / frames;
    state.counters["plain_ns/frame"] = plainSeconds * 1e9 / frames;
    state.counters["ratio"] = plainSeconds / fastSeconds;
    state.counters["rt_factor"] = frames / sampleRate / fastSeconds; // audio seconds per second
}

void configurations(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "rate", "channels", "block" });
    for (int rate : { 44100, 48000, 96000, 192000 })
        for (int channels : { 1, 2 })
            b->Args({ rate, channels, 512 });
    // Hosts tracking at low latency call with small blocks: what each block costs beyond its frames.
    for (int block : { 16, 32, 64 })
        b->Args({ 48000, 2, block });
}
} // namespace

BENCHMARK_TEMPLATE(engineAgainstPlainForm, float)->Apply(configurations);
BENCHMARK_TEMPLATE(engineAgainstPlainForm, double)->Apply(configurations);

BENCHMARK_MAIN();
