#pragma once

#include <cmath>

namespace Render
{
/** How many samples of silence a processor needs before its controls have reached their
    settings, as in a host that has been running. The controls glide towards a new setting
    with a 50 ms one-pole, which leaves exp(-t / 50 ms) of the distance; no glide is wider
    than Output's whole range (0 to 8.27), and 1e-9 of it is below what a 32-bit float sample
    resolves. About 23 time constants: 1.14 s, a few milliseconds of work. Plain C++, so a
    host test can play the same silence without linking the renderer. */
inline long long settlingSamples(double sampleRate)
{
    const double timeConstantSeconds = 0.05;
    const double widestGlide = 8.270676691729323;
    const double residual = 1.0e-9;
    return (long long) std::ceil(timeConstantSeconds * sampleRate * std::log(widestGlide / residual));
}
} // namespace Render
