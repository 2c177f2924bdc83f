#include "AudioFiles.h"

#include <FLAC/stream_decoder.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace Render
{
/** JUCE's PCM readers fill a missing end with silence; this stream notices the short read. It
    also shows the readers the sizes that a writer left open as what did come (see findOpenSizes). */
namespace
{
/** Four bytes of a header shown in place of what the file holds. */
struct SizeField
{
    juce::int64 position;
    char bytes[4];
};
} // namespace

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
        const auto start = input->getPosition();
        const auto bytesRead = input->read(destination, maxBytesToRead);
        if (bytesRead < maxBytesToRead)
            ++shortReads;
        for (const auto& field : sizeFields)
            for (int i = 0; i < 4; ++i)
                if (const auto at = field.position + i - start; at >= 0 && at < bytesRead)
                    static_cast<char*>(destination)[at] = field.bytes[i];
        return bytesRead;
    }

    std::vector<SizeField> sizeFields;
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
                announcedEnd = (juce::int64)(headerSize + audioBytes);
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
        // Past the audio the data chunk announces comes only the pad byte, which a reader that
        // stops at the announced size never takes: it may be gone by then.
        const auto announced = (size_t) juce::jlimit<juce::int64>(0, (juce::int64) numBytes, announcedEnd - position);
        position += (juce::int64) numBytes;
        if (announced > 0 && !output->write(data, announced))
            failed = true;
        if (!failed && announced < numBytes)
            output->write(static_cast<const char*>(data) + announced, numBytes - announced);
        return !failed;
    }

    std::unique_ptr<juce::OutputStream> output;
    juce::MemoryBlock header;
    juce::int64 position = 0;
    juce::int64 announcedEnd = 0;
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

/** The outer chunk of a WAV, RF64 or AIFF file, and how JUCE's readers walk the chunks inside
    it: which byte order the sizes take, where the walk starts and stops, which chunk holds the
    audio. */
struct ChunkForm
{
    bool isAiff = false;
    bool isRf64 = false;
    bool hasDs64 = false;
    juce::uint32 outerSize = 0;
    juce::int64 firstChunk = 12;
    juce::int64 end = 0; // the readers read every chunk that starts before this
    juce::int64 rf64DataSize = 0;
    const char* audioId = "data";

    juce::uint32 sizeAt(const char* bytes) const
    {
        return isAiff ? juce::ByteOrder::bigEndianInt(bytes) : juce::ByteOrder::littleEndianInt(bytes);
    }

    /** A WAV chunk is padded to an even size; JUCE's AIFF reader pads to an even position. */
    juce::int64 nextChunk(juce::int64 position, juce::uint32 size) const
    {
        const auto chunkEnd = position + 8 + size;
        return isAiff ? chunkEnd + (chunkEnd & 1) : chunkEnd + (size & 1);
    }
};

/** False for anything but WAV, RF64 and AIFF. */
bool readChunkForm(juce::InputStream& stream, ChunkForm& form)
{
    char header[36] = {};
    if (!stream.setPosition(0))
        return false;
    const auto headerBytes = stream.read(header, (int) sizeof(header));
    if (headerBytes < 12)
        return false;
    const bool isWave = (isChunkId(header, "RIFF") || isChunkId(header, "RF64")) && isChunkId(header + 8, "WAVE");
    form = {};
    form.isAiff = isChunkId(header, "FORM") && (isChunkId(header + 8, "AIFF") || isChunkId(header + 8, "AIFC"));
    form.isRf64 = isChunkId(header, "RF64");
    form.outerSize = form.sizeAt(header + 4);
    form.audioId = form.isAiff ? "SSND" : "data";
    if (form.isAiff)
    {
        form.end = 8 + (juce::int64)(juce::int32) form.outerSize; // a signed size to JUCE
    }
    else if (!form.isRf64)
    {
        form.end = 8 + (juce::int64) form.outerSize;
    }
    else if (headerBytes == (int) sizeof(header) && isChunkId(header + 12, "ds64") &&
             juce::ByteOrder::littleEndianInt(header + 16) >= 28)
    {
        // RF64 keeps the real sizes in a ds64 chunk that must come first; the 32-bit fields say
        // 0xffffffff.
        form.hasDs64 = true;
        const auto ds64Size = juce::ByteOrder::littleEndianInt(header + 16);
        form.firstChunk = 20 + (juce::int64) ds64Size + (ds64Size & 1);
        const auto riffSize = juce::ByteOrder::littleEndianInt64(header + 20);
        form.end = riffSize > (juce::uint64) std::numeric_limits<juce::int64>::max() - 8
                       ? std::numeric_limits<juce::int64>::max()
                       : 8 + (juce::int64) riffSize;
        form.rf64DataSize = (juce::int64) juce::ByteOrder::littleEndianInt64(header + 28);
    }
    return isWave || form.isAiff;
}

