/*
 * Implements the engine's low-level helpers: a guard that sets flush modes in the floating-point
 * control register and restores them, the mirrored delay store's allocation and clearing, and the
 * Chebyshev waveshaper's polynomial and its limits. realloc builds the new buffer fully before it
 * links the old one as its previous, and reallocate hands ownership of the old buffer to the new
 * one. chebyLimits takes chebyWaveshaper's coefficients and finds the turning points through a
 * companion matrix's eigenvalues.
 */
#include "framework/qma_dsp.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace QMA
{
namespace DSP
{
// Flush-to-zero and denormals-are-zero, as the processor's blocks run them.
ScopedFlushDenormals::ScopedFlushDenormals() noexcept
{
#if defined(__SSE__) || defined(_M_X64)
    // The whole register is kept so that the destructor restores exactly the caller's modes.
    saved = _mm_getcsr();
    _mm_setcsr((unsigned int) saved | 0x8040u);
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    saved = (std::uintptr_t) fpcr;
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (1ull << 24)));
#endif
}

ScopedFlushDenormals::~ScopedFlushDenormals() noexcept
{
#if defined(__SSE__) || defined(_M_X64)
    _mm_setcsr((unsigned int) saved);
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0" : : "r"((std::uint64_t) saved));
#endif
}

CircularBuffer::~CircularBuffer()
{
    // realloc value-initialises the channel pointers, so a buffer freed after a throw partway
    // through its channel loop deletes only nulls for the rest.
    if (data != nullptr)
        for (int c = 0; c < numChannels; ++c)
            delete[] data[c];

    delete[] data;
    delete[] writeIndex;
    delete previous;
}

CircularBuffer* CircularBuffer::realloc(int newNumChannels, int newLength)
{
    delete previous;
    previous = nullptr;

    auto fresh = std::make_unique<CircularBuffer>();
    fresh->numChannels = newNumChannels;
    fresh->length = newLength;

    // Signed sizes, so a negative count throws instead of wrapping to a huge request.
    fresh->writeIndex = new int[newNumChannels]();
    fresh->data = new double*[newNumChannels]();

    for (int c = 0; c < newNumChannels; ++c)
        fresh->data[c] = new double[2 * static_cast<long long>(newLength)]();

    // Only now: a half-built buffer must not take this one down with it when it is freed.
    fresh->previous = this;
    return fresh.release();
}

void reallocate(std::unique_ptr<CircularBuffer>& buffer, int numChannels, int length)
{
    // buffer must be non-null; if realloc throws, buffer still owns the old one.
    auto* fresh = buffer->realloc(numChannels, length);
    buffer.release(); // now owned by fresh as its previous
    buffer.reset(fresh);
}

void CircularBuffer::clear()
{
    if (data == nullptr)
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        std::fill(data[c], data[c] + 2 * static_cast<std::ptrdiff_t>(length), 0.0);
        writeIndex[c] = 0;
    }
}

void chebyWaveshaper(int order, double* coeffs, const double* harmonics, double scale)
{
    if (order < 1)
        return;

    // coeffs and harmonics must hold order + 1 values; T0 = 1 and T1 = x, so their weights go
    // straight into c0 and c1.
    const auto size = static_cast<std::size_t>(order) + 1;
    std::fill(coeffs, coeffs + size, 0.0);
    coeffs[0] = harmonics[0];
    coeffs[1] = harmonics[1];

    std::vector<double> previousT(size, 0.0), currentT(size, 0.0), nextT(size, 0.0);
    previousT[0] = 1.0;
    currentT[1] = 1.0;

    // Example, order 2 with harmonics {h0, h1, h2}: T2 comes out as {-1, 0, 2}, so coeffs = {h0 -
    // h2, h1, 2 h2}, and scale s then gives {h0 - h2, h1 s, 2 h2 s^2}.
    for (int k = 2; k <= order; ++k)
    {
        // T(k) = 2x T(k-1) - T(k-2)
        nextT[0] = -previousT[0];
        for (std::size_t i = 1; i < size; ++i)
            nextT[i] = 2.0 * currentT[i - 1] - previousT[i];

        std::swap(previousT, currentT);
        std::swap(currentT, nextT);

        for (std::size_t i = 0; i < size; ++i)
            coeffs[i] += harmonics[k] * currentT[i];
    }

    // Substituting scale * x multiplies the x^i coefficient by scale^i; the constant term is left
    // alone.
    double power = scale;
    for (std::size_t i = 1; i < size; ++i)
    {
        coeffs[i] *= power;
        power *= scale;
    }
}

void chebyLimits(int order, double* coeffs, double* low, double* high)
{
    *low = 0.0;
    *high = 0.0;

    std::vector<double> derivative;
    for (int i = 0; i < order; ++i)
        derivative.push_back((i + 1) * coeffs[i + 1]);

    // A zero leading term would divide by zero in the companion matrix: drop it.
    while (!derivative.empty() && exactlyEqual(derivative.back(), 0.0))
        derivative.pop_back();

    const auto degree = static_cast<Eigen::Index>(derivative.size()) - 1;
    // A constant or empty derivative has no roots to bound, so both limits stay 0.
    if (degree < 1)
        return;

    // This is the monic companion matrix of the derivative, with ones on the subdiagonal and the
    // negated coefficients, divided by the leading one, in the last column; its eigenvalues are
    // the derivative's roots.
    Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(degree, degree);
    for (Eigen::Index i = 0; i < degree; ++i)
    {
        if (i > 0)
            companion(i, i - 1) = 1.0;
        companion(i, degree - 1) =
            -derivative[static_cast<std::size_t>(i)] / derivative[static_cast<std::size_t>(degree)];
    }

    const Eigen::EigenSolver<Eigen::MatrixXd> solver(companion, false);
    const auto& roots = solver.eigenvalues();

    constexpr double infinity = std::numeric_limits<double>::infinity();
    double lo = -infinity, hi = infinity;

    for (Eigen::Index i = 0; i < roots.size(); ++i)
    {
        // The real Schur form yields real eigenvalues with an imaginary part of exactly 0.
        if (!exactlyEqual(roots[i].imag(), 0.0))
            continue;

        const double r = roots[i].real();
        if (r > 0.0 && r < hi)
            hi = r;
        if (r < 0.0 && r > lo)
            lo = r;
    }

    // Example: P = x - x^3/3 gives P' = 1 - x^2 with roots -1 and 1, so low = -1 and high = 1; if
    // there is a root on only one side, both stay 0.
    if (!exactlyEqual(lo, -infinity) && !exactlyEqual(hi, infinity))
    {
        *low = lo;
        *high = hi;
    }
}
} // namespace DSP
} // namespace QMA
