#include "product/TarnwickFastMath.h"
#include "product/TarnwickVector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>

// The latency of the envelope recursion's chain alone, one oversampled step after another:
// drive = a + g b, the junction's log(1 + e^drive), the gain from the drop it makes, and back.
// Nothing else runs beside it, so the time per step is the chain's latency; `cycles/step`
// counts it in cycles of a chain of dependent integer additions (one cycle each) timed alongside.
//
//   build/bench/tarnwick_bench --benchmark_filter=chain

#if defined(__x86_64__)
namespace
{
using QMA::TarnwickVector::Pair;

constexpr int stepsPerRun = 4096;

// Processor time, as the benchmark's own counters use: the figures hold on a busy machine.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double secondsPerCycle()
{
    static const double seconds = []
    {
        double best = 1.0;
        for (int round = 0; round < 5; ++round)
        {
            std::uint64_t x = 0;
            const double start = threadSeconds();
            for (int i = 0; i < 1 << 22; ++i)
                asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
            best = std::min(best, (threadSeconds() - start) / (4.0 * (1 << 22)));
        }
        return best;
    }();
    return seconds;
}

/** The junction's log(1 + e^D) as the engine took it before: the library's calls, lane by lane. */
template <typename Value> Value libraryCharge(const Value& drive)
{
    Value result = drive;
    for (int index = 0; index < QMA::TarnwickVector::lanesOf<Value>; ++index)
        QMA::TarnwickVector::setLane(result, index, std::log(std::exp(QMA::TarnwickVector::lane(drive, index)) + 1.0));
    return result;
}

template <typename Value, bool Library> TARNWICK_INLINE Value runChain(Value g, int steps)
{
    using QMA::TarnwickVector::splat;
    const Value a = splat<Value>(-2.0), b = splat<Value>(3.0), settled = splat<Value>(0.7);
    const Value halfSettled = splat<Value>(0.35), dropPerLog = splat<Value>(0.01);
    for (int i = 0; i < steps; ++i)
    {
        const Value drive = a + g * b;
        Value softplus;
        if constexpr (Library)
            softplus = libraryCharge(drive);
        else
        {
            Value below;
            softplus = QMA::TarnwickFastMath::softplusInRange(drive, below);
        }
        const Value drop = dropPerLog * softplus;
        g = drop * (halfSettled * drop - settled) + settled;
    }
    return g;
}

template <typename Value, bool Library> __attribute__((target("avx,fma"), noinline)) Value chainWide(Value g, int steps)
{
    return runChain<Value, Library>(g, steps);
}

template <typename Value, bool Library> void chain(benchmark::State& state)
{
    Value g = QMA::TarnwickVector::splat<Value>(0.5);
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        g = chainWide<Value, Library>(g, stepsPerRun);
        seconds += threadSeconds() - start;
        benchmark::DoNotOptimize(g);
    }
    const double steps = static_cast<double>(state.iterations()) * stepsPerRun;
    state.counters["ns/step"] = seconds * 1e9 / steps;
    state.counters["cycles/step"] = seconds / secondsPerCycle() / steps;
}
} // namespace

BENCHMARK_TEMPLATE(chain, double, true)->Name("chain/library/mono");
BENCHMARK_TEMPLATE(chain, Pair, true)->Name("chain/library/pair");
BENCHMARK_TEMPLATE(chain, double, false)->Name("chain/own/mono");
BENCHMARK_TEMPLATE(chain, Pair, false)->Name("chain/own/pair");
#endif
