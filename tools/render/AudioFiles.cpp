#include "AudioFiles.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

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

/** Standard output cannot seek back to fill in the WAV header once the audio is written, but
    the length is known from the start: the header JUCE's writer puts first is held back until
    it carries the final sizes, and its rewrite at the end is dropped. */
class OutputFile::OneWayStream : public juce::OutputStream
{
public:
    OneWayStream(std::unique_ptr<juce::OutputStream> destination, bool& failedFlag)
        : output(std::move(destination)), failed(failedFlag)
    {
    }

    ~OneWayStream() override { output->flush(); }

    /** Sends the held header, its sizes set for audioBytes of samples. */
    bool sendHeader(juce::uint64 audioBytes)
    {
        auto* bytes = static_cast<char*>(header.getData());
        const auto headerSize = (juce::uint64) header.getSize();
        // Beyond what 32 bits hold, streaming readers take the largest size as "to the end".
        const auto sizeField = [](juce::uint64 size)
        { return (juce::uint32) std::min<juce::uint64>(size, 0xffffffffu); };
        if (headerSize < 12 || std::memcmp(bytes, "RIFF", 4) != 0)
            return false;
        writeLittleEndian(bytes + 4, sizeField(headerSize - 8 + audioBytes + (audioBytes & 1)));
        for (juce::uint64 chunk = 12; chunk + 8 <= headerSize;
             chunk += 8 + juce::ByteOrder::littleEndianInt(bytes + chunk + 4))
            if (std::memcmp(bytes + chunk, "data", 4) == 0)
            {
                writeLittleEndian(bytes + chunk + 4, sizeField(audioBytes));
                headerSent = true;
                if (!output->write(bytes, header.getSize()))
                    failed = true;
                return !failed;
            }
        return false;
    }

    bool write(const void* data, size_t numBytes) override
    {
        if (!headerSent)
        {
            header.append(data, numBytes);
            position += (juce::int64) numBytes;
            return true;
        }
        return sendToOutput(data, numBytes);
    }

    bool setPosition(juce::int64 newPosition) override
    {
        // The writer returns to the start to rewrite the header only when it is done.
        if (newPosition == position)
            return true;
        if (newPosition == 0 && headerSent)
        {
            finished = true;
            return true;
        }
        return false;
    }

    juce::int64 getPosition() override { return position; }
    void flush() override { output->flush(); }

private:
    static void writeLittleEndian(char* destination, juce::uint32 value)
    {
        for (int i = 0; i < 4; ++i)
            destination[i] = (char) ((value >> (8 * i)) & 0xff);
    }

    bool sendToOutput(const void* data, size_t numBytes)
    {
        if (finished)
            return true;
        position += (juce::int64) numBytes;
        if (!output->write(data, numBytes))
            failed = true;
        return !failed;
    }

    std::unique_ptr<juce::OutputStream> output;
    juce::MemoryBlock header;
    juce::int64 position = 0;
    bool headerSent = false;
    bool finished = false;
    bool& failed;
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

juce::String describeTruncation(const juce::String& name, juce::int64 announcedSamples)
{
    return name + " is truncated: it ends before the " + juce::String(announcedSamples) +
           " samples its header announces";
}

bool isChunkId(const char* bytes, const char* id)
{
    return std::memcmp(bytes, id, 4) == 0;
}

juce::String printableChunkId(const char* bytes)
{
    juce::String id;
    for (int i = 0; i < 4; ++i)
        id << (bytes[i] >= 0x20 && bytes[i] < 0x7f ? bytes[i] : '?');
    return id;
}

/** The outer chunk of a WAV or AIFF file: which byte order its chunk sizes take and which
    chunk holds the audio. */
struct ChunkForm
{
    bool isAiff = false;
    bool isRf64 = false;
    juce::int64 size = 0;
    const char* audioId = "data";

