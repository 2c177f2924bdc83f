#include "product/TarnwickProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

// A loud passage followed by minutes of silence: the envelope decays towards zero for good,
// and numbers that small must not make the CPU slow down. The cost of a silent block after
// N minutes of silence should equal the cost after none.
static void BM_SilenceAfterLoud(benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto minutes = (int) state.range(0);

    QMA::TarnwickProcessor processor;
    processor.prepareToPlay(rate, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;

    for (int i = 0; i < (int) rate / block; ++i)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < block; ++n)
                buffer.setSample(c, n, 2.0f * std::sin(0.05f * (float) (i * block + n)));
        processor.processBlock(buffer, midi);
    }
    const auto silentBlocks = (long long) (minutes * 60.0 * rate / block);
    for (long long i = 0; i < silentBlocks; ++i)
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
    }

    for (auto _ : state)
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_SilenceAfterLoud)->Arg(0)->Arg(2)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

static void initialiseJuce()
{
    static juce::ScopedJuceInitialiser_GUI juce;
}

int main(int argc, char** argv)
{
    initialiseJuce();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
