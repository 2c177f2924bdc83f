#pragma once

// The exponential and the junction's softplus log(1 + e^x) that every oversampled step waits on,
// written once for a plain double and for the vectors a stereo pair (and four lanes) run in, so
// that both lanes take one short sequence of vector instructions and no library call. Inlined
// into each kernel, they are compiled for its instruction set; where it has fused multiply-add
// the compiler fuses the products below, and nothing here relies on it either way.
//
// Exponential: x = k ln2/64 + r - c with k = round(64 x / ln2) by the 1.5 * 2^52 rounding trick.
// ln2/64 is split into a 36-bit head, whose product with |k| < 2^17 is exact, so r = x - k head is
// exact (Sterbenz), |r| <= ln2/128 = 0.00542, and a tail, c = k tail < 2e-9. e^x = 2^(k/64)
// (1 - c) (1 + p(r)), e^-c taken as 1 - c (left out: c^2/2 < 2e-18) and folded into the scale,
// which does not wait for r; 2^(k/64) from a 64-entry table of 2^(j/64) with k div 64 added to its
// exponent field, p the Taylor polynomial of e^r - 1 to degree 5 (left out: r^6/720 < 3.5e-17).
// Error: the table entry's and the scale's roundings (2^-53 each), the polynomial (3.5e-17) and
// the final rounding, under 2.9 ulp; the tests measure 1.74. For |x| <= 700, where 2^(k/64) stays
// a normal number; the callers send anything else, NaN and infinities included, to std::exp.
//
// Softplus: log(1 + e^x) = max(x, 0) + log(1 + u) with u = e^-|x| in (0, 1], from the exponential
// above: u = a (1 - c) (1 + p) with a = 2^(k/64). The logarithm splits on the same k, so its table
// lookup needs no wait for u: 1 + u = (1 + a)(1 + v), v = a (p (1 - c) - c) / (1 + a), hence
// log(1 + u) = log(1 + a) + log(1 + v), with log(1 + a) and 1 / (1 + a) from a table over
// -547 < k <= 0. As a / (1 + a) <= 1/2 there, |v| <= 0.00272. Further down, u < 0.00269 itself
// and the table's last entry takes a = 0: v = u. log(1 + v) is its Taylor polynomial to degree 7
// (left out: v^8 / 8, 1.4e-19 relative). Error: the exponential's, halved at most by a / (1 + a)
// where the table applies and whole where v = u, the two table entries and three roundings: under
// 3.5 ulp of the result; the tests measure 2.82.
// For |x| <= 700; above 37 it returns x itself, as log(1 + e^x) rounds to x there.