    juce::int64 sizeAt(const char* bytes) const
    {
        return (juce::int64)(isAiff ? juce::ByteOrder::bigEndianInt(bytes) : juce::ByteOrder::littleEndianInt(bytes));
    }
};

/** False for anything but WAV and AIFF. */
bool readChunkForm(juce::InputStream& stream, ChunkForm& form)
{
    char header[12] = {};
    if (!stream.setPosition(0) || stream.read(header, 12) != 12)
        return false;
    const bool isWave = (isChunkId(header, "RIFF") || isChunkId(header, "RF64")) && isChunkId(header + 8, "WAVE");
    form.isAiff = isChunkId(header, "FORM") && (isChunkId(header + 8, "AIFF") || isChunkId(header + 8, "AIFC"));
    form.isRf64 = isChunkId(header, "RF64");
    form.size = form.sizeAt(header + 4);
    form.audioId = form.isAiff ? "SSND" : "data";
    return isWave || form.isAiff;
}

juce::String findOversizeChunk(juce::InputStream& stream, juce::int64& audioStart)
{
    ChunkForm form;
    if (!readChunkForm(stream, form))
        return {};
    const auto fileLength = stream.getTotalLength();
    // The readers stop at the end of the outer chunk; RF64 keeps its size elsewhere. They read a
    // chunk that only starts before that end, so this walk does too (found by fuzzing).
    const auto end = form.isRf64 ? fileLength : std::min(fileLength, 8 + form.size);

    for (juce::int64 position = 12; position < end;)
    {
        char chunk[12] = {};
        if (!stream.setPosition(position) || stream.read(chunk, 12) < 8)
            break;
        const auto size = form.sizeAt(chunk + 4);
        if (isChunkId(chunk, form.audioId))
            // An AIFF sound chunk starts with the offset of its first sample and a block size.
            audioStart = position + 8 + (form.isAiff ? 8 + juce::ByteOrder::bigEndianInt(chunk + 8) : 0);
        else if (position + 8 + size > fileLength)
            return "its " + printableChunkId(chunk) + " chunk claims " + juce::String(size) +
                   " bytes, past the end of the file";
        position += 8 + size + (size & 1);
    }
    return {};
}

/** A stream's writer that cannot seek back may leave the outer and the audio chunk's sizes at
    0. The copy of the stream gets what did come instead, so that the readers neither stop at
    once nor take the audio that follows for more chunks. */
void fillInOpenSizes(const juce::File& copy)
{
    std::vector<std::pair<juce::int64, juce::int64>> sizeFields; // where, and the size to write
    ChunkForm form;
    {
        juce::FileInputStream stream(copy);
        if (stream.failedToOpen() || !readChunkForm(stream, form) || form.isRf64)
            return;
        const auto fileLength = stream.getTotalLength();
        if (form.size == 0)
            sizeFields.emplace_back(4, fileLength - 8);
        for (juce::int64 position = 12; position + 8 <= fileLength;)
        {
            char chunk[8] = {};
            if (!stream.setPosition(position) || stream.read(chunk, 8) != 8)
                break;
            const auto size = form.sizeAt(chunk + 4);
            if (isChunkId(chunk, form.audioId) && size == 0)
            {
                sizeFields.emplace_back(position + 4, fileLength - position - 8);
                break;
            }
            position += 8 + size + (size & 1);
        }
    }

    juce::FileOutputStream patch(copy);
    for (const auto& [where, size] : sizeFields)
    {
        const auto value = (juce::uint32) std::min<juce::int64>(size, 0xffffffff);
        patch.setPosition(where);
        if (form.isAiff)
            patch.writeIntBigEndian((int) value);
        else
            patch.writeInt((int) value);
    }
}

/** JUCE's WAV and AIFF readers allocate what a metadata chunk's header claims before reading
    it, so a 30-byte file can ask for 4 GB, and where that allocation fails the reader crashes
    (found by fuzzing). Every chunk but the audio must therefore end inside the file; the audio
    may run past the end, as a cut recording's or a stream's does. Returns the problem, or
    nothing; audioStart is where the audio begins, or -1 when no audio chunk was found. Leaves
    the stream at its start. */
juce::String checkChunkSizes(juce::InputStream& stream, juce::int64& audioStart)
{
    audioStart = -1;
    const auto problem = findOversizeChunk(stream, audioStart);
    stream.setPosition(0);
    return problem;
}
} // namespace

juce::Result InputFile::open(const juce::File& fileToOpen)
{
    const auto fullName = fileToOpen.getFullPathName();
    if (fileToOpen.isDirectory())
        return juce::Result::fail(fullName + " is a folder, not an audio file");
    if (!fileToOpen.existsAsFile())
        return juce::Result::fail(fullName + " does not exist");
    return openReader(fileToOpen, fullName, false);
}

juce::Result InputFile::openStream(juce::InputStream& source, const juce::String& streamName,
                                   const std::function<bool()>& cancelled)
{
    // The readers seek, and the FLAC check reads a file: a stream is kept whole first, under
    // the process's number so that a leftover can be traced.
    streamCopy = std::make_unique<juce::TemporaryFile>(".tarnwick-input-" + juce::String(getpid()));
    {
        juce::FileOutputStream copy(streamCopy->getFile());
        if (copy.failedToOpen())
            return juce::Result::fail("cannot keep " + streamName +
                                      " in a temporary file: " + copy.getStatus().getErrorMessage());
        juce::HeapBlock<char> buffer(1 << 16);
        for (;;)
        {
            if (cancelled && cancelled())
                return juce::Result::fail("interrupted while reading " + streamName);
            const auto bytesRead = source.read(buffer, 1 << 16);
            if (bytesRead <= 0)
                break;
            if (!copy.write(buffer, (size_t) bytesRead))
                return juce::Result::fail("cannot keep " + streamName + " in a temporary file (is the disk full?)");
        }
        copy.flush();
        if (copy.getStatus().failed())
            return juce::Result::fail("cannot keep " + streamName +
                                      " in a temporary file: " + copy.getStatus().getErrorMessage());
    }
    fillInOpenSizes(streamCopy->getFile());
    return openReader(streamCopy->getFile(), streamName, true);
}

