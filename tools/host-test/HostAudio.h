#pragma once

// What both host tests do with audio files: read them back and measure how far two results lie apart.

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

/** The file's samples, or an empty buffer where it is not a readable WAV file. */
inline juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    juce::AudioBuffer<float> buffer;
    if (reader != nullptr)
    {
        buffer.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    }
    return buffer;
}

/** The largest difference over samples [start, end), sample for sample with no offset; infinite
    where the two have different channel counts or either ends before `end`. */
inline float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int end)
{
    if (a.getNumChannels() != b.getNumChannels() || start < 0 || end > a.getNumSamples() || end > b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    float difference = 0.0f;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = start; i < end; ++i)
            difference = std::max(difference, std::abs(a.getSample(channel, i) - b.getSample(channel, i)));
    return difference;
}

/** Over the whole of two buffers of the same size; infinite where their sizes differ. */
inline float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    return largestDifference(a, b, 0, a.getNumSamples());
}
