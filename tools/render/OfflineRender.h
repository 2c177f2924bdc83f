#pragma once

#include "product/TarnwickProcessor.h"

#include <functional>
#include <vector>

namespace Render
{
struct RenderConfig
{
    int blockSize = 512;
    /** Offline convention: output aligned with the input and as long as it. Off gives what a
        host without latency compensation records. */
    bool compensateLatency = true;
    bool doublePrecision = false;
    /** Plays silence until the controls have reached their settings before the first sample,
        as a running host would; off starts from the freshly reset processor's glide. */
    bool settledStart = true;
};

/** What one processed block did, for the summary and the plot. */
struct BlockTrace
{
    int numSamples = 0;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    /** The envelope's gain reduction after the block, in dB (0 = none). */
    float gainReductionDb = 0.0f;
};

struct RenderSummary
{
    double sampleRate = 0.0;
    juce::int64 numSamples = 0;
    float peakIn = 0.0f;
    float peakOut = 0.0f;
    double maxGainReductionDb = 0.0;
    /** Averaged over time, blocks weighted by their length. */
    double meanGainReductionDb = 0.0;
    std::vector<BlockTrace> trace;
};

/** Fills the first numSamples of the buffer with the next input samples; false on failure. */
using ReadFunction = std::function<juce::Result(juce::AudioBuffer<float>& block, int numSamples)>;
/** Takes numSamples output samples starting at startSample of the buffer. */
using WriteFunction =
    std::function<juce::Result(const juce::AudioBuffer<float>& block, int startSample, int numSamples)>;
using ProgressFunction = std::function<void(double fraction)>;

/** Sets the bus layout for the channel count and prepares the processor as a host would. */
juce::Result prepareProcessor(QMA::TarnwickProcessor& processor, int numChannels, double sampleRate,
                              const RenderConfig& config);

/** Streams numSamples samples through a prepared processor block by block, after the settled
    start and with the latency compensated as the config says. */
juce::Result renderStream(QMA::TarnwickProcessor& processor, int numChannels, juce::int64 numSamples,
                          const RenderConfig& config, const ReadFunction& read, const WriteFunction& write,
                          RenderSummary& summary, const ProgressFunction& progress = {});

/** The whole of an in-memory signal through a processor whose settings are already applied. */
juce::Result renderBuffer(QMA::TarnwickProcessor& processor, const juce::AudioBuffer<float>& input, double sampleRate,
                          const RenderConfig& config, juce::AudioBuffer<float>& output, RenderSummary& summary);

/** "peak in -6.0 dBFS, peak out -3.2 dBFS, gain reduction max 9.4 dB, average 4.1 dB". */
juce::String describeSummary(const RenderSummary& summary);

double gainToDecibels(double gain);
} // namespace Render