/** The chunks JUCE's readers take whole, allocating what the header claims before reading
    (bext, smpl, inst, cue, AIFF's INST), or in a loop that never ends when the chunk runs past
    the file (LIST). Any other chunk they skip by seeking, which costs nothing. */
bool isReadWhole(const char* id, bool isAiff)
{
    if (isAiff)
        return isChunkId(id, "INST");
    for (const auto* wholeId : { "bext", "smpl", "inst", "INST", "cue ", "LIST" })
        if (isChunkId(id, wholeId))
            return true;
    return false;
}

/** JUCE reads the label list of a LIST adtl chunk entry by entry until it reaches the chunk's
    end: an entry shorter than its fixed fields makes it read the rest of the file as its text, once
    for every such entry (a megabyte of them takes minutes), where the list ends with the file
    before its pad byte it never reaches that end, and a label longer than the list can overflow
    its arithmetic. Returns the problem, or nothing. */
juce::String checkLabelList(juce::InputStream& stream, juce::int64 listStart, juce::uint32 size)
{
    const auto fileLength = stream.getTotalLength();
    const auto listEnd = listStart + 8 + size + (size & 1);
    for (auto position = listStart + 12; position < listEnd;)
    {
        char entry[8] = {};
        if (position + 8 > fileLength || !stream.setPosition(position) || stream.read(entry, 8) != 8)
            return "its LIST chunk's label list runs past the end of the file";
        const auto length = juce::ByteOrder::littleEndianInt(entry + 4);
        const auto shortest = isChunkId(entry, "ltxt")                               ? 20u
                              : isChunkId(entry, "labl") || isChunkId(entry, "note") ? 4u
                                                                                     : 0u;
        if (length < shortest)
            return "its LIST chunk holds a " + printableChunkId(entry) + " entry of " + juce::String(length) +
                   " bytes, too short for its fields";
        // Beyond 2 GB the reader's arithmetic on the length overflows (found by fuzzing).
        if (shortest > 0 && position + 8 + length > listEnd)
            return "its LIST chunk holds a " + printableChunkId(entry) + " entry of " + juce::String(length) +
                   " bytes, more than the list holds";
        // The length and its pad byte in 32 bits, as the reader adds them (0xffffffff steps over
        // nothing), the header's 8 bytes beside in 64: in 32 they could wrap to no step at all.
        position += 8 + (juce::int64)(juce::uint32)(length + (length & 1));
    }
    return {};
}

struct ChunkWalk
{
    juce::String problem;
    juce::int64 audioStart = -1; // where the samples begin; -1 without an audio chunk
    bool cut = false;            // the file ends before its outer chunk says
};

/** Walks the chunks as JUCE's readers will (found by fuzzing: a 30-byte file can ask them for
    4 GB, and where that allocation fails they crash). A chunk they take whole must end inside
    the file; the audio may run past the end, as a cut recording's or a stream's does. */
