#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** A folder of its own for one test, removed with it. */
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();

    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }
    /** Every name in the folder, hidden temporaries included. */
    juce::StringArray names() const;

private:
    juce::File folder;
};

/** A sine at the given peak, a different frequency per channel so swapped channels show. */
juce::AudioBuffer<float> makeSine(int numChannels, int numSamples, double sampleRate, float peak);

/** Writes with JUCE's own writer, so the renderer's reading is tested against an independent path. */
void writeFixture(const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer,
                  double sampleRate, int bits);

struct LoadedAudio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::String formatName;
};

/** Reads any of the formats back; an empty buffer and rate 0 when it cannot. */
LoadedAudio loadAudio(const juce::File& file);

/** Keeps only the first numBytes of a file. */
void truncateFile(const juce::File& file, juce::int64 numBytes);
