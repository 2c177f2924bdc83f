#pragma once

// The values the engine computes on side by side: a stereo pair's two lanes, and four filter
// phases or partial sums. Through the compilers' vector extension rather than any one
// instruction set's intrinsics: one AVX register where the processor has it, two SSE2 or NEON
// registers otherwise. The same functions take a plain double, so one circuit serves a pair
// and a single channel alike.

#include "framework/qma_dsp.h"

#include <cmath>
#include <cstring>
#include <type_traits>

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

/** Whether a comparison holds in every lane, or in any: one branch for the vector. */
TARNWICK_INLINE bool allOf(bool holds)
{
    return holds;
}

TARNWICK_INLINE bool anyOf(bool holds)
{
    return holds;
}

template <typename Mask, std::enable_if_t<!std::is_arithmetic_v<Mask>, int> = 0>
TARNWICK_INLINE int signsOf(const Mask& mask)
{
#if defined(__SSE2__)
    if constexpr (sizeof(Mask) == 16)
        return __builtin_ia32_movmskpd((Pair) mask);
#endif
    int signs = 0;
    for (int index = 0; index < static_cast<int>(sizeof(Mask) / sizeof(mask[0])); ++index)
        signs |= (mask[index] != 0 ? 1 : 0) << index;
    return signs;
}

template <typename Mask, std::enable_if_t<!std::is_arithmetic_v<Mask>, int> = 0>
TARNWICK_INLINE bool allOf(const Mask& mask)
{
    return signsOf(mask) == (1 << (sizeof(Mask) / sizeof(mask[0]))) - 1;
}

template <typename Mask, std::enable_if_t<!std::is_arithmetic_v<Mask>, int> = 0>
TARNWICK_INLINE bool anyOf(const Mask& mask)
{
    return signsOf(mask) != 0;
}

// x - 0 is x for every x, -0 included, so this folds to a plain broadcast.
template <typename Value> TARNWICK_INLINE Value splat(double x)
{
    return x - Value{};
}

} // namespace QMA::TarnwickVector
