#include "product/TarnwickDsp.h"
#include "support/test_processor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <type_traits>
#include <vector>

namespace
{
constexpr int blockSize = 512;

/** Times the engine on a loud two-tone signal with settings that keep it compressing. */
template <typename Sample> void processEngine(benchmark::State& state)
{
    const double sampleRate = static_cast<double>(state.range(0));
    const int channels = static_cast<int>(state.range(1));

    QMA::TarnwickDsp dsp(testProcessor());
    dsp.prepareToPlay(sampleRate, blockSize, channels, channels);
    dsp.parameterChanged(3, 0.8f); // Gain
    dsp.parameterChanged(4, 0.7f); // Ratio
    dsp.parameterChanged(7, 0.5f); // Output

    // One second of programme, replayed block by block.
    const int length = static_cast<int>(sampleRate);
    std::vector<std::vector<Sample>> source(static_cast<size_t>(channels), std::vector<Sample>(length));
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < length; ++n)
        {
            const double t = n / sampleRate;
            source[c][n] =
                static_cast<Sample>(1.5 * std::sin(2.0 * 3.141592653589793 * 110.0 * t)
                                    + 0.8 * std::sin(2.0 * 3.141592653589793 * (2000.0 + 300.0 * c) * t));
        }

    std::vector<std::vector<Sample>> block(static_cast<size_t>(channels), std::vector<Sample>(blockSize));
    std::vector<Sample*> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[c] = block[c].data();

    // Processor time, not wall time: the figures stay honest on a busy build machine.
    int position = 0;
    const std::clock_t start = std::clock();
    for (auto _ : state)
    {
        if (position + blockSize > length)
            position = 0;
        for (int c = 0; c < channels; ++c)
            std::copy(source[c].begin() + position, source[c].begin() + position + blockSize,
                      block[c].begin());
        position += blockSize;

        if constexpr (std::is_same_v<Sample, float>)
            dsp.processFloat(blockSize, pointers.data(), pointers.data());
        else
            dsp.processDouble(blockSize, pointers.data(), pointers.data());
        benchmark::DoNotOptimize(block[0][0]);
    }

    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    const double frames = static_cast<double>(state.iterations()) * blockSize;
    state.counters["ns/frame"] = seconds * 1e9 / frames;
    state.counters["rt_factor"] = frames / sampleRate / seconds; // audio seconds per second
}

void configurations(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "rate", "channels" });
    for (int rate : { 44100, 48000, 96000, 192000 })
        for (int channels : { 1, 2 })
            b->Args({ rate, channels });
}
} // namespace

BENCHMARK_TEMPLATE(processEngine, float)->Apply(configurations);
BENCHMARK_TEMPLATE(processEngine, double)->Apply(configurations);

BENCHMARK_MAIN();
