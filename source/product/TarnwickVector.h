#pragma once

// The values the engine computes on side by side: a stereo pair's two lanes, and four filter
// phases or partial sums. Through the compilers' vector extension rather than any one
// instruction set's intrinsics: one AVX register where the processor has it, two SSE2 or NEON
// registers otherwise. The same functions take a plain double, so one circuit serves a pair
// and a single channel alike.

#include "framework/qma_dsp.h"

#include <cmath>
#include <cstring>

// Everything on the per-sample path is inlined into the kernel the engine dispatches to, so that
// it is compiled for that kernel's instruction set.
#define TARNWICK_INLINE inline __attribute__((always_inline))

namespace QMA::TarnwickVector
{
typedef double Quad __attribute__((vector_size(32)));
typedef double Pair __attribute__((vector_size(16)));

template <typename Value> constexpr int lanesOf = sizeof(Value) / sizeof(double);

// By reference: a 32-byte vector passed by value would change the calling convention with AVX.
template <typename Vector> TARNWICK_INLINE void load(Vector& v, const double* p)
{
    std::memcpy(&v, p, sizeof v);
}

template <typename Vector> TARNWICK_INLINE void store(double* p, const Vector& v)
{
    std::memcpy(p, &v, sizeof v);
}

TARNWICK_INLINE double lane(double v, int)
{
    return v;
}

TARNWICK_INLINE double lane(const Pair& v, int index)
{
    return v[index];
}

TARNWICK_INLINE void setLane(double& v, int, double x)
{
    v = x;
}

TARNWICK_INLINE void setLane(Pair& v, int index, double x)
{
    v[index] = x;
}

// std::max's rule, (a < b) ? b : a, lane by lane.
TARNWICK_INLINE double maxOf(double a, double b)
{
    return a < b ? b : a;
}

TARNWICK_INLINE Pair maxOf(const Pair& a, const Pair& b)
{
    return a < b ? b : a;
}

// x - 0 is x for every x, -0 included, so this folds to a plain broadcast.
template <typename Value> TARNWICK_INLINE Value splat(double x)
{
    return x - Value{};
}

TARNWICK_INLINE double exponential(double x)
{
    return std::exp(x);
}

TARNWICK_INLINE Pair exponential(const Pair& x)
{
    // Linked channels mostly share one control value, to the bit: one call then serves both.
    if (DSP::exactlyEqual(x[0], x[1]))
    {
        const double e = std::exp(x[0]);
        return Pair{ e, e };
    }
    return Pair{ std::exp(x[0]), std::exp(x[1]) };
}
} // namespace QMA::TarnwickVector
