#include "framework/qma_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <vector>

using QMA::DSP::chebyLimits;
using QMA::DSP::chebyWaveshaper;
using QMA::DSP::CircularBuffer;

namespace
{
constexpr double pi = 3.141592653589793;

// The compressor's saturation design: fundamental at 15.8 dB, harmonics 2 to 5 far below.
const double HARMONICS[6] = { 0.0,
                              6.165950018614822,
                              0.00033884415613920203,
                              -0.10351421666793438,
                              0.00026001595631652694,
                              -0.0001445439770745928 };
constexpr double designScale = 0.15384615384615385;

double evaluate(const std::vector<double>& coeffs, double x)
{
    double sum = 0.0, power = 1.0;
    for (double c : coeffs)
    {
        sum += c * power;
        power *= x;
    }
    return sum;
}

std::vector<double> designShaper()
{
    std::vector<double> coeffs(6);
    chebyWaveshaper(5, coeffs.data(), HARMONICS, designScale);
    return coeffs;
}

/** Writes one sample by the mirrored protocol and returns what was written `length` writes ago. */
double pushThrough(CircularBuffer& buffer, int channel, double sample)
{
    int& i = buffer.writeIndex[channel];
    const double delayed = buffer.data[channel][i + buffer.length];
    buffer.data[channel][i] = sample;
    buffer.data[channel][i + buffer.length] = sample;
    i = i + 1 >= buffer.length ? 0 : i + 1;
    return delayed;
}

bool allZero(const CircularBuffer& buffer)
{
    for (int c = 0; c < buffer.numChannels; ++c)
    {
        if (buffer.writeIndex[c] != 0)
            return false;
        for (int i = 0; i < 2 * buffer.length; ++i)
            if (!QMA::DSP::exactlyEqual(buffer.data[c][i], 0.0))
                return false;
    }
    return true;
}
} // namespace

TEST(CircularBuffer, reallocReturnsAFreshZeroedBufferAndKeepsTheOldOneAlive)
{
    auto* first = (new CircularBuffer())->realloc(2, 8);
    pushThrough(*first, 1, 5.0);

    // Same shape: still a new buffer, zeroed, with the old one kept for readers still using it.
    auto* second = first->realloc(2, 8);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->previous, first);
    EXPECT_EQ(second->numChannels, 2);
    EXPECT_EQ(second->length, 8);
    EXPECT_TRUE(allZero(*second));
    EXPECT_EQ(first->data[1][0], 5.0);

    // A third generation frees the first, so only two are ever alive (the leak checker
    // of a sanitizer build sees the rest).
    auto* third = second->realloc(1, 4);
    EXPECT_EQ(third->previous, second);
    EXPECT_EQ(second->previous, nullptr);
    EXPECT_TRUE(allZero(*third));

    delete third;
}

TEST(CircularBuffer, mirroredWritesDelayByExactlyTheLengthAndClearRestarts)
{
    CircularBuffer empty;
    empty.clear(); // nothing allocated yet: must not crash
    auto* buffer = empty.realloc(2, 32);

    for (int pass = 0; pass < 2; ++pass)
    {
        for (int n = 1; n <= 100; ++n)
        {
            const double expected = n <= 32 ? 0.0 : n - 32;
            ASSERT_EQ(pushThrough(*buffer, 0, n), expected) << "write " << n;
            ASSERT_EQ(pushThrough(*buffer, 1, -n), -expected);
        }

        // Every run of the newest `length` samples is contiguous in the mirror.
        const int i = buffer->writeIndex[0];
        for (int age = 0; age < 32; ++age)
            EXPECT_EQ(buffer->data[0][i + 32 - 1 - age], 100 - age);

        buffer->clear();
        EXPECT_TRUE(allZero(*buffer));
    }

    buffer->previous = nullptr; // `empty` lives on the stack
    delete buffer;
}

TEST(CircularBuffer, failedReallocLeavesTheCurrentBufferUsable)
{
    auto* older = (new CircularBuffer())->realloc(1, 4);
    auto* current = older->realloc(1, 4);

    EXPECT_THROW(current->realloc(-1, 4), std::bad_alloc);
    EXPECT_THROW(current->realloc(1, -4), std::bad_alloc);

    EXPECT_EQ(current->previous, nullptr); // freed before the attempt
    EXPECT_EQ(pushThrough(*current, 0, 1.0), 0.0);
    delete current;
}