#include "product/TarnwickVector.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace QMA::TarnwickFastMath
{
// Beyond this, 2^(k/64) would leave the normal numbers.
constexpr double rangeLimit = 700.0;

constexpr int expTableBits = 6;
constexpr int expTableSize = 1 << expTableBits;
// The first k whose u is small enough to stand for v itself: 2^((0.5 - 547) / 64) < 0.00269.
constexpr int softplusTableSize = 547;

// The polynomials' coefficients and the other constants, kept four wide in memory: a vector
// operand read from memory costs no instruction of its own, where a broadcast would.
enum Constant
{
    roundingShift, // adding it rounds to an integer, held in the low bits
    perStep,       // 64 / ln2
    stepHead,      // ln2 / 64 to 36 bits
    stepTail,
    expR2,
    expR3,
    expR4,
    expR5,
    logV2,
    logV3,
    logV4,
    logV5,
    logV6,
    logV7,
    lastStep, // -547 ln2 / 64
    limit,    // rangeLimit
    numConstants
};

enum IntegerConstant
{
    tableIndexMask,
    shiftBits,
    signBit, // the bits of roundingShift
    numIntegerConstants
};

/** 2^(j/64) for the exponential, as bit patterns with j shifted into the exponent taken out
    again; 1 / (1 + a) and log(1 + a), a = 2^(-i/64), for the softplus, the last entry the
    identity (a = 0); the constants. Filled once when the program loads, from long double. */
struct Tables
{
    std::uint64_t exp2Bits[expTableSize];
    double reciprocal[softplusTableSize + 1];
    double logOf[softplusTableSize + 1];
    double keep[softplusTableSize + 1]; // 1 where v is u itself
    alignas(32) double constants[numConstants][4];
    alignas(32) std::uint64_t integers[numIntegerConstants][4];

    Tables();
};

inline Tables::Tables()
{
    for (int j = 0; j < expTableSize; ++j)
    {
        const double value = static_cast<double>(std::exp2(static_cast<long double>(j) / expTableSize));
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        exp2Bits[j] = bits - (static_cast<std::uint64_t>(j) << (52 - expTableBits));
    }
    for (int i = 0; i <= softplusTableSize; ++i)
    {
        // a exactly as the exponential builds 2^(k/64), k = -i.
        const int k = -i;
        const int j = k & (expTableSize - 1);
        const int whole = (k - j) / expTableSize;
        const long double a = i == softplusTableSize
                                  ? 0.0L
                                  : std::ldexp(static_cast<long double>(static_cast<double>(
                                                   std::exp2(static_cast<long double>(j) / expTableSize))),
                                               whole);
        reciprocal[i] = static_cast<double>(1.0L / (1.0L + a));
        logOf[i] = static_cast<double>(std::log1p(a));
        keep[i] = i == softplusTableSize ? 1.0 : 0.0;
    }

    const double values[numConstants] = {
        0x1.8p52,
        0x1.71547652b82fep6,
        0x1.62e42fefap-7,
        0x1.cf79abc9e3b3ap-46,
        1.0 / 2.0,
        1.0 / 6.0,
        1.0 / 24.0,
        1.0 / 120.0,
        -1.0 / 2.0,
        1.0 / 3.0,
        -1.0 / 4.0,
        1.0 / 5.0,
        -1.0 / 6.0,
        1.0 / 7.0,
        -softplusTableSize * 0x1.62e42fefa39efp-7,
        rangeLimit,
    };
    const double shift = values[roundingShift];
    std::uint64_t bitsOfShift;
    std::memcpy(&bitsOfShift, &shift, sizeof bitsOfShift);
    const std::uint64_t integerValues[numIntegerConstants] = { expTableSize - 1, bitsOfShift, 1ull << 63 };
    for (int lane = 0; lane < 4; ++lane)
    {
        for (int c = 0; c < numConstants; ++c)
            constants[c][lane] = values[c];
        for (int c = 0; c < numIntegerConstants; ++c)
            integers[c][lane] = integerValues[c];
    }
}

inline const Tables tables;

namespace Detail
{
using TarnwickVector::lanesOf;

typedef std::uint64_t Bits2 __attribute__((vector_size(16)));
typedef std::uint64_t Bits4 __attribute__((vector_size(32)));

template <typename Value> struct BitsOf;
template <> struct BitsOf<double>
{
    using type = std::uint64_t;
};
template <> struct BitsOf<TarnwickVector::Pair>
{
    using type = Bits2;
};
template <> struct BitsOf<TarnwickVector::Quad>
{
    using type = Bits4;
};
template <typename Value> using Bits = typename BitsOf<Value>::type;

template <typename To, typename From> TARNWICK_INLINE To reinterpret(const From& x)
{
    static_assert(sizeof(To) == sizeof(From));
    To y;
    std::memcpy(&y, &x, sizeof y);
    return y;
}

template <typename Vector> TARNWICK_INLINE auto at(const Vector& v, int index)
{
    if constexpr (std::is_arithmetic_v<Vector>)
        return v;
    else
        return v[index];
}

template <typename Vector, typename Scalar> TARNWICK_INLINE void put(Vector& v, int index, Scalar x)
{
    if constexpr (std::is_arithmetic_v<Vector>)
        v = x;
    else
        v[index] = x;
}

template <typename Vector, typename Index, typename Entry>
TARNWICK_INLINE Vector lookUp(const Entry* table, const Index& index)
{
    Vector result{};
    for (int i = 0; i < lanesOf<Vector>; ++i)
        put(result, i, table[at(index, i)]);
    return result;
}

template <typename Value> TARNWICK_INLINE Value splat(double x)
{
    return TarnwickVector::splat<Value>(x);
}

template <typename Value> TARNWICK_INLINE Value maxOf(const Value& a, const Value& b)
{
    return a < b ? b : a;
}

template <typename Value> TARNWICK_INLINE Value constant(Constant which)
{
    Value v;
    std::memcpy(&v, tables.constants[which], sizeof v);
    return v;
}

template <typename Value> TARNWICK_INLINE Bits<Value> integer(IntegerConstant which)
{
    Bits<Value> v;
    std::memcpy(&v, tables.integers[which], sizeof v);
    return v;
}

/** e^x = scale (1 + p) for |x| <= 700: returns p, sets scale and the table's step k. */
template <typename Value> TARNWICK_INLINE Value expReduced(const Value& x, Value& scale, Value& tail)
{
    const Value shift = constant<Value>(roundingShift);
    const Value shifted = x * constant<Value>(perStep) + shift;
    const Value k = shifted - shift;
    const Value r = x - k * constant<Value>(stepHead);
    tail = k * constant<Value>(stepTail);

    const Bits<Value> kBits = reinterpret<Bits<Value>>(shifted);
    const Bits<Value> j = kBits & integer<Value>(tableIndexMask);
    const Bits<Value> scaleBits = lookUp<Bits<Value>>(tables.exp2Bits, j) + (kBits << (52 - expTableBits));
    scale = reinterpret<Value>(scaleBits);

    const Value r2 = r * r;
    const Value high = constant<Value>(expR4) + r * constant<Value>(expR5);
    const Value low = constant<Value>(expR2) + r * constant<Value>(expR3);
    return r + r2 * (low + r2 * high);
}
} // namespace Detail

/** e^x for |x| <= 700 (see the derivation above); nothing is checked. */
template <typename Value> TARNWICK_INLINE Value expInRange(const Value& x)
{
    Value scale, tail;
    const Value p = Detail::expReduced(x, scale, tail);
    const Value corrected = scale - scale * tail; // 2^(k/64) e^-tail
    return corrected * p + corrected;
}

/** Whether every lane lies in [-700, 700], where the functions below hold (NaN does not): one
    branch for all lanes. */
template <typename Value> TARNWICK_INLINE bool inRange(const Value& x)
{
    using namespace Detail;
    if constexpr (std::is_arithmetic_v<Value>)
        return std::abs(x) <= rangeLimit;
    else
    {
        const Value magnitude = reinterpret<Value>(reinterpret<Bits<Value>>(x) & ~integer<Value>(signBit));
        return TarnwickVector::allOf(magnitude <= constant<Value>(limit));
    }
}

/** e^x, as std::exp where any lane is out of range or not a number. */
template <typename Value> TARNWICK_INLINE Value exp(const Value& x)
{
    if (inRange(x)) [[likely]]
        return expInRange(x);
    Value result{};
    for (int i = 0; i < TarnwickVector::lanesOf<Value>; ++i)
        Detail::put(result, i, std::exp(Detail::at(x, i)));
    return result;
}

/** log(1 + e^x) for |x| <= 700 (see the derivation above), with e^-|x| on the side. */
template <typename Value> TARNWICK_INLINE Value softplusInRange(const Value& x, Value& expOfMinusAbs)
{
    using namespace Detail;

    Value s; // -|x|
    if constexpr (std::is_arithmetic_v<Value>)
        s = -std::abs(x);
    else
        s = reinterpret<Value>(reinterpret<Bits<Value>>(x) | integer<Value>(signBit));

    Value scale, tail;
    const Value p = expReduced(s, scale, tail);
    const Value corrected = scale - scale * tail; // 2^(k/64) e^-tail
    expOfMinusAbs = corrected * p + corrected;

    // The same k, but stopped at the table's last entry.
    const Value shifted =
        maxOf(s, constant<Value>(lastStep)) * constant<Value>(perStep) + constant<Value>(roundingShift);
    const Bits<Value> i = integer<Value>(shiftBits) - reinterpret<Bits<Value>>(shifted);
    const Value reciprocal = lookUp<Value>(tables.reciprocal, i);
    const Value logOf = lookUp<Value>(tables.logOf, i);
    const Value keep = lookUp<Value>(tables.keep, i);

    // v = (u - a (1 - keep)) / (1 + a), with u = a (1 - tail) (1 + p): its coefficients are
    // ready before p is.
    const Value v = p * (corrected * reciprocal) + (scale * (keep - tail)) * reciprocal;
    const Value base = maxOf(x, Value{}) + logOf;

    const Value v2 = v * v;
    const Value v4 = v2 * v2;
    const Value low = (constant<Value>(logV2) + v * constant<Value>(logV3)) +
                      v2 * (constant<Value>(logV4) + v * constant<Value>(logV5));
    const Value high = constant<Value>(logV6) + v * constant<Value>(logV7);
    return (base + v) + v2 * (low + v4 * high);
}
} // namespace QMA::TarnwickFastMath
