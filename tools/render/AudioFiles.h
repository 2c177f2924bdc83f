#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace Render
{
/** A stream that tells a failed read from its end: read() returns -1 and readError() says why. */
class FallibleInputStream : public juce::InputStream
{
public:
    virtual juce::String readError() const = 0;
};

/** An input file opened for reading, with the checks a silent zero-filling reader skips. */
class InputFile
{
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /** Opens a WAV, AIFF or FLAC file of one or two channels. */
    juce::Result open(const juce::File& file);

    /** Takes a whole stream (standard input) into a temporary file and opens that. A stream's
        writer may not know its length when it writes the header, so the audio ends where the
        stream does. Stops early, with a failure, once cancelled returns true or a read fails. */
    juce::Result openStream(juce::InputStream& source, const juce::String& name,
                            const std::function<bool()>& cancelled);

    /** Reads the next numSamples samples into the start of the buffer; fails on a file that
        ends before its header says. */
    juce::Result read(juce::AudioBuffer<float>& buffer, int numSamples);

    int getNumChannels() const { return (int) reader->numChannels; }
    double getSampleRate() const { return reader->sampleRate; }
    juce::int64 getLengthInSamples() const { return lengthInSamples; }
    juce::String getFormatName() const { return reader->getFormatName(); }

private:
    class WatchedStream;

    juce::Result openReader(const juce::File& file, const juce::String& name, bool isStream);

    juce::File file;
    juce::String name;
    int streamCopyDescriptor = -1;
    juce::File namedStreamCopy; // only where the copy cannot be read without its name
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 lengthInSamples = 0;
    WatchedStream* stream = nullptr;
    juce::int64 position = 0;
    bool checkShortReads = false;
};

/** An output written to a hidden temporary file beside the target and renamed into place by
    commit(); until then, and after any failure, the target is untouched. */
class OutputFile
{
public:
    /** format is "wav" or "flac"; bits 16, 24 or 32 (float, WAV only). */
    juce::Result open(const juce::File& target, const juce::String& format, int bits, double sampleRate,
                      int numChannels);
    /** A WAV stream of numSamples samples, written as it comes: nothing can be taken back, so
        a failure leaves the stream cut short. */
    juce::Result openStream(std::unique_ptr<juce::OutputStream> stream, int bits, double sampleRate, int numChannels,
                            juce::int64 numSamples);
    juce::Result write(const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    /** Finishes the file, checks that it reads back whole, and renames it onto the target. */
    juce::Result commit();

private:
    class OneWayStream;

    juce::File target;
    juce::String targetName;
    OneWayStream* oneWay = nullptr;
    bool streamFailed = false;
    // Declared before the writer, so an unfinished writer closes before its file is deleted.
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::int64 samplesWritten = 0;
    int numChannels = 0;
};

/** True when both name the same file, through links and relative paths alike. */
bool isSameFile(const juce::File& a, const juce::File& b);

/** A signal to try settings on: a drum-like pulse over a bass tone, in rising level steps. */
juce::AudioBuffer<float> makeDemoSignal(double sampleRate);

/** Writes a whole buffer through OutputFile. */
juce::Result writeAudioFile(const juce::File& target, const juce::AudioBuffer<float>& buffer, double sampleRate,
                            const juce::String& format, int bits);
} // namespace Render
