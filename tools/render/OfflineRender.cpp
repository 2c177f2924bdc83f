/*
 * Runs a Tarnwick processor offline over a signal, block by block, the way a host would.
 * prepareProcessor sets the bus layout, precision, rate and block size, and must come before
 * renderStream. renderStream can first play silence so that the controls finish gliding. It then
 * pulls input through a read callback and processes it in single or double precision. It drops the
 * first latency samples and passes the rest to a write callback, recording per-block peaks and
 * gain reduction in the summary. renderBuffer wraps renderStream with in-memory read and write
 * callbacks, and describeSummary turns the summary into one line of text.
 */
#include "OfflineRender.h"

#include "SettledStart.h"

#include <cmath>

namespace Render
{
namespace
{
// Returns the largest absolute sample across every channel in [start, start + numSamples), or 0
// for a buffer with no channels.
float peakOf(const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    float peak = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        peak = std::max(peak, buffer.getMagnitude(channel, start, numSamples));
    return peak;
}

/** Silence leaves the signal state at rest while the controls glide to their settings; the
    count does not depend on the block size, so neither does the sound. */
void settle(QMA::TarnwickProcessor& processor, juce::AudioBuffer<float>& block, juce::AudioBuffer<double>& doubleBlock,
            const RenderConfig& config)
{
    juce::MidiBuffer midi;
    // settlingSamples depends only on the sample rate, so the silence is cut into block-size
    // pieces with a shorter last piece; for example, 1000 samples at block size 512 become 512
    // then 488.
    for (auto remaining = settlingSamples(processor.getSampleRate()); remaining > 0;)
    {
        const auto length = (int) std::min<long long>(config.blockSize, remaining);
        remaining -= length;
        if (config.doublePrecision)
        {
            // The view borrows the existing storage with a shorter length, so nothing is
            // allocated. Clearing it before every call matters because processBlock writes in
            // place, and the last output would otherwise be fed back in as input.
            juce::AudioBuffer<double> view(doubleBlock.getArrayOfWritePointers(), doubleBlock.getNumChannels(), length);
            view.clear();
            processor.processBlock(view, midi);
        }
        else
        {
            juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), block.getNumChannels(), length);
            view.clear();
            processor.processBlock(view, midi);
        }
    }
}
} // namespace

double gainToDecibels(double gain)
{
    // Zero or negative gain maps to minus infinity instead of calling log10 on it; a gain of 0.5
    // gives about -6.02 dB.
    return gain > 0.0 ? 20.0 * std::log10(gain) : -std::numeric_limits<double>::infinity();
}

