#include "AudioFiles.h"

#include <FLAC/stream_decoder.h>

#include <filesystem>

namespace Render
{
/** JUCE's PCM readers fill a missing end with silence; this stream notices the short read. */
class InputFile::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream(std::unique_ptr<juce::FileInputStream> source) : input(std::move(source)) {}

    juce::int64 getTotalLength() override { return input->getTotalLength(); }
    bool isExhausted() override { return input->isExhausted(); }
    juce::int64 getPosition() override { return input->getPosition(); }
    bool setPosition(juce::int64 newPosition) override { return input->setPosition(newPosition); }

    int read(void* destination, int maxBytesToRead) override
    {
        const auto bytesRead = input->read(destination, maxBytesToRead);
        if (bytesRead < maxBytesToRead)
            ++shortReads;
        return bytesRead;
    }

    int shortReads = 0;

private:
    std::unique_ptr<juce::FileInputStream> input;
};

namespace
{
/** JUCE's FLAC reader also pads a cut-off stream with silence, so the file is decoded once
    beforehand with libFLAC's own checks: every promised sample, no lost frame, the MD5. */
juce::String checkFlacStream(const juce::File& file)
{
    struct Check
    {
        FLAC__uint64 decoded = 0;
        FLAC__uint64 promised = 0;
        bool streamError = false;
    } check;

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return "out of memory";
    FLAC__stream_decoder_set_md5_checking(decoder, true);

    const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
    {
        static_cast<Check*>(data)->decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<Check*>(data)->promised = block->data.stream_info.total_samples;
    };
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    { static_cast<Check*>(data)->streamError = true; };

    juce::String problem;
    if (FLAC__stream_decoder_init_file(decoder, file.getFullPathName().toRawUTF8(), write, metadata, error, &check) !=
        FLAC__STREAM_DECODER_INIT_STATUS_OK)
        problem = "cannot be opened";
    else if (!FLAC__stream_decoder_process_until_end_of_stream(decoder) || check.streamError)
        problem = "is damaged (a FLAC frame does not decode)";
    else if (check.promised != 0 && check.decoded < check.promised)
        problem = "is truncated: " + juce::String((juce::int64) check.decoded) + " of " +
                  juce::String((juce::int64) check.promised) + " samples are there";
    else if (!FLAC__stream_decoder_finish(decoder))
        problem = "is damaged (its audio does not match its MD5 checksum)";

    FLAC__stream_decoder_delete(decoder);
    return problem;
}

std::unique_ptr<juce::AudioFormat> makeFormat(const juce::String& format)
{
    if (format == "flac")
        return std::make_unique<juce::FlacAudioFormat>();
    return std::make_unique<juce::WavAudioFormat>();
}
} // namespace

juce::Result InputFile::open(const juce::File& fileToOpen)
{
    file = fileToOpen;
    const auto name = file.getFullPathName();
    if (file.isDirectory())
        return juce::Result::fail(name + " is a folder, not an audio file");
    if (!file.existsAsFile())
        return juce::Result::fail(name + " does not exist");

    auto fileStream = std::make_unique<juce::FileInputStream>(file);
    if (fileStream->failedToOpen())
        return juce::Result::fail("cannot read " + name + ": " + fileStream->getStatus().getErrorMessage());

    auto watched = std::make_unique<WatchedStream>(std::move(fileStream));
    auto* watchedStream = watched.get();

    juce::AudioFormatManager formats;
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);
    reader.reset(formats.createReaderFor(std::move(watched)));
    if (reader == nullptr)
        return juce::Result::fail(name + " is not a WAV, AIFF or FLAC file that can be read");

    stream = watchedStream;
    checkShortReads = reader->getFormatName() != juce::FlacAudioFormat().getFormatName();
    if (!checkShortReads)
        if (const auto problem = checkFlacStream(file); problem.isNotEmpty())
            return juce::Result::fail(name + " " + problem);

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return juce::Result::fail(name + " has " + juce::String(reader->numChannels) +
                                  " channels; Tarnwick takes mono or stereo");
    if (!(reader->sampleRate >= 1.0 && reader->sampleRate <= 1.0e6))
        return juce::Result::fail(name + " has an invalid sample rate");
    // JUCE's PCM readers loop for ever on a frame larger than their buffer (found by fuzzing).
    if (reader->bitsPerSample < 8 || reader->bitsPerSample > 64)
        return juce::Result::fail(name + " has " + juce::String(reader->bitsPerSample) +
                                  "-bit samples; 8 to 64 bits can be read");
    position = 0;
    return juce::Result::ok();
}

