/*
 * Helpers the render tests build fixtures with: a temporary folder tied to its owner's lifetime, a
 * sine with one frequency per channel, a writer and a reader that go through JUCE's own format
 * classes, and a file truncator. writeFixture and truncateFile check each step with gtest ASSERT
 * macros, which on failure return from the helper alone and record a fatal failure for the test.
 */
#include "render_fixtures.h"

#include <gtest/gtest.h>

ScratchFolder::ScratchFolder()
{
    // createTempFile only picks a name in the system temporary folder; the folder exists once
    // createDirectory succeeds.
    folder = juce::File::createTempFile("tarnwick-render-test");
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

juce::StringArray ScratchFolder::names() const
{
    juce::StringArray result;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
        result.add(entry.getFile().getFileName());
    // Sorted case-sensitively, so two listings of the same contents compare equal whatever order
    // the file system gives.
    result.sort(false);
    return result;
}

juce::AudioBuffer<float> makeSine(int numChannels, int numSamples, double sampleRate, float peak)
{
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    // Channel 0 is at 440 Hz, channel 1 at 550 Hz, each further channel 110 Hz higher; the phase
    // is computed in double before the cast to float.
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(channel, i,
                             peak * (float) std::sin(juce::MathConstants<double>::twoPi * (440.0 + 110.0 * channel) *
                                                     i / sampleRate));
    return buffer;
}

void writeFixture(const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer,
                  double sampleRate, int bits)
{
    // A FileOutputStream opened on an existing file writes at its end, so any old file is deleted
    // first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    ASSERT_TRUE(stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE(writer, nullptr);
    // The writer takes the stream only once it exists; if creation fails, the unique_ptr still
    // deletes the stream.
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
}

LoadedAudio loadAudio(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(std::make_unique<juce::FileInputStream>(file)));
    LoadedAudio loaded;
    // An unreadable file leaves every default: an empty buffer, rate 0, 0 bits and no format name.
    if (reader == nullptr)
        return loaded;
    loaded.buffer.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&loaded.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    loaded.sampleRate = reader->sampleRate;
    loaded.bits = (int) reader->bitsPerSample;
    loaded.isFloat = reader->usesFloatingPointData;
    loaded.formatName = reader->getFormatName();
    return loaded;
}

void truncateFile(const juce::File& file, juce::int64 numBytes)
{
    juce::MemoryBlock data;
    ASSERT_TRUE(file.loadFileAsData(data));
    // numBytes must be strictly below the file's size, so the file always shrinks.
    ASSERT_LT(numBytes, (juce::int64) data.getSize());
    ASSERT_TRUE(file.replaceWithData(data.getData(), (size_t) numBytes));
}