juce::Result InputFile::openReader(const juce::File& fileToOpen, const juce::String& displayName,
                                   bool endsWhereTheFileEnds)
{
    file = fileToOpen;
    name = displayName;

    auto fileStream = std::make_unique<juce::FileInputStream>(file);
    if (fileStream->failedToOpen())
        return juce::Result::fail("cannot read " + name + ": " + fileStream->getStatus().getErrorMessage());

    juce::int64 audioStart = -1;
    if (const auto problem = checkChunkSizes(*fileStream, audioStart); problem.isNotEmpty())
        return juce::Result::fail(name + " cannot be read: " + problem);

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

    if (checkShortReads && audioStart >= 0)
    {
        // At least this many bytes a frame: the samples may sit in wider containers.
        const auto bytesPerFrame = (juce::int64) reader->numChannels * ((reader->bitsPerSample + 7) / 8);
        const auto available = std::max<juce::int64>(0, file.getSize() - audioStart) / bytesPerFrame;
        if (endsWhereTheFileEnds)
        {
            // A writer that cannot seek back leaves the length open: 0, or more than ever came.
            if (reader->lengthInSamples == 0 || reader->lengthInSamples > available)
                reader->lengthInSamples = available;
        }
        else if (reader->lengthInSamples > available)
        {
            // Found before any output starts, which matters where it cannot be taken back.
            return juce::Result::fail(describeTruncation(name, reader->lengthInSamples));
        }
    }
    lengthInSamples = reader->lengthInSamples;
    position = 0;
    return juce::Result::ok();
}

juce::Result InputFile::read(juce::AudioBuffer<float>& buffer, int numSamples)
{
    stream->shortReads = 0;
    if (!reader->read(&buffer, 0, numSamples, position, true, true))
        return juce::Result::fail("cannot read " + name);
    if (checkShortReads && stream->shortReads > 0)
        return juce::Result::fail(describeTruncation(name, reader->lengthInSamples));
    position += numSamples;
    return juce::Result::ok();
}

juce::Result OutputFile::open(const juce::File& targetFile, const juce::String& format, int bits, double sampleRate,
                              int channels)
{
    target = targetFile;
    targetName = target.getFullPathName();
    numChannels = channels;
    samplesWritten = 0;
    const auto folder = target.getParentDirectory();
    if (!folder.isDirectory())
        return juce::Result::fail("cannot write " + target.getFullPathName() + ": the folder does not exist");
    if (target.isDirectory())
        return juce::Result::fail("cannot write " + target.getFullPathName() + ": it is a folder");

    {
        // Its name comes from JUCE's one shared random generator, and a batch opens outputs
        // on several threads.
        static std::mutex naming;
        const std::lock_guard<std::mutex> lock(naming);
        temporary = std::make_unique<juce::TemporaryFile>(target, juce::TemporaryFile::useHiddenFile);
    }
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

juce::Result OutputFile::openStream(std::unique_ptr<juce::OutputStream> destination, int bits, double sampleRate,
                                    int channels, juce::int64 numSamples)
{
    targetName = "standard output";
    numChannels = channels;
    samplesWritten = 0;
    streamFailed = false;
    auto wrapped = std::make_unique<OneWayStream>(std::move(destination), streamFailed);
    auto* rawStream = wrapped.get();
    juce::WavAudioFormat wav;
    writer.reset(wav.createWriterFor(rawStream, sampleRate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail("cannot write " + juce::String(bits) + "-bit WAV at " + juce::String(sampleRate) +
                                  " Hz");
    wrapped.release(); // the writer owns it now
    oneWay = rawStream;
    if (!oneWay->sendHeader((juce::uint64) numSamples * (juce::uint64) channels * (juce::uint64)(bits / 8)))
        return juce::Result::fail("cannot write to standard output");
    return juce::Result::ok();
}

juce::Result OutputFile::write(const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!writer->writeFromAudioSampleBuffer(buffer, startSample, numSamples))
        return juce::Result::fail("cannot write " + targetName +
                                  (oneWay != nullptr ? juce::String(" (was it closed?)") : " (is the disk full?)"));
    samplesWritten += numSamples;
    return juce::Result::ok();
}

juce::Result OutputFile::commit()
{
    if (oneWay != nullptr)
    {
        writer.reset(); // pads the audio to an even length
        oneWay = nullptr;
        return streamFailed ? juce::Result::fail("cannot write " + targetName + " (was it closed?)")
                            : juce::Result::ok();
    }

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
