#include "product/TarnwickFastMath.h"
#include "product/TarnwickVector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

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

double secondsPerCycle()
{
    static const double seconds = []
    {
        double best = 1.0;
        for (int round = 0; round < 5; ++round)
        {
            std::uint64_t x = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 1 << 22; ++i)
                asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            best = std::min(best, elapsed.count() / (4.0 * (1 << 22)));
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
    for (auto _ : state)
    {
        g = chainWide<Value, Library>(g, stepsPerRun);
        benchmark::DoNotOptimize(g);
    }
    const double steps = static_cast<double>(state.iterations()) * stepsPerRun;
    state.counters["ns/step"] =
        benchmark::Counter(steps * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cycles/step"] =
        benchmark::Counter(steps * secondsPerCycle(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK_TEMPLATE(chain, double, true)->Name("chain/library/mono");
BENCHMARK_TEMPLATE(chain, Pair, true)->Name("chain/library/pair");
BENCHMARK_TEMPLATE(chain, double, false)->Name("chain/own/mono");
BENCHMARK_TEMPLATE(chain, Pair, false)->Name("chain/own/pair");
#endif