juce::Result prepareProcessor(QMA::TarnwickProcessor& processor, int numChannels, double sampleRate,
                              const RenderConfig& config)
{
    // Input and output get the same canonical set. Any count that the processor's setBusesLayout
    // rejects, or that has no canonical set, fails here before any preparation happens.
    const auto set = juce::AudioChannelSet::canonicalChannelSet(numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (numChannels < 1 || set.isDisabled() || !processor.setBusesLayout(layout))
        return juce::Result::fail(juce::String(numChannels) + " channels: Tarnwick takes mono or stereo");

    // Precision is set before prepareToPlay, and renderStream must get the same config so that it
    // calls the processBlock overload the processor was prepared for.
    processor.setProcessingPrecision(config.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                            : juce::AudioProcessor::singlePrecision);
    processor.setRateAndBufferSizeDetails(sampleRate, config.blockSize);
    processor.prepareToPlay(sampleRate, config.blockSize);
    return juce::Result::ok();
}

juce::Result renderStream(QMA::TarnwickProcessor& processor, int numChannels, juce::int64 numSamples,
                          const RenderConfig& config, const ReadFunction& read, const WriteFunction& write,
                          RenderSummary& summary, const ProgressFunction& progress)
{
    // The latency is read after preparation. The extra latency samples are fed as silent input so
    // that the delayed tail comes out; for example, 1000 samples, a latency of 64 and block size
    // 512 give total 1064, processed as blocks of 512, 512 and 40.
    const auto latency = config.compensateLatency ? processor.getLatencySamples() : 0;
    const auto total = numSamples + latency;

    juce::AudioBuffer<float> block(numChannels, config.blockSize);
    // The double buffer has zero size unless double precision is on.
    juce::AudioBuffer<double> doubleBlock(config.doublePrecision ? numChannels : 0,
                                          config.doublePrecision ? config.blockSize : 0);
    juce::MidiBuffer midi;
    if (config.settledStart)
        settle(processor, block, doubleBlock, config);

    summary.numSamples = numSamples;
    summary.sampleRate = processor.getSampleRate();
    summary.trace.clear();
    // One trace per block; the + 1 covers a final partial block.
    summary.trace.reserve((size_t) (total / config.blockSize + 1));

    juce::int64 position = 0;
    juce::int64 written = 0;
    auto toSkip = latency;
    double weightedGainReduction = 0.0;
    juce::int64 weight = 0;

    while (position < total)
    {
        const auto blockLength = (int) std::min<juce::int64>(config.blockSize, total - position);
        // The number of real input samples in this block, clamped at 0 for blocks that only flush
        // the latency tail. In the example above, the second block gets min(512, 488) = 488, and
        // the third gets 0 because 1000 - 1024 is negative.
        const auto inputLength = (int) juce::jlimit<juce::int64>(0, blockLength, numSamples - position);

        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), numChannels, blockLength);
        // Cleared so that samples past inputLength are silence rather than the previous block's
        // output.
        view.clear();
        if (inputLength > 0)
            if (auto result = read(view, inputLength); result.failed())
                return result;

        BlockTrace trace;
        trace.numSamples = blockLength;
        // The input peak is taken before processBlock overwrites the view in place.
        trace.inputPeak = inputLength > 0 ? peakOf(view, 0, inputLength) : 0.0f;

        if (config.doublePrecision)
        {
            juce::AudioBuffer<double> doubleView(doubleBlock.getArrayOfWritePointers(), numChannels, blockLength);
            // makeCopyOf converts float to double and back into the existing storage, without
            // reallocating.
            doubleView.makeCopyOf(view, true);
            processor.processBlock(doubleView, midi);
            view.makeCopyOf(doubleView, true);
        }
        else
        {
            processor.processBlock(view, midi);
        }

        // Converts the processor's meter value at index 1 from linear gain to positive dB; a value
        // of 1 gives 0 dB and 0.5 gives about 6.0 dB.
        trace.gainReductionDb = (float) -gainToDecibels(processor.dsp->getMeterValue(1));
        summary.maxGainReductionDb = std::max(summary.maxGainReductionDb, (double) trace.gainReductionDb);
        // Only blocks with real input count toward the mean, weighted by their input sample count,
        // so tail blocks do not dilute it.
        if (inputLength > 0)
        {
            weightedGainReduction += trace.gainReductionDb * (double) inputLength;
            weight += inputLength;
        }

        // Leading output is dropped until the whole latency has been skipped, which may take
        // several blocks. outputLength caps the total written at numSamples. In the example, the
        // blocks write 448, 512 and 40 samples, which adds up to 1000.
        const auto skipped = (int) std::min<juce::int64>(toSkip, blockLength);
        toSkip -= skipped;
        const auto outputLength = (int) std::min<juce::int64>(blockLength - skipped, numSamples - written);
        if (outputLength > 0)
        {
            if (auto result = write(view, skipped, outputLength); result.failed())
                return result;
            // outputPeak stays 0 for a block that writes nothing.
            trace.outputPeak = peakOf(view, skipped, outputLength);
            written += outputLength;
        }

        summary.peakIn = std::max(summary.peakIn, trace.inputPeak);
        summary.peakOut = std::max(summary.peakOut, trace.outputPeak);
        summary.trace.push_back(trace);
        position += blockLength;

        if (progress)
            progress((double) position / (double) total);
    }

    // With no input samples, the mean is 0.
    summary.meanGainReductionDb = weight > 0 ? weightedGainReduction / (double) weight : 0.0;
    // Resources are released only after a completed loop, so the processor must be prepared again
    // before it renders again.
    processor.releaseResources();
    return juce::Result::ok();
}

juce::Result renderBuffer(QMA::TarnwickProcessor& processor, const juce::AudioBuffer<float>& input, double sampleRate,
                          const RenderConfig& config, juce::AudioBuffer<float>& output, RenderSummary& summary)
{
    const auto numChannels = input.getNumChannels();
    if (auto result = prepareProcessor(processor, numChannels, sampleRate, config); result.failed())
        return result;

    // The output gets the input's length, which is exactly what renderStream writes, because
    // written is capped at numSamples.
    output.setSize(numChannels, input.getNumSamples());
    int readPosition = 0;
    int writePosition = 0;
    // readPosition and writePosition are captured by reference and advance with each call, which
    // relies on renderStream calling read and write in stream order.
    const auto read = [&](juce::AudioBuffer<float>& block, int numSamples)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            block.copyFrom(channel, 0, input, channel, readPosition, numSamples);
        readPosition += numSamples;
        return juce::Result::ok();
    };
    const auto write = [&](const juce::AudioBuffer<float>& block, int start, int numSamples)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            output.copyFrom(channel, writePosition, block, channel, start, numSamples);
        writePosition += numSamples;
        return juce::Result::ok();
    };
    return renderStream(processor, numChannels, input.getNumSamples(), config, read, write, summary);
}

juce::String describeSummary(const RenderSummary& summary)
{
    const auto level = [](float peak)
    { return peak > 0.0f ? juce::String(gainToDecibels(peak), 1) + " dBFS" : juce::String("silent"); };
    return "peak in " + level(summary.peakIn) + ", peak out " + level(summary.peakOut) + ", gain reduction max " +
           juce::String(summary.maxGainReductionDb, 1) + " dB, average " +
           juce::String(summary.meanGainReductionDb, 1) + " dB";
}
} // namespace Render
