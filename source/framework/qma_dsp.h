#pragma once

// Engine interface and DSP utilities of the framework. Plain C++: no JUCE here, so the
// engine builds, tests and benchmarks without a host or a message loop.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace QMA
{
class BaseProcessor;

/** The abstract audio engine a processor owns and drives. */
class BaseDsp
{
public:
    explicit BaseDsp(BaseProcessor& owner) : processor(&owner) {}
    /** An engine that a plug-in runs without a processor (the LV2 plug-in). */
    BaseDsp() = default;
    virtual ~BaseDsp() = default;

    BaseDsp(const BaseDsp&) = delete;
    BaseDsp& operator=(const BaseDsp&) = delete;

    virtual void prepareToPlay(double sampleRate, int maximumBlockSize, int numInputChannels,
                               int numOutputChannels) = 0;
    virtual void releaseResources() = 0;
    virtual void parameterChanged(int index, float value) = 0;
    virtual void processFloat(int numSamples, const float* const* inputs, float* const* outputs) = 0;
    virtual void processDouble(int numSamples, const double* const* inputs, double* const* outputs) = 0;
    virtual void processBypassedFloat(int numSamples, const float* const* inputs, float* const* outputs) = 0;
    virtual void processBypassedDouble(int numSamples, const double* const* inputs,
                                       double* const* outputs) = 0;
    /** Called from the message thread while audio runs: must only read published values. */
    virtual double getMeterValue(int index) = 0;
    virtual double getHostMeterValue(int index) = 0;

    int latency = 0;
    int blockSize = 0;
    double sampleRate = 0.0;
    int numInputChannels = 0;
    int numOutputChannels = 0;
    /** The owning processor; null for an engine run without one. Not used for processing. */
    BaseProcessor* processor = nullptr;
};

namespace DSP
{
/** Smallest raw-value move that reaches the engine. */
inline constexpr float parameterThreshold = 0.0001f;

/** What a processor hands its engine before each block: every value that moved by at least
    `threshold` since it was last passed, or all of them when `force`, in index order.
    `valueAt(i)` reads value i; `pass(i, value)` hears each one passed. */
template <typename ValueAt, typename Pass>
void passMovedValues(int count, float* lastValues, float threshold, bool force, ValueAt&& valueAt, Pass&& pass)
{
    for (int i = 0; i < count; ++i)
    {
        const float value = valueAt(i);
        if (std::abs(lastValues[i] - value) >= threshold || force)
        {
            lastValues[i] = value;
            pass(i, value);
        }
    }
}

/** Flushes subnormal numbers to zero while it lives, where the processor allows it. */
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept;
    ~ScopedFlushDenormals() noexcept;

    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    std::uintptr_t saved = 0;
};

/** Bit-for-bit comparison where that is what is meant, without a float-equality warning. */
template <typename Value>
constexpr bool exactlyEqual(Value a, Value b) noexcept
{
    return std::equal_to<Value>()(a, b);
}

/** Mirrored multichannel delay store: every sample is kept twice, `length` apart, so any run
    of up to `length` newest samples is contiguous and FIR loops need no wrap test. */
struct CircularBuffer
{
    CircularBuffer() = default;
    ~CircularBuffer();

    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    /** Returns a new zeroed buffer that owns this one as `previous`; frees this one's own
        `previous` first, so at most two generations are ever alive. The caller swaps its
        pointer: the old buffer stays valid until the next realloc. */
    CircularBuffer* realloc(int newNumChannels, int newLength);

    /** Zeroes all values and write positions (no-op before the first realloc). */
    void clear();

    int numChannels = 0;
    int length = 0;
    double** data = nullptr;
    int* writeIndex = nullptr;
    CircularBuffer* previous = nullptr;
};

/** Replaces `buffer` by a zeroed one of the new size through `realloc`: the old one stays valid,
    as the new one's `previous`, until the next replacement. */
void reallocate(std::unique_ptr<CircularBuffer>& buffer, int numChannels, int length);

/** Power-series coefficients c0..order of P(x) = sum harmonics[k] * T_k(scale * x). */
void chebyWaveshaper(int order, double* coeffs, const double* harmonics, double scale);

/** Nearest real roots of P' on each side of zero, or 0 for both when either is missing. */
void chebyLimits(int order, double* coeffs, double* low, double* high);
} // namespace DSP
} // namespace QMA
