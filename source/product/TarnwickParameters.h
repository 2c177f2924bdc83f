#pragma once

// No JUCE here: the engine, the LV2 plug-in and their tests share these indices and tables with
// the processor and the window.

#include <algorithm>
#include <cmath>

namespace QMA::TarnwickParameter
{
/** The product's parameter indices, as the engine, the presets and the controls use them;
    the host's numbering puts the "Gain Reduction" meter first. */
enum Index
{
    power = 0,
    limit,
    link,
    gain,
    ratio,
    attack,
    release,
    output,
    numInputParameters
};
} // namespace QMA::TarnwickParameter

namespace QMA
{
/** The display tables behind the knobs' texts, spread evenly over the raw range 0..1, and the
    two directions through them. The processor's texts and the LV2 ports in real units both go
    through these, so a value in dB means the same raw value everywhere. */
struct TarnwickTables
{
    static constexpr double GAINTABLE[13] = { -36, -30, -20, -10, -5, -2, 0, 2, 5, 10, 20, 30, 36 };
    static constexpr double RATIOTABLE[9] = { 2, 2.5, 3, 5.5, 7, 10, 20, 30, 100 };
    static constexpr double ATTTABLE[11] = { 0.2,     0.44905, 1.19852,  1.69953,  2.05197, 2.83863,
                                             4.7483,  8.19895, 12.18325, 16.00199, 20.0 };
    static constexpr double RELTABLE[11] = { 0.1,     0.17708, 0.20457, 0.33945, 0.63218, 1.0,
                                             1.31465, 1.4794,  1.61879, 1.83506, 2.0 };
    static constexpr double OUTTABLE[11] = { -24.0,   -22.3,   -15.3641, -11.2511, -9.3921, -7.3592,
                                             -3.601,  1.3972,  5.8795,   9.5135,   18.0 };

    /** Each input parameter's raw default, by parameter index: the switches on, 0 dB of Gain,
        1:2, 2.84 ms, 1 s, and Output at the single-precision value nearest to 0.611. */
    static constexpr float DEFAULTS[TarnwickParameter::numInputParameters] = { 1, 1, 1, 0.5f, 0.0f, 0.5f, 0.5f, 0.611f };

    /** Linear interpolation in a table of numEntries spread evenly over 0..1. */
    static double interpolateTable(const double* table, int numEntries, float value)
    {
        const auto n = numEntries - 1;
        const auto v = std::isnan(value) ? 0.0 : std::clamp((double) value, 0.0, 1.0);
        const auto x = n * v;
        const auto i = (int) x;
        const auto f = x - i;
        return table[i] + (table[std::min(i, n - 1) + 1] - table[i]) * f;
    }

    /** Raw value whose interpolated table entry equals the number: 0 at or below the first
        entry, 1 at or above the last (and for NaN, as the text parser has always given). */
    static float invertNumber(const double* table, int numEntries, double y)
    {
        const auto n = numEntries - 1;
        if (y <= table[0])
            return 0.0f;

        for (int k = 0; k < n; ++k)
            if (table[k] <= y && y < table[k + 1])
                return (float) ((double) k / n + (y - table[k]) / (table[k + 1] - table[k]) / n);

        return 1.0f;
    }
};
} // namespace QMA
