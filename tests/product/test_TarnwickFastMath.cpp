// Four lanes are evaluated only inside the AVX function below, and the functions are always
// inlined: no vector of four ever crosses a call, whatever the baseline's calling convention.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "product/TarnwickFastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// The engine's own exponential and softplus against long double, over the whole range the engine
// sends them, in each value type it uses and with and without fused multiply-add (four lanes only
// where AVX carries them in one register): the largest error in ulps stays within the bound the
// header derives.

namespace
{
namespace FastMath = QMA::TarnwickFastMath;
using QMA::TarnwickVector::Pair;
using QMA::TarnwickVector::Quad;

constexpr double expBound = 2.9;      // ulps, as derived in TarnwickFastMath.h
constexpr double softplusBound = 3.5; // likewise

long double exactExp(double x)
{
    return std::exp(static_cast<long double>(x));
}

long double exactSoftplus(double x)
{
    return std::log1p(std::exp(static_cast<long double>(x)));
}

double ulpsOff(double computed, long double exact)
{
    const double rounded = std::abs(static_cast<double>(exact));
    const double ulp = std::nextafter(rounded, std::numeric_limits<double>::infinity()) - rounded;
    return static_cast<double>(std::abs(static_cast<long double>(computed) - exact) / ulp);
}

/** Each function through one value type, lane by lane: the arguments go into the lanes in turn,
    so that neighbouring lanes hold different arguments. */
struct Results
{
    std::vector<double> exp, softplus, expOfMinusAbs;
};

template <typename Value> TARNWICK_INLINE void evaluateIn(const std::vector<double>& xs, Results& results)
{
    constexpr int lanes = QMA::TarnwickVector::lanesOf<Value>;
    results = { std::vector<double>(xs.size()), std::vector<double>(xs.size()), std::vector<double>(xs.size()) };
    for (size_t start = 0; start + lanes <= xs.size(); start += lanes)
    {
        Value x;
        std::memcpy(&x, xs.data() + start, sizeof x);
        Value below;
        const Value e = FastMath::expInRange(x);
        const Value s = FastMath::softplusInRange(x, below);
        std::memcpy(results.exp.data() + start, &e, sizeof e);
        std::memcpy(results.softplus.data() + start, &s, sizeof s);
        std::memcpy(results.expOfMinusAbs.data() + start, &below, sizeof below);
    }
}

template <typename Value> void evaluateBaseline(const std::vector<double>& xs, Results& results)
{
    evaluateIn<Value>(xs, results);
}

#if defined(__x86_64__)
template <typename Value>
__attribute__((target("avx,fma"))) void evaluateFused(const std::vector<double>& xs, Results& results)
{
    evaluateIn<Value>(xs, results);
}
#endif

/** The working range densely, the knee more densely still, and the special points: the range's
    ends, 0, and the arguments that reduce to r = 0 or to the middle between two table steps. */
std::vector<double> arguments()
{
    std::vector<double> xs;
    const int dense = 400000;
    for (int i = 0; i <= dense; ++i)
        xs.push_back(-FastMath::rangeLimit + 2.0 * FastMath::rangeLimit * i / dense);
    for (int i = 0; i <= dense; ++i)
        xs.push_back(-40.0 + 80.0 * i / dense);
    const double step = std::log(2.0) / 64.0;
    for (int k = -64700; k <= 64600; k += 37)
        for (double offset : { 0.0, 0.5, -0.5 })
        {
            const double x = (k + offset) * step;
            xs.insert(xs.end(), { std::nextafter(x, -1e9), x, std::nextafter(x, 1e9) });
        }
    xs.insert(xs.end(), { 0.0, -0.0, 5e-324, -5e-324, 1e-300, -1e-300, FastMath::rangeLimit, -FastMath::rangeLimit,
                          37.0, -37.0, 8.0, -8.0 });
    while (xs.size() % 4 != 0)
        xs.push_back(0.0);
    return xs;
}

struct Worst
{
    double ulps = 0.0;
    double at = 0.0;

    void take(double error, double x)
    {
        if (!(error <= ulps))
        {
            ulps = error;
            at = x;
        }
    }
};

void expectWithinBounds(const std::vector<double>& xs, const Results& results, const std::string& what)
{
    Worst exp, softplus, below;
    for (size_t i = 0; i < xs.size(); ++i)
    {
        const double x = xs[i];
        exp.take(ulpsOff(results.exp[i], exactExp(x)), x);
        softplus.take(ulpsOff(results.softplus[i], exactSoftplus(x)), x);
        below.take(ulpsOff(results.expOfMinusAbs[i], exactExp(-std::abs(x))), x);
    }
    EXPECT_LE(exp.ulps, expBound) << what << ": exponential at " << exp.at;
    EXPECT_LE(below.ulps, expBound) << what << ": e^-|x| at " << below.at;
    EXPECT_LE(softplus.ulps, softplusBound) << what << ": softplus at " << softplus.at;
    std::printf("%-18s largest error: exponential %.2f ulp (at %.17g), softplus %.2f ulp (at %.17g)\n", what.c_str(),
                exp.ulps, exp.at, softplus.ulps, softplus.at);
}
} // namespace

TEST(TarnwickFastMath, exponentialAndSoftplusStayWithinTheirBoundsInEveryValueTypeAndInstructionSet)
{
    const std::vector<double> xs = arguments();
    Results results;

    evaluateBaseline<double>(xs, results);
    expectWithinBounds(xs, results, "double");
    evaluateBaseline<Pair>(xs, results);
    expectWithinBounds(xs, results, "pair");

#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma"))
    {
        evaluateFused<double>(xs, results);
        expectWithinBounds(xs, results, "double, fused");
        evaluateFused<Pair>(xs, results);
        expectWithinBounds(xs, results, "pair, fused");
        evaluateFused<Quad>(xs, results);
        expectWithinBounds(xs, results, "four lanes, fused");
    }
#endif
}

TEST(TarnwickFastMath, outsideTheRangeTheLibraryDecidesLaneByLane)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        double x;
        bool inRange;
    };
    const Case cases[] = {
        { 700.0, true },  { -700.0, true },  { 0.0, true },    { 700.0000000001, false }, { -700.0000000001, false },
        { 709.9, false }, { -745.5, false }, { 1e300, false }, { infinity, false },       { -infinity, false },
        { nan, false },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FastMath::inRange(c.x), c.inRange) << c.x;
        EXPECT_EQ(FastMath::inRange(Pair{ c.x, 1.0 }), c.inRange) << c.x << " in the first lane";
        EXPECT_EQ(FastMath::inRange(Pair{ 1.0, c.x }), c.inRange) << c.x << " in the second lane";

        // One lane out of range takes both through std::exp: each gets what the library gives.
        const Pair e = FastMath::exp(Pair{ c.x, 1.5 });
        const double expected = std::exp(c.x);
        if (std::isnan(expected))
        {
            EXPECT_TRUE(std::isnan(e[0])) << c.x;
        }
        else if (!c.inRange)
        {
            EXPECT_EQ(e[0], expected) << c.x;
        }
        EXPECT_LE(ulpsOff(e[1], exactExp(1.5)), expBound) << c.x;
        EXPECT_LE(ulpsOff(FastMath::exp(1.5), exactExp(1.5)), expBound);
    }
}