TEST(ChebyWaveshaper, buildsThePowerSeriesOfTheWeightedChebyshevSum)
{
    struct Case
    {
        int order;
        std::vector<double> harmonics;
        double scale;
        std::vector<double> expected;
    };

    const Case cases[] = {
        { 1, { 0.0, 1.0 }, 0.25, { 0.0, 0.25 } },
        { 2, { 0.0, 0.0, 1.0 }, 1.0, { -1.0, 0.0, 2.0 } },            // T2 = 2x^2 - 1
        { 3, { 0.5, 0.0, 0.0, 1.0 }, 2.0, { 0.5, -6.0, 0.0, 32.0 } }, // T3(2x) = 32x^3 - 6x
        { 4, { 0.0, 0.0, 0.0, 0.0, 1.0 }, 1.0, { 1.0, 0.0, -8.0, 0.0, 8.0 } },
    };

    for (const auto& c : cases)
    {
        std::vector<double> coeffs(c.expected.size(), 99.0);
        chebyWaveshaper(c.order, coeffs.data(), c.harmonics.data(), c.scale);
        EXPECT_EQ(coeffs, c.expected) << "order " << c.order;
    }

    double untouched[2] = { 7.0, 7.0 };
    const double one[1] = { 1.0 };
    chebyWaveshaper(0, untouched, one, 1.0);
    EXPECT_EQ(untouched[0], 7.0);
}

TEST(ChebyWaveshaper, theEngineCurveHasItsDesignCoefficientsAndHarmonics)
{
    const auto coeffs = designShaper();
    const double expected[6] = { -7.882819982267509e-05, 0.9962722998051158,     -3.319383049121447e-05,
                                 -0.0014971906677478223, 1.1652968176364782e-06, -1.9932106520239147e-07 };
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(coeffs[static_cast<size_t>(i)], expected[i]) << "c" << i;

    // A cosine of the design amplitude comes out with exactly the designed harmonics.
    constexpr int points = 64;
    for (int harmonic = 0; harmonic <= 5; ++harmonic)
    {
        double amplitude = 0.0;
        for (int n = 0; n < points; ++n)
        {
            const double theta = 2.0 * pi * n / points;
            amplitude += evaluate(coeffs, 6.5 * std::cos(theta)) * std::cos(harmonic * theta);
        }
        amplitude *= (harmonic == 0 ? 1.0 : 2.0) / points;
        EXPECT_NEAR(amplitude, HARMONICS[harmonic], 1e-12) << "harmonic " << harmonic;
    }
}

TEST(ChebyLimits, findsTheTurningPointsNearestZeroOnEachSide)
{
    auto coeffs = designShaper();
    double low = 1.0, high = -1.0;
    chebyLimits(5, coeffs.data(), &low, &high);

    EXPECT_NEAR(low, -14.46288951, 1e-8);
    EXPECT_NEAR(high, 14.65040123, 1e-8);
    EXPECT_LT(-low, high); // the even harmonics make the curve lopsided
    EXPECT_NEAR(evaluate(coeffs, low), -9.709461596, 1e-8);
    EXPECT_NEAR(evaluate(coeffs, high), 9.799860911, 1e-8);

    // Turning points beyond the nearest ones are ignored: P' = 3(x^2 - 1)(x^2 - 4).
    std::vector<double> twoPairs = { 0.0, 12.0, 0.0, -5.0, 0.0, 0.6 };
    chebyLimits(5, twoPairs.data(), &low, &high);
    EXPECT_DOUBLE_EQ(low, -1.0);
    EXPECT_DOUBLE_EQ(high, 1.0);
}

TEST(ChebyLimits, reportsZeroForBothWhenOneSideHasNoRealTurningPoint)
{
    struct Case
    {
        const char* what;
        std::vector<double> coeffs;
    };

    const Case cases[] = {
        { "only a positive root: P' = 2x - 2", { 0.0, -2.0, 1.0 } },
        { "complex pair only: P' = x^2 + 1", { 0.0, 1.0, 0.0, 1.0 / 3.0 } },
        { "straight line", { 0.5, 2.0 } },
    };

    for (const auto& c : cases)
    {
        double low = 3.0, high = 3.0;
        chebyLimits(static_cast<int>(c.coeffs.size()) - 1, const_cast<double*>(c.coeffs.data()), &low, &high);
        EXPECT_EQ(low, 0.0) << c.what;
        EXPECT_EQ(high, 0.0) << c.what;
    }
}

TEST(ChebyLimits, aZeroLeadingCoefficientDoesNotBreakTheSearch)
{
    // x^3 - 3x written as a fifth-order polynomial: turning points at -1 and 1.
    std::vector<double> coeffs = { 0.0, -3.0, 0.0, 1.0, 0.0, 0.0 };
    double low = 0.0, high = 0.0;
    chebyLimits(5, coeffs.data(), &low, &high);
    EXPECT_DOUBLE_EQ(low, -1.0);
    EXPECT_DOUBLE_EQ(high, 1.0);
}