ChunkWalk walkChunks(juce::InputStream& stream, const ChunkForm& form)
{
    ChunkWalk walk;
    const auto fileLength = stream.getTotalLength();
    walk.cut = fileLength < form.end;
    const auto end = std::min(fileLength, form.end);
    for (auto position = form.firstChunk; position < end;)
    {
        char chunk[12] = {};
        if (!stream.setPosition(position) || stream.read(chunk, 12) < 8)
        {
            walk.cut = true;
            break;
        }
        const auto size = form.sizeAt(chunk + 4);
        auto next = form.nextChunk(position, size);
        if (isChunkId(chunk, form.audioId))
        {
            // An AIFF sound chunk starts with the offset of its first sample and a block size.
            walk.audioStart =
                form.isAiff ? position + 16 + (juce::int32) juce::ByteOrder::bigEndianInt(chunk + 8) : position + 8;
            if (form.isRf64 && form.rf64DataSize > 0)
                next = form.rf64DataSize >= fileLength ? fileLength
                                                       : position + 8 + form.rf64DataSize + (form.rf64DataSize & 1);
        }
        else if (isReadWhole(chunk, form.isAiff) && position + 8 + size > fileLength)
        {
            walk.problem = "its " + printableChunkId(chunk) + " chunk claims " + juce::String(size) +
                           " bytes, past the end of the file";
            break;
        }
        else if (!form.isAiff && isChunkId(chunk, "fmt "))
        {
            // For samples wider than 64 bits the reader divides the bytes a second by the sample
            // rate taken as signed: a rate past 2^31 can divide the smallest int by -1, which
            // traps (found by fuzzing).
            char fields[10] = {};
            stream.setPosition(position + 10);
            stream.read(fields, 10);
            if (const auto rate = juce::ByteOrder::littleEndianInt(fields + 2);
                rate > (juce::uint32) std::numeric_limits<juce::int32>::max())
            {
                walk.problem = "its fmt chunk gives a sample rate of " + juce::String(rate) + " Hz";
                break;
            }
            // The reader lays out a channel mask one channel at a time, recounting the layout at
            // each: thousands of channels cost it seconds. Only mono and stereo render anyway.
            if (const auto channels = juce::ByteOrder::littleEndianShort(fields); channels > 2)
            {
                walk.problem = "its fmt chunk gives " + juce::String(channels) + " channels; Tarnwick takes mono or stereo";
                break;
            }
        }
        else if (form.isAiff && (isChunkId(chunk, "MARK") || isChunkId(chunk, "COMT")))
        {
            // The reader makes metadata of as many markers or comments as the count claims,
            // reading on past the chunk and the file: 65535 of them take it seconds (found by
            // fuzzing). Each takes at least 8 bytes.
            const auto count = (juce::int64) juce::ByteOrder::bigEndianShort(chunk + 8);
            const auto held = std::min<juce::int64>(size, fileLength - position - 8) - 2;
            if (count * 8 > held)
            {
                walk.problem = "its " + printableChunkId(chunk) + " chunk lists " + juce::String(count) + " " +
                               (isChunkId(chunk, "MARK") ? "markers" : "comments") + ", more than its " +
                               juce::String(std::max<juce::int64>(held, 0)) + " bytes hold";
                break;
            }
        }
        else if (!form.isAiff && isChunkId(chunk, "LIST") && isChunkId(chunk + 8, "adtl"))
        {
            if (walk.problem = checkLabelList(stream, position, size); walk.problem.isNotEmpty())
                break;
        }
        position = next;
    }
    return walk;
}

/** True when whole chunks follow from position to the end of the file. */
bool chunksFillTheRest(juce::InputStream& stream, const ChunkForm& form, juce::int64 position)
{
    const auto fileLength = stream.getTotalLength();
    while (position < fileLength)
    {
        char chunk[8] = {};
        if (!stream.setPosition(position) || stream.read(chunk, 8) != 8)
            return false;
        for (int i = 0; i < 4; ++i)
            if (chunk[i] < 0x20 || chunk[i] > 0x7e)
                return false;
        position = form.nextChunk(position, form.sizeAt(chunk + 4));
    }
    // The last chunk may lack its pad byte.
    return position <= fileLength + 1;
}

/** A writer that cannot seek back (a stream's, or a file written through one) may leave the
    outer and the audio chunk's sizes at 0. The readers are shown what did come instead, so that
    they neither stop at once nor take the audio that follows for more chunks. An audio chunk of 0
    bytes followed by whole chunks up to the end of the file is empty, not open. */
std::vector<SizeField> findOpenSizes(juce::InputStream& stream, const ChunkForm& form)
{
    std::vector<SizeField> fields;
    if (form.isRf64)
        return fields;
    const auto fileLength = stream.getTotalLength();
    const auto sizeField = [&form](juce::int64 position, juce::int64 size)
    {
        SizeField field{ position, {} };
        const auto value = (juce::uint32) std::min<juce::int64>(size, 0xffffffff);
        for (int i = 0; i < 4; ++i)
            field.bytes[form.isAiff ? 3 - i : i] = (char) ((value >> (8 * i)) & 0xff);
        return field;
    };
    if (form.outerSize == 0)
        fields.push_back(sizeField(4, fileLength - 8));
    for (juce::int64 position = 12; position + 8 <= fileLength;)
    {
        char chunk[8] = {};
        if (!stream.setPosition(position) || stream.read(chunk, 8) != 8)
            break;
        const auto size = form.sizeAt(chunk + 4);
        if (isChunkId(chunk, form.audioId) && size == 0)
        {
            if (!chunksFillTheRest(stream, form, position + 8))
                fields.push_back(sizeField(position + 4, fileLength - position - 8));
            break;
        }
        position = form.nextChunk(position, size);
    }
    return fields;
}
} // namespace