juce::Result InputFile::read(juce::AudioBuffer<float>& buffer, int numSamples)
{
    stream->shortReads = 0;
    if (!reader->read(&buffer, 0, numSamples, position, true, true))
        return juce::Result::fail("cannot read " + file.getFullPathName());
    if (checkShortReads && stream->shortReads > 0)
        return juce::Result::fail(file.getFullPathName() + " is truncated: it ends before the " +
                                  juce::String(reader->lengthInSamples) + " samples its header announces");
    position += numSamples;
    return juce::Result::ok();
}

juce::Result OutputFile::open(const juce::File& targetFile, const juce::String& format, int bits, double sampleRate,
                              int channels)
{
    target = targetFile;
    numChannels = channels;
    samplesWritten = 0;
    const auto folder = target.getParentDirectory();
    if (!folder.isDirectory())
        return juce::Result::fail("cannot write " + target.getFullPathName() + ": the folder does not exist");
    if (target.isDirectory())
        return juce::Result::fail("cannot write " + target.getFullPathName() + ": it is a folder");

    temporary = std::make_unique<juce::TemporaryFile>(target, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream>(temporary->getFile());
    if (stream->failedToOpen())
        return juce::Result::fail("cannot write into " + folder.getFullPathName() + ": " +
                                  stream->getStatus().getErrorMessage());

    auto audioFormat = makeFormat(format);
    juce::StringPairArray metadata;
    auto* rawStream = stream.get();
    writer.reset(audioFormat->createWriterFor(rawStream, sampleRate, (unsigned int) channels, bits, metadata, 0));
    if (writer == nullptr)
        return juce::Result::fail("cannot write " + juce::String(bits) + "-bit " + format + " at " +
                                  juce::String(sampleRate) + " Hz");
    stream.release(); // the writer owns it now
    return juce::Result::ok();
}

juce::Result OutputFile::write(const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!writer->writeFromAudioSampleBuffer(buffer, startSample, numSamples))
        return juce::Result::fail("cannot write " + target.getFullPathName() + " (is the disk full?)");
    samplesWritten += numSamples;
    return juce::Result::ok();
}

juce::Result OutputFile::commit()
{
    writer.reset();

    // A full disk shows only here: read the finished file back before it replaces anything.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> check(
        formats.createReaderFor(std::make_unique<juce::FileInputStream>(temporary->getFile())));
    if (check == nullptr || check->lengthInSamples != samplesWritten || (int) check->numChannels != numChannels)
        return juce::Result::fail("writing " + target.getFullPathName() + " failed (is the disk full?)");
    check.reset();

    if (!temporary->overwriteTargetFileWithTemporary())
        return juce::Result::fail("cannot replace " + target.getFullPathName());
    return juce::Result::ok();
}

bool isSameFile(const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error) &&
           !error;
}

juce::AudioBuffer<float> makeDemoSignal(double sampleRate)
{
    const auto length = (int) std::lround(8.0 * sampleRate);
    juce::AudioBuffer<float> signal(2, length);
    const auto twoPi = juce::MathConstants<double>::twoPi;
    // Four two-second steps from quiet to loud, so every setting shows how it grips.
    const double stepGains[] = { 0.03, 0.1, 0.25, 0.5 };

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / sampleRate;
        const auto gain = stepGains[std::min(3, (int) (t / 2.0))];
        const auto beat = std::fmod(t, 0.5);
        // A kick: a sine falling from 150 Hz to 50 Hz under a fast decay.
        const auto kickPhase = twoPi * (50.0 * beat + 100.0 * 0.03 * (1.0 - std::exp(-beat / 0.03)));
        const auto kick = std::sin(kickPhase) * std::exp(-beat / 0.12);
        const auto bass = 0.35 * std::sin(twoPi * 55.0 * t) + 0.15 * std::sin(twoPi * 110.0 * t + 0.3);
        const auto hat = (std::fmod(t + 0.25, 0.5) < 0.02 ? 0.2 * std::sin(twoPi * 7919.0 * t) : 0.0);
        signal.setSample(0, i, (float) (gain * (0.8 * kick + bass + hat)));
        signal.setSample(1, i, (float) (gain * (0.8 * kick + 0.9 * bass - hat)));
    }
    return signal;
}

juce::Result writeAudioFile(const juce::File& target, const juce::AudioBuffer<float>& buffer, double sampleRate,
                            const juce::String& format, int bits)
{
    OutputFile output;
    if (auto result = output.open(target, format, bits, sampleRate, buffer.getNumChannels()); result.failed())
        return result;
    if (auto result = output.write(buffer, 0, buffer.getNumSamples()); result.failed())
        return result;
    return output.commit();
}
} // namespace Render