InputFile::~InputFile()
{
    if (streamCopyDescriptor >= 0)
        ::close(streamCopyDescriptor);
    if (namedStreamCopy != juce::File())
        namedStreamCopy.deleteFile();
}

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
    // The readers seek, and the FLAC check reads a file: a stream is kept whole first. The copy
    // loses its name as soon as it is open and is read through its descriptor, so that nothing
    // is left behind whatever ends the process; the process's number in the name traces one
    // that could not be unlinked.
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    auto pattern = (folder.getFullPathName() + "/XXXXXX.tarnwick-input-" + juce::String(getpid())).toStdString();
    const auto suffixLength = (int) (pattern.size() - pattern.find(".tarnwick-input-"));
    streamCopyDescriptor = mkostemps(pattern.data(), suffixLength, O_CLOEXEC);
    if (streamCopyDescriptor < 0)
        return juce::Result::fail("cannot keep " + streamName + " in a temporary file in " + folder.getFullPathName() +
                                  ": " + juce::String(std::strerror(errno)));
    const juce::File named(pattern);
    auto copy = juce::File("/proc/self/fd/" + juce::String(streamCopyDescriptor));
    if (copy.existsAsFile())
        named.deleteFile();
    else
        copy = namedStreamCopy = named;

    juce::HeapBlock<char> buffer(1 << 16);
    for (;;)
    {
        if (cancelled && cancelled())
            return juce::Result::fail("interrupted while reading " + streamName);
        const auto bytesRead = source.read(buffer, 1 << 16);
        if (bytesRead == 0)
            break;
        if (bytesRead < 0)
        {
            if (cancelled && cancelled())
                return juce::Result::fail("interrupted while reading " + streamName);
            const auto* fallible = dynamic_cast<const FallibleInputStream*>(&source);
            return juce::Result::fail("cannot read " + streamName +
                                      (fallible != nullptr ? ": " + fallible->readError() : juce::String()));
        }
        for (auto* bytes = buffer.get(); bytes < buffer.get() + bytesRead;)
        {
            const auto written = ::write(streamCopyDescriptor, bytes, (size_t) (buffer.get() + bytesRead - bytes));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return juce::Result::fail("cannot keep " + streamName + " in a temporary file: " +
                                          juce::String(std::strerror(written < 0 ? errno : ENOSPC)));
            bytes += written;
        }
    }
    return openReader(copy, streamName, true);
}

juce::Result InputFile::openReader(const juce::File& fileToOpen, const juce::String& displayName, bool isStream)
{
    file = fileToOpen;
    name = displayName;

    auto fileStream = std::make_unique<juce::FileInputStream>(file);
    if (fileStream->failedToOpen())
        return juce::Result::fail("cannot read " + name + ": " + fileStream->getStatus().getErrorMessage());
    auto watched = std::make_unique<WatchedStream>(std::move(fileStream));
    auto* watchedStream = watched.get();
    const auto fileLength = watchedStream->getTotalLength();

    ChunkForm form;
    ChunkWalk walk;
    bool sizesLeftOpen = false;
    const bool hasChunks = readChunkForm(*watchedStream, form);
    if (hasChunks)
    {
        watchedStream->sizeFields = findOpenSizes(*watchedStream, form);
        sizesLeftOpen = !watchedStream->sizeFields.empty();
        readChunkForm(*watchedStream, form);
        walk = walkChunks(*watchedStream, form);
        if (walk.problem.isNotEmpty())
            return juce::Result::fail(name + " cannot be read: " + walk.problem);
        if (form.isRf64 && !form.hasDs64)
            return juce::Result::fail(name + " cannot be read: it is RF64 without the ds64 chunk that holds its sizes");
    }
    watchedStream->setPosition(0);
    // A file without its audio chunk reads as empty; one cut before it is refused as truncated.
    const auto missingAudio = [&]
    {
        return juce::Result::fail(walk.cut || isStream
                                      ? name + " is truncated: it ends before its " + form.audioId + " chunk"
                                      : name + " has no " + juce::String(form.audioId) + " chunk, so no audio");
    };
    const auto audioStart = walk.audioStart;

    juce::AudioFormatManager formats;
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);
    reader.reset(formats.createReaderFor(std::move(watched)));
    if (reader == nullptr)
        return hasChunks && audioStart < 0 && walk.cut
                   ? missingAudio()
                   : juce::Result::fail(name + " is not a WAV, AIFF or FLAC file that can be read");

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
    if (hasChunks && audioStart < 0)
        return missingAudio();
    // RF64's 64-bit data size is signed to JUCE.
    if (reader->lengthInSamples < 0)
        return juce::Result::fail(name + " cannot be read: its ds64 chunk gives a negative data size");

    if (checkShortReads && audioStart >= 0)
    {
        // At least this many bytes a frame: the samples may sit in wider containers.
        const auto bytesPerFrame = (juce::int64) reader->numChannels * ((reader->bitsPerSample + 7) / 8);
        const auto available = std::max<juce::int64>(0, fileLength - audioStart) / bytesPerFrame;
        if (isStream || sizesLeftOpen)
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
