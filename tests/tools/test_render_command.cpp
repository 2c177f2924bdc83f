/*
 * Tests Render::runCommandLine end to end through a Console whose callbacks gather its text, feed
 * standard input from memory and take standard output into memory, refusing writes past a chosen
 * byte limit. Each test starts from a ScratchFolder holding in.wav, a 24-bit stereo 44.1 kHz sine
 * of 48000 frames. Byte-level builders for RIFF, RF64 and AIFF chunks make unusual and damaged
 * files by hand. The cases check exit codes and messages, and check that a refused or interrupted
 * run leaves no partial, temporary or overwritten file behind. They also check that parallel and
 * piped runs write the same bytes as a plain one.
 */
#include "RenderCommand.h"

#include "render_fixtures.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace
{
// Text sent to out and to error, the exit code, and the raw bytes written to standard output.
struct Run
{
    int exitCode = -1;
    juce::String out;
    juce::String error;
    juce::MemoryBlock standardOutput;
};

/** A pipe whose reader goes away after a number of bytes. */
class ClosingPipe : public juce::OutputStream
{
public:
    // bytesTaken is the size the destination block may reach in total; the block must outlive the
    // stream.
    ClosingPipe(juce::MemoryBlock& destination, size_t bytesTaken) : received(destination), limit(bytesTaken) {}

    void flush() override {}
    // Only the current position is accepted, so a writer cannot seek back as it could in a file.
    bool setPosition(juce::int64 newPosition) override { return newPosition == getPosition(); }
    // The position is the destination's size, which counts the bytes of every pipe sharing that
    // block.
    juce::int64 getPosition() override { return (juce::int64) received.getSize(); }
    bool write(const void* data, size_t numBytes) override
    {
        // A write that would pass the limit is refused whole, and none of it is appended: with a
        // limit of 100000 and 99000 received, a 2000-byte write fails and leaves 99000.
        if (received.getSize() + numBytes > limit)
            return false;
        received.append(data, numBytes);
        return true;
    }

private:
    juce::MemoryBlock& received;
    size_t limit;
};

/** Runs the command with the given bytes on standard input; standard output takes at most
    outputLimit bytes. */
Run run(const juce::StringArray& arguments, const juce::MemoryBlock& standardInput = {},
        size_t outputLimit = std::numeric_limits<size_t>::max())
{
    Run result;
    Render::Console console;
    // Both text callbacks append, so out and error each collect every message in the order sent.
    console.out = [&result](const juce::String& text) { result.out << text; };
    console.error = [&result](const juce::String& text) { result.error << text; };
    // The stream reads standardInput in place without copying it; the block is a parameter of run,
    // so it outlives runCommandLine.
    console.openStandardInput = [&standardInput]
    { return std::make_unique<juce::MemoryInputStream>(standardInput, false); };
    // Each call opens a new pipe onto the same block, so the limit applies to the total across all
    // of them.
    console.openStandardOutput = [&result, outputLimit]
    { return std::make_unique<ClosingPipe>(result.standardOutput, outputLimit); };
    result.exitCode = Render::runCommandLine(arguments, console);
    return result;
}

juce::File fixture(const char* name)
{
    // TARNWICK_RENDER_TEST_DATA_DIR names the folder of stored input files.
    return juce::File(TARNWICK_RENDER_TEST_DATA_DIR).getChildFile(name);
}

/** Inputs taken from a stream wait in the temporary folder, named after the process, while
    they are rendered. */
int streamCopiesLeft()
{
    // The temporary folder is shared, so tests compare this count before and after a run rather
    // than expect zero.
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getNumberOfChildFiles(juce::File::findFiles, "*.tarnwick-input-" + juce::String(getpid()));
}

// A file that cannot be loaded gives an empty block.
juce::MemoryBlock bytes(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return data;
}

juce::String path(const juce::File& file)
{
    return file.getFullPathName();
}

// Concatenation: a is taken by value and grown.
juce::MemoryBlock operator+(juce::MemoryBlock a, const juce::MemoryBlock& b)
{
    a.append(b.getData(), b.getSize());
    return a;
}

/** A chunk as a header says it is: claimedSize need not be what follows. */
juce::MemoryBlock chunk(const char* id, juce::uint32 claimedSize, const juce::MemoryBlock& body = {},
                        bool padded = true)
{
    // The id, then the claimed size as a little-endian 32-bit field, then the body.
    juce::MemoryOutputStream out;
    out.write(id, 4);
    // The cast to int keeps the bit pattern, so claims of 2^31 and more, such as 0xffffffff, go
    // out unchanged.
    out.writeInt((int) claimedSize);
    out << body;
    // A pad byte after an odd body keeps the next chunk on an even offset, and padded false leaves
    // it out; a 3-byte body thus takes 8 + 3 + 1 = 12 bytes.
    if (padded && (body.getSize() & 1) != 0)
        out.writeByte(0);
    return out.getMemoryBlock();
}

juce::MemoryBlock chunk(const char* id, const juce::MemoryBlock& body, bool padded = true)
{
    // The claimed size is the body's true size.
    return chunk(id, (juce::uint32) body.getSize(), body, padded);
}

juce::MemoryBlock text(const char* characters, size_t length)
{
    // length counts every byte, embedded zeros included: text("hello", 6) holds the terminating
    // zero.
    return { characters, length };
}

/** A metadata chunk JUCE's reader skips over and other tools read. */
const auto listChunk = chunk("LIST", text("INFO", 4) + chunk("ICMT", text("hello", 6)));

/** A WAV or RF64 file of the given chunks; the outer size counts them unless given. */
juce::MemoryBlock wave(const char* outerId, const juce::MemoryBlock& chunks, std::optional<juce::uint32> outerSize = {})
{
    // The default outer size is the chunks plus the 4 bytes of the WAVE form type.
    return chunk(outerId, outerSize.value_or((juce::uint32) chunks.getSize() + 4), text("WAVE", 4) + chunks);
}

/** The body of the first chunk with this id in a file JUCE wrote, and where its header starts. */
juce::MemoryBlock findChunk(const juce::MemoryBlock& file, const char* id, bool bigEndian, size_t& where)
{
    const auto* bytes = static_cast<const char*>(file.getData());
    // Starts after the 12-byte outer header (id, size and form type) and steps from header to
    // header by 8 plus the size, plus one more when the size is odd.
    for (where = 12; where + 8 <= file.getSize();)
    {
        const auto size = bigEndian ? juce::ByteOrder::bigEndianInt(bytes + where + 4)
                                    : juce::ByteOrder::littleEndianInt(bytes + where + 4);
        // A match returns its body clipped to what the file holds, with where left at the chunk's
        // header.
        if (std::memcmp(bytes + where, id, 4) == 0)
            return { bytes + where + 8, std::min<size_t>(size, file.getSize() - where - 8) };
        where += 8 + size + (size & 1);
    }
    // Not found: a non-fatal failure and an empty body, with where left at the place the walk
    // stopped.
    ADD_FAILURE() << "no " << id << " chunk";
    return {};
}

/** An RF64 file: sizes in a ds64 chunk, 0xffffffff in the 32-bit fields. */
juce::MemoryBlock rf64(const juce::MemoryBlock& fmt, const juce::MemoryBlock& audio,
                       const juce::MemoryBlock& after = {})
{
    // The data chunk's 32-bit size says 0xffffffff, and its true length goes into ds64.
    const auto rest = chunk("fmt ", fmt) + chunk("data", 0xffffffff, audio) + after;
    juce::MemoryOutputStream ds64;
    // The outer size counts WAVE (4), the ds64 chunk's 8-byte header and 28-byte body (36), and
    // everything after.
    ds64.writeInt64(4 + 36 + (juce::int64) rest.getSize()); // the outer chunk
    ds64.writeInt64((juce::int64) audio.getSize());
    ds64.writeInt64(0); // frames, for compressed formats
    ds64.writeInt(0);   // no table of further sizes
    // ds64 comes first after WAVE, and the outer 32-bit size is also 0xffffffff.
    return wave("RF64", chunk("ds64", ds64.getMemoryBlock()) + rest, 0xffffffff);
}

class RenderCommand : public ::testing::Test
{
protected:
    // A fresh in.wav for every test: 48000 frames, stereo, 44.1 kHz, 24-bit, peak 0.5.
    void SetUp() override
    {
        input = makeSine(2, 48000, 44100.0, 0.5f);
        juce::WavAudioFormat wav;
        writeFixture(folder.file("in.wav"), wav, input, 44100.0, 24);
    }

    ScratchFolder folder;
    juce::AudioBuffer<float> input;
};
} // namespace

TEST_F(RenderCommand, RendersEveryInputFormatToTheChosenOutputFormat)
{
    struct Case
    {
        const char* inputName;
        int channels;
        double rate;
        const char* outputName;
        const char* extraOption;
        int bits;
        bool isFloat;
    };
    // Without --bits, WAV output is expected as 32-bit float and FLAC as 24-bit integer; --format
    // chooses WAV for an output name with no extension.
    const Case cases[] = {
        { "a.wav", 2, 44100.0, "a-out.wav", "", 32, true },
        { "b.aiff", 1, 96000.0, "b-out.wav", "--bits=16", 16, false },
        { "c.flac", 2, 22050.0, "c-out.flac", "", 24, false },
        { "d.wav", 1, 48000.0, "d-out.flac", "--bits=16", 16, false },
        { "e.flac", 1, 8000.0, "e-out", "--format=wav", 32, true },
    };
    for (const auto& c : cases)
    {
        const auto source = makeSine(c.channels, 20000, c.rate, 0.25f);
        const auto inputFile = folder.file(c.inputName);
        std::unique_ptr<juce::AudioFormat> format;
        // The writer follows the input's extension, and every input is written at 24 bits.
        if (inputFile.hasFileExtension("aiff"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else if (inputFile.hasFileExtension("flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        writeFixture(inputFile, *format, source, c.rate, 24);

        juce::StringArray arguments{ path(inputFile), "-o", path(folder.file(c.outputName)) };
        // Added only when the case has one, so no empty argument reaches the parser.
        if (juce::String(c.extraOption).isNotEmpty())
            arguments.add(c.extraOption);
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << c.inputName << ": " << result.error;

        const auto output = loadAudio(folder.file(c.outputName));
        EXPECT_EQ(output.buffer.getNumChannels(), c.channels) << c.outputName;
        EXPECT_EQ(output.buffer.getNumSamples(), source.getNumSamples()) << c.outputName;
        // The rate must come through unchanged.
        EXPECT_EQ(output.sampleRate, c.rate) << c.outputName;
        EXPECT_EQ(output.bits, c.bits) << c.outputName;
        EXPECT_EQ(output.isFloat, c.isFloat) << c.outputName;
        EXPECT_GT(output.buffer.getMagnitude(0, output.buffer.getNumSamples()), 0.05f) << c.outputName;
        // A peak of 0.25 is 20 log10(0.25), about -12.04 dB, which the report gives as -12.0 dBFS.
        EXPECT_TRUE(result.out.contains(juce::String(c.inputName) + ": peak in -12.0 dBFS")) << result.out;
    }
}

TEST_F(RenderCommand, ProblemsGiveAMessageAndANonZeroExitAndNeverTouchAnExistingOutput)
{
    // Each input below is broken in one way: text posing as WAV, a WAV and a FLAC cut short, three
    // channels, and a state file that is not one.
    folder.file("notes.wav").replaceWithText("these are not samples");
    folder.file("in.wav").copyFileTo(folder.file("cut.wav"));
    truncateFile(folder.file("cut.wav"), folder.file("cut.wav").getSize() - 1000);
    juce::FlacAudioFormat flac;
    writeFixture(folder.file("whole.flac"), flac, makeSine(2, 40000, 44100.0, 0.5f), 44100.0, 24);
    folder.file("whole.flac").copyFileTo(folder.file("cut.flac"));
    truncateFile(folder.file("cut.flac"), folder.file("cut.flac").getSize() / 2);
    juce::WavAudioFormat wav;
    writeFixture(folder.file("three.wav"), wav, makeSine(3, 1000, 44100.0, 0.5f), 44100.0, 16);
    folder.file("garbage.bin").replaceWithText("not a state");
    // existing.wav is the output of every case and must still read keep me after each one.
    folder.file("existing.wav").replaceWithText("keep me");
    // A plain file, passed where -d expects a folder.
    folder.file("a-file").replaceWithText("in the way");
    // link.wav points at in.wav, so writing through it would overwrite the input.
    ASSERT_TRUE(folder.file("in.wav").createSymbolicLink(folder.file("link.wav"), false));
    const auto in = path(folder.file("in.wav"));
    const auto existing = path(folder.file("existing.wav"));

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* messagePart;
    };
    // The -d case names the input's own folder, where in.wav would be the input itself; naming the
    // input as --save-state would overwrite it too.
    const Case cases[] = {
        { { path(folder.file("missing.wav")), "-o", existing }, 1, "does not exist" },
        { { path(folder.file("notes.wav")), "-o", existing }, 1, "not a WAV, AIFF or FLAC" },
        { { path(folder.file("cut.wav")), "-o", existing }, 1, "truncated" },
        { { path(folder.file("cut.flac")), "-o", existing }, 1, "cut.flac" },
        { { path(folder.file("three.wav")), "-o", existing }, 1, "3 channels" },
        { { path(fixture("absurd_bit_depth.aiff")), "-o", existing }, 1, "-bit samples; 8 to 64 bits can be read" },
        // Found by fuzzing: a metadata chunk that claims gigabytes, which JUCE's readers would
        // allocate; where that fails they crash.
        { { path(fixture("claims-gigabytes-1.aiff")), "-o", existing }, 1, "cannot be read: its INST chunk claims" },
        { { path(fixture("claims-gigabytes-2.aiff")), "-o", existing }, 1, "cannot be read: its INST chunk claims" },
        { { path(fixture("claims-gigabytes-3.wav")), "-o", existing }, 1, "cannot be read: its INST chunk claims" },
        { { path(fixture("claims-gigabytes-4.aiff")), "-o", existing }, 1, "cannot be read: its INST chunk claims" },
        { { path(fixture("claims-gigabytes-5.wav")), "-o", existing }, 1, "cannot be read: its INST chunk claims" },
        // A chunk that starts inside the outer chunk and runs past it (found by fuzzing).
        { { path(fixture("claims-gigabytes-past-its-riff.wav")), "-o", existing },
          1,
          "cannot be read: its INST chunk claims" },
        { { "-", "-o", existing }, 1, "standard input is not a WAV, AIFF or FLAC" },
        { { in, "--preset", "Loud", "-o", existing }, 2, "unknown preset" },
        { { in, "--set", "Volume=3", "-o", existing }, 2, "unknown parameter" },
        { { in, "--set", "Gain=loud", "-o", existing }, 2, "not a value of Gain" },
        { { in, "--state", path(folder.file("garbage.bin")), "-o", existing }, 2, "not a Tarnwick state" },
        { { in, "-o", in }, 2, "refusing to overwrite the input" },
        { { in, "-o", path(folder.file("link.wav")) }, 2, "refusing to overwrite the input" },
        { { in, "-d", path(folder.file(".")) }, 2, "refusing to overwrite the input" },
        { { in, "-o", path(folder.file("no-such-folder/out.wav")) }, 1, "folder does not exist" },
        { { in, "-d", path(folder.file("a-file")) }, 2, "is a file" },
        { { in, "-o", path(folder.file("out.wav")), "--save-state", in }, 2, "--save-state would overwrite" },
#if JUCE_LINUX
        { { in, "-o", "/proc/tarnwick-out.wav" }, 1, "cannot write into /proc" },
#endif
    };

    for (const auto& c : cases)
    {
        // The listing before the run; any partial or temporary file left behind would change it.
        const auto before = folder.names();
        const auto result = run(c.arguments);
        const auto commandLine = c.arguments.joinIntoString(" ");
        EXPECT_EQ(result.exitCode, c.exitCode) << commandLine;
        EXPECT_TRUE(result.error.contains(c.messagePart)) << commandLine << ": " << result.error;
        EXPECT_EQ(folder.file("existing.wav").loadFileAsString(), "keep me") << commandLine;
        EXPECT_EQ(folder.names(), before) << commandLine << ": no partial or temporary file is left";
    }
    // After every refusal, in.wav is still whole.
    EXPECT_EQ(loadAudio(folder.file("in.wav")).buffer.getNumSamples(), input.getNumSamples());
}

TEST_F(RenderCommand, ABatchRendersEveryGoodFileReportsTheBadOneAndFailsOverall)
{
    juce::AiffAudioFormat aiff;
    // A mono 16-bit AIFF at 48 kHz joins the batch.
    writeFixture(folder.file("second.aiff"), aiff, makeSine(1, 10000, 48000.0, 0.5f), 48000.0, 16);
    // Only the four bytes RIFF.
    folder.file("broken.wav").replaceWithText("RIFF");

    // Three inputs into out with plots and three jobs, with the broken file between the two good
    // ones.
    const auto result = run({ path(folder.file("in.wav")), path(folder.file("broken.wav")),
                              path(folder.file("second.aiff")), "-d", path(folder.file("out")), "--plots", "-j", "3" });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.error.contains("broken.wav")) << result.error;
    EXPECT_TRUE(result.error.contains("1 of 3 files failed")) << result.error;
    EXPECT_EQ(loadAudio(folder.file("out/in.wav")).buffer.getNumSamples(), input.getNumSamples());
    // second.aiff comes out as second.wav.
    EXPECT_EQ(loadAudio(folder.file("out/second.wav")).buffer.getNumSamples(), 10000);
    // Nothing is written for the broken input.
    EXPECT_FALSE(folder.file("out/broken.wav").exists());
    // --plots writes a PNG beside each output.
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(folder.file("out/in.png")).isValid());
    EXPECT_TRUE(result.out.contains("in.wav: peak in")) << result.out;
    EXPECT_TRUE(result.out.contains("second.aiff: peak in")) << result.out;
}

TEST_F(RenderCommand, ABatchWhoseOutputsWouldCollideIsRefusedBeforeRendering)
{
    juce::FlacAudioFormat flac;
    // in.flac and in.wav would both become out/in.wav.
    writeFixture(folder.file("in.flac"), flac, input, 44100.0, 16);
    const auto result =
        run({ path(folder.file("in.wav")), path(folder.file("in.flac")), "-d", path(folder.file("out")) });
    // Exit 2 and no output at all, not even for the first file.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.error.contains("would both write")) << result.error;
    EXPECT_FALSE(folder.file("out/in.wav").exists());
}

TEST_F(RenderCommand, ASavedSettingRendersTheSameAsTheSettingsThatMadeIt)
{
    const auto in = path(folder.file("in.wav"));
    // A preset plus a changed Ratio, saved to s.bin while first.wav is rendered.
    const auto first = run({ in, "--preset", "UpFront", "--set", "Ratio=4", "--save-state", path(folder.file("s.bin")),
                             "-o", path(folder.file("first.wav")) });
    ASSERT_EQ(first.exitCode, 0) << first.error;
    const auto second = run({ in, "--state", path(folder.file("s.bin")), "-o", path(folder.file("second.wav")) });
    ASSERT_EQ(second.exitCode, 0) << second.error;
    EXPECT_TRUE(first.out.contains("Ratio 1:4.0")) << first.out;
    // Loading the state alone must reproduce the render byte for byte.
    EXPECT_EQ(bytes(folder.file("first.wav")), bytes(folder.file("second.wav")));

    const auto plain = run({ in, "-o", path(folder.file("plain.wav")) });
    ASSERT_EQ(plain.exitCode, 0);
    // Without any settings the render differs, so the match above shows the state carried the
    // settings.
    EXPECT_NE(bytes(folder.file("first.wav")), bytes(folder.file("plain.wav")));
}

TEST_F(RenderCommand, PicturesAndTheDemoSignal)
{
    // demo writes 8 seconds of stereo at 48 kHz.
    const auto demo = run({ "demo", path(folder.file("demo.wav")) });
    ASSERT_EQ(demo.exitCode, 0) << demo.error;
    const auto signal = loadAudio(folder.file("demo.wav"));
    EXPECT_EQ(signal.buffer.getNumChannels(), 2);
    EXPECT_EQ(signal.buffer.getNumSamples(), 8 * 48000);

    // The preset may come before the input.
    const auto rendered = run({ "--preset", "Smash", path(folder.file("demo.wav")), "-o", path(folder.file("out.wav")),
                                "--plot", path(folder.file("out.png")) });
    ASSERT_EQ(rendered.exitCode, 0) << rendered.error;
    const auto plot = juce::ImageFileFormat::loadFrom(folder.file("out.png"));
    EXPECT_GT(plot.getWidth(), 600);

    // curve takes no input file: from the preset and rate it writes a PNG and reports the
    // settings, here Tighten's Gain as 9.09 dB.
    const auto curve = run({ "curve", "--preset", "Tighten", "--rate", "44100", "-o", path(folder.file("curve.png")) });
    ASSERT_EQ(curve.exitCode, 0) << curve.error;
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(folder.file("curve.png")).isValid());
    EXPECT_TRUE(curve.out.contains("Gain 9.09 dB")) << curve.out;
}

TEST_F(RenderCommand, AnInterruptedBatchStopsLeavesNoPartialFileAndKeepsTheOldOutput)
{
    // An old out/in.wav that an interrupted run must leave as it is.
    folder.file("out").createDirectory();
    folder.file("out/in.wav").replaceWithText("the previous render");
    juce::WavAudioFormat wav;
    writeFixture(folder.file("later.wav"), wav, input, 44100.0, 16);

    writeFixture(folder.file("third.wav"), wav, input, 44100.0, 16);

    // Once with one job and once with two.
    for (const auto* jobs : { "1", "2" })
    {
        Render::Console console;
        juce::String errors;
        // An atomic counter, so the count holds if cancelled is called from parallel jobs.
        std::atomic<int> blocks{ 0 };
        console.out = [](const juce::String&) {};
        console.error = [&errors](const juce::String& text) { errors << text; };
        // The first 20 calls return false and every later call returns true, so the run stops
        // partway into its work.
        console.cancelled = [&blocks] { return ++blocks > 20; };
        const auto exitCode =
            Render::runCommandLine({ path(folder.file("in.wav")), path(folder.file("later.wav")),
                                     path(folder.file("third.wav")), "-d", path(folder.file("out")), "-j", jobs },
                                   console);

        // The interrupted status, distinct from success and from failure.
        EXPECT_EQ(exitCode, Render::exitInterrupted) << jobs;
        EXPECT_TRUE(errors.contains("interrupted")) << errors;
        EXPECT_EQ(folder.file("out/in.wav").loadFileAsString(), "the previous render");
        EXPECT_FALSE(folder.file("out/later.wav").exists()) << "every rendering thread stops";
        EXPECT_FALSE(folder.file("out/third.wav").exists()) << "the batch stops at the interrupted files";
        // Only the old in.wav remains in out.
        EXPECT_EQ(folder.file("out").getNumberOfChildFiles(juce::File::findFiles), 1) << "the temporary files are gone";
    }

    // Stopped while a stream is read: its copy is gone too.
    const auto copiesBefore = streamCopiesLeft();
    // For the stream, cancellation starts from the third call, while standard input is still being
    // read.
    Render::Console console;
    juce::String errors;
    const auto stream = bytes(folder.file("in.wav"));
    console.out = [](const juce::String&) {};
    console.error = [&errors](const juce::String& text) { errors << text; };
    console.openStandardInput = [&stream] { return std::make_unique<juce::MemoryInputStream>(stream, false); };
    std::atomic<int> checks{ 0 };
    console.cancelled = [&checks] { return ++checks > 2; };
    EXPECT_EQ(Render::runCommandLine({ "-", "-o", path(folder.file("out/stream.wav")) }, console),
              Render::exitInterrupted);
    EXPECT_TRUE(errors.contains("interrupted while reading standard input")) << errors;
    // The copy of standard input in the temporary folder is gone.
    EXPECT_EQ(streamCopiesLeft(), copiesBefore);
    EXPECT_FALSE(folder.file("out/stream.wav").exists());
}

TEST_F(RenderCommand, ParallelRenderingWritesTheSameBytesAndReportsInInputOrder)
{
    // The longest first, so that the others finish before it.
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    // Four inputs that differ in length, channels, rate, bit depth and format; a-long has 150000
    // frames, several times as many as the others.
    writeFixture(folder.file("a-long.wav"), wav, makeSine(2, 150000, 44100.0, 0.7f), 44100.0, 24);
    writeFixture(folder.file("b.flac"), flac, makeSine(1, 30000, 48000.0, 0.9f), 48000.0, 16);
    writeFixture(folder.file("c.wav"), wav, makeSine(2, 20000, 96000.0, 0.3f), 96000.0, 32);
    writeFixture(folder.file("d.wav"), wav, makeSine(1, 10000, 22050.0, 0.5f), 22050.0, 24);
    const juce::StringArray names{ "a-long", "b", "c", "d" };

    juce::String firstReport;
    // -j 1 first, as the reference, then 4 and 3 jobs.
    for (const auto* jobs : { "1", "4", "3" })
    {
        const auto out = folder.file(juce::String("out-") + jobs);
        // --bits 24 makes every output a 24-bit WAV, whatever its input.
        const auto result = run({ "--preset", "Smash", path(folder.file("a-long.wav")), path(folder.file("b.flac")),
                                  path(folder.file("c.wav")), path(folder.file("d.wav")), "-d", path(out), "--jobs",
                                  jobs, "--bits", "24" });
        ASSERT_EQ(result.exitCode, 0) << result.error;
        // Each run has its own output folder, so its path is replaced before the reports are
        // compared.
        const auto report = result.out.replace(path(out), "OUT");
        // The first, single-job report fixes the expected order, which is input order.
        if (firstReport.isEmpty())
        {
            firstReport = report;
            EXPECT_LT(report.indexOf("a-long.wav:"), report.indexOf("b.flac:"));
            EXPECT_LT(report.indexOf("b.flac:"), report.indexOf("c.wav:"));
            EXPECT_LT(report.indexOf("c.wav:"), report.indexOf("d.wav:"));
            continue;
        }
        // Later runs must report the same text in the same order and write the same bytes as -j 1.
        EXPECT_EQ(report, firstReport) << "-j " << jobs;
        for (const auto& name : names)
            EXPECT_EQ(bytes(out.getChildFile(name + ".wav")), bytes(folder.file("out-1/" + name + ".wav")))
                << name << " with -j " << jobs;
    }
}

TEST_F(RenderCommand, StandardInputAndOutputCarryTheSameBytesAsFiles)
{
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    // The same audio as in.wav, stored as AIFF and as FLAC, both 24-bit.
    writeFixture(folder.file("in.aiff"), aiff, input, 44100.0, 24);
    writeFixture(folder.file("in.flac"), flac, input, 44100.0, 24);
    const auto copiesBefore = streamCopiesLeft();

    // The file-to-file render that every piped run must match.
    const auto fromFile =
        run({ "--preset", "Tighten", path(folder.file("in.wav")), "-o", path(folder.file("ref.wav")), "--bits", "24" });
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.error;
    const auto expected = bytes(folder.file("ref.wav"));

    for (const auto* name : { "in.wav", "in.aiff", "in.flac" })
    {
        // - stands for both input and output; the input bytes come from each format in turn.
        const auto piped = run({ "--preset", "Tighten", "-", "-o", "-", "--bits", "24" }, bytes(folder.file(name)));
        ASSERT_EQ(piped.exitCode, 0) << name << ": " << piped.error;
        EXPECT_EQ(piped.standardOutput, expected) << name;
        // Standard output carries the audio only, so the settings and summary lines go to the
        // error stream.
        EXPECT_TRUE(piped.out.isEmpty()) << "standard output carries the audio only: " << piped.out;
        EXPECT_TRUE(piped.error.contains("Settings: ")) << piped.error;
        EXPECT_TRUE(piped.error.contains("standard input: peak in")) << piped.error;
        EXPECT_TRUE(piped.error.contains("-> standard output")) << piped.error;

        // A stream rendered into a file gives the same bytes too.
        const auto toFile =
            run({ "--preset", "Tighten", "-", "-o", path(folder.file("from-stream.wav")), "--bits", "24" },
                bytes(folder.file(name)));
        ASSERT_EQ(toFile.exitCode, 0) << name << ": " << toFile.error;
        EXPECT_EQ(bytes(folder.file("from-stream.wav")), expected) << name;
    }
    // Each stream's temporary copy has been removed.
    EXPECT_EQ(streamCopiesLeft(), copiesBefore);
}

TEST_F(RenderCommand, AStreamEndsWhereItEndsAndAFailedOutputStreamEndsEarly)
{
    // A stream's writer may not know the length it announces: the audio ends with the stream.
    auto cut = bytes(folder.file("in.wav"));
    // 1000 bytes fewer: at 6 bytes a stereo 24-bit frame, that removes 166 whole frames and 4
    // bytes of a 167th, leaving 47833 frames.
    cut.setSize(cut.getSize() - 1000);
    const auto fromCut = run({ "-", "-o", path(folder.file("cut-out.wav")) }, cut);
    ASSERT_EQ(fromCut.exitCode, 0) << fromCut.error;
    EXPECT_EQ(loadAudio(folder.file("cut-out.wav")).buffer.getNumSamples(), 48000 - 167) << "6 bytes a frame";

    // Or it leaves the length at 0.
    auto open = bytes(folder.file("in.wav"));
    auto* header = static_cast<char*>(open.getData());
    // Offset of the data chunk's id within the first 200 bytes.
    const auto dataChunk = (int) (std::search(header, header + 200, "data", "data" + 4) - header);
    ASSERT_LT(dataChunk, 200);
    // Zeroes the data chunk's 32-bit size field, the 4 bytes after its id.
    std::fill(header + dataChunk + 4, header + dataChunk + 8, 0);
    const auto fromOpen = run({ "-", "-o", path(folder.file("open-out.wav")) }, open);
    ASSERT_EQ(fromOpen.exitCode, 0) << fromOpen.error;
    // All 48000 frames are read, up to the end of the stream.
    EXPECT_EQ(loadAudio(folder.file("open-out.wav")).buffer.getNumSamples(), 48000);

    // Nothing can be taken back from a pipe: the stream stops short and the exit status says so.
    const auto closed = run({ path(folder.file("in.wav")), "-o", "-" }, {}, 100000);
    EXPECT_EQ(closed.exitCode, 1);
    EXPECT_TRUE(closed.error.contains("cannot write standard output")) << closed.error;
    // More than 1000 bytes were accepted before the refusal, so the failure came partway through
    // the stream.
    EXPECT_GT(closed.standardOutput.getSize(), 1000u) << "the header and the first blocks went out";
    // A failed stream reports no summary.
    EXPECT_FALSE(closed.out.contains("peak in")) << closed.out;

    // A damaged file is found before the stream starts.
    folder.file("in.wav").copyFileTo(folder.file("cut.wav"));
    // The same 1000-byte cut as the first case, now read from a file.
    truncateFile(folder.file("cut.wav"), folder.file("cut.wav").getSize() - 1000);
    const auto fromCutFile = run({ path(folder.file("cut.wav")), "-o", "-" });
    EXPECT_EQ(fromCutFile.exitCode, 1);
    EXPECT_TRUE(fromCutFile.error.contains("truncated")) << fromCutFile.error;
    // The damage is found before writing starts, so nothing reaches standard output.
    EXPECT_EQ(fromCutFile.standardOutput.getSize(), 0u);
}

TEST_F(RenderCommand, AColdStartStillGlidesFromTheDefaults)
{
    const auto in = path(folder.file("in.wav"));
    // The default settled start against --cold-start, both with Smash.
    ASSERT_EQ(run({ "--preset", "Smash", in, "-o", path(folder.file("settled.wav")) }).exitCode, 0);
    ASSERT_EQ(run({ "--preset", "Smash", in, "-o", path(folder.file("cold.wav")), "--cold-start" }).exitCode, 0);
    const auto settled = loadAudio(folder.file("settled.wav")).buffer;
    const auto cold = loadAudio(folder.file("cold.wav")).buffer;
    float difference = 0.0f;
    // Only channel 0 is compared.
    for (int i = 0; i < settled.getNumSamples(); ++i)
        difference = std::max(difference, std::abs(settled.getSample(0, i) - cold.getSample(0, i)));
    EXPECT_GT(difference, 0.01f);

    // curve accepts --cold-start as well.
    const auto curve = run({ "curve", "--preset", "Smash", "--cold-start", "-o", path(folder.file("cold.png")) });
    EXPECT_EQ(curve.exitCode, 0) << curve.error;
}

TEST_F(RenderCommand, AnIntegerOutputThatClipsIsWrittenWithAWarning)
{
    const auto in = path(folder.file("in.wav"));
    // Output raised to 18 with 16-bit integer output: the file is written and the exit is 0, with
    // a clipping warning.
    const auto loud = run({ in, "--set", "Output=18", "--bits", "16", "-o", path(folder.file("loud.wav")) });
    EXPECT_EQ(loud.exitCode, 0) << loud.error;
    EXPECT_TRUE(loud.error.contains("clipped in 16-bit output")) << loud.error;

    // The default float output keeps samples above 1.0 and gives no warning.
    const auto asFloat = run({ in, "--set", "Output=18", "-o", path(folder.file("float.wav")) });
    EXPECT_EQ(asFloat.exitCode, 0);
    EXPECT_FALSE(asFloat.error.contains("clipped")) << asFloat.error;
    EXPECT_GT(loadAudio(folder.file("float.wav")).buffer.getMagnitude(0, input.getNumSamples()), 1.0f);
}

TEST_F(RenderCommand, UnusualLayoutsThatJuceReadsRenderAndDamagedOnesAreRefusedNamingARealChunk)
{
    // Mono 24-bit with an odd number of frames: the data chunk has an odd size.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    // 1001 mono 24-bit frames make 3003 bytes of audio, an odd size.
    writeFixture(folder.file("odd.wav"), wav, makeSine(1, 1001, 44100.0, 0.5f), 44100.0, 24);
    writeFixture(folder.file("odd.aiff"), aiff, makeSine(1, 1001, 44100.0, 0.5f), 44100.0, 24);
    const auto odd = bytes(folder.file("odd.wav"));
    // Header offsets filled in by findChunk, used to cut files at chosen points.
    size_t dataAt = 0, fmtAt = 0, soundAt = 0;
    // The fmt and data bodies of a file JUCE wrote, to be rebuilt into other layouts.
    const auto fmt = findChunk(odd, "fmt ", false, fmtAt);
    const auto audio = findChunk(odd, "data", false, dataAt);
    // AIFF sizes are big-endian, and only the SSND offset is wanted.
    findChunk(bytes(folder.file("odd.aiff")), "SSND", true, soundAt);
    ASSERT_EQ(audio.getSize(), 3003u);
    // Samples wider than 64 bits and a rate of -1 as a signed number: the reader's frame size
    // would be the smallest int divided by -1.
    juce::MemoryOutputStream trapping;
    // In WAV fmt order: format tag 1, one channel, then a sample rate of -1, which read unsigned
    // is 4294967295.
    for (const auto field : { 1, 1 })
        trapping.writeShort((short) field);
    trapping.writeInt(-1);
    // Byte rate INT_MIN, block align 2, and bits per sample -1, that is 65535.
    trapping.writeInt(std::numeric_limits<int>::min());
    trapping.writeShort(2);
    trapping.writeShort(-1);
    const auto trappingFormat = trapping.getMemoryBlock();
    juce::MemoryOutputStream surround;
    // Format tag 1 and six channels at 44100 Hz; six 16-bit samples make a 12-byte frame, and
    // 44100 x 12 = 529200 bytes a second.
    for (const auto field : { 1, 6 })
        surround.writeShort((short) field);
    surround.writeInt(44100);
    surround.writeInt(44100 * 12);
    surround.writeShort(12);
    surround.writeShort(16);
    const auto surroundFormat = surround.getMemoryBlock();
    // A 4-byte little-endian cue point number of 1.
    const auto number = text("\1\0\0\0", 4);
    // Wraps entries in a LIST chunk of type adtl.
    const auto labels = [](const juce::MemoryBlock& entries) { return chunk("LIST", text("adtl", 4) + entries); };
    // An AIFF chunk added at the end, with the outer size grown to match.
    const auto withAiffChunk = [](juce::MemoryBlock file, const char* id, const juce::MemoryBlock& payload)
    {
        // Copies the file, then appends the id, a big-endian size, the payload and a pad byte
        // after an odd payload.
        juce::MemoryOutputStream out;
        out.write(file.getData(), file.getSize());
        out.write(id, 4);
        out.writeIntBigEndian((int) payload.getSize());
        out << payload;
        if (payload.getSize() % 2 != 0)
            out.writeByte(0);
        auto grown = out.getMemoryBlock();
        // The outer size is everything after the first 8 bytes, written big-endian into bytes 4 to
        // 7.
        const auto outer = (juce::uint32) grown.getSize() - 8;
        for (int i = 0; i < 4; ++i)
            grown[4 + i] = (char) ((outer >> (8 * (3 - i))) & 0xff);
        return grown;
    };
    // A 14-byte MARK body holding one marker.
    const auto oneMarker = text("\0\1\0\1\0\0\0\0\5intro", 14);
    // Keeps only the first length bytes.
    const auto cut = [](juce::MemoryBlock file, size_t length)
    {
        file.setSize(length);
        return file;
    };

    // One file's bytes and what the command must do with them.
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        // asStream feeds the bytes through standard input instead of naming a file.
        bool asStream;
        int exitCode;
        int frames;              // of the output, when it renders
        const char* messagePart; // of the refusal
    };
    // Each case gives either the frame count of a successful render or part of the refusal, which
    // names the chunk at fault and the sizes involved; for example, a 10-byte COMT body keeps 8
    // bytes after its 2-byte count, too few for 2 comments.
    const Case cases[] = {
        { "RF64", rf64(fmt, audio), false, 0, 1001, "" },
        { "RF64 with metadata after the audio", rf64(fmt, audio, listChunk), false, 0, 1001, "" },
        // The walk used to jump over the audio by its 32-bit size, 0xffffffff, and so missed
        // what JUCE reads next.
        { "RF64 whose INST chunk claims 4 GB", rf64(fmt, audio, chunk("INST", 0xfffffff0, text("x", 1))), false, 1, 0,
          "cannot be read: its INST chunk claims 4294967280 bytes, past the end of the file" },
        { "the same through a pipe", rf64(fmt, audio, chunk("INST", 0xfffffff0, text("x", 1))), true, 1, 0,
          "cannot be read: its INST chunk claims 4294967280 bytes, past the end of the file" },
        // The audio's pad byte missing, as some writers leave it: JUCE reads the metadata one byte
        // late, as a chunk it skips.
        { "odd audio without its pad byte, then metadata",
          wave("RIFF", chunk("fmt ", fmt) + chunk("data", audio, false) + listChunk), false, 0, 1001, "" },
        { "the same through a pipe", wave("RIFF", chunk("fmt ", fmt) + chunk("data", audio, false) + listChunk), true,
          0, 1001, "" },
        // A stream saved to a file: its writer could not go back to fill in the sizes.
        { "a file whose data size is 0", wave("RIFF", chunk("fmt ", fmt) + chunk("data", 0, audio), 0), false, 0, 1001,
          "" },
        { "an empty data chunk before metadata", wave("RIFF", chunk("fmt ", fmt) + chunk("data", {}) + listChunk),
          false, 0, 0, "" },
        { "cut after its outer header", cut(odd, 12), false, 1, 0, "is truncated: it ends before its data chunk" },
        { "cut inside its format chunk", cut(odd, fmtAt + 12), false, 1, 0,
          "is truncated: it ends before its data chunk" },
        { "cut before its data chunk", cut(odd, dataAt), false, 1, 0, "is truncated: it ends before its data chunk" },
        { "cut inside its data chunk's header", cut(odd, dataAt + 6), false, 1, 0,
          "is truncated: it ends before its data chunk" },
        { "the same through a pipe", cut(odd, dataAt + 6), true, 1, 0, "is truncated: it ends before its data chunk" },
        { "AIFF cut before its sound chunk", cut(bytes(folder.file("odd.aiff")), soundAt), false, 1, 0,
          "is truncated: it ends before its SSND chunk" },
        { "without an audio chunk", wave("RIFF", chunk("fmt ", fmt) + listChunk), false, 1, 0,
          "has no data chunk, so no audio" },
        { "a sample rate past 2^31", wave("RIFF", chunk("fmt ", trappingFormat) + chunk("data", audio)), false, 1, 0,
          "its fmt chunk gives a sample rate of 4294967295 Hz" },
        // Refused before the reader, which spends seconds on a mask of thousands of channels.
        { "six channels", wave("RIFF", chunk("fmt ", surroundFormat) + chunk("data", audio)), false, 1, 0,
          "its fmt chunk gives 6 channels; Tarnwick takes mono or stereo" },
        // The AIFF reader makes metadata of every marker or comment the count claims, reading on
        // past the chunk and the file: 65535 of them take it seconds.
        { "AIFF with a marker", withAiffChunk(bytes(folder.file("odd.aiff")), "MARK", oneMarker), false, 0, 1001, "" },
        { "AIFF whose MARK chunk lists 65535 markers in 2 bytes",
          withAiffChunk(bytes(folder.file("odd.aiff")), "MARK", text("\xff\xff", 2)), false, 1, 0,
          "its MARK chunk lists 65535 markers, more than its 0 bytes hold" },
        { "AIFF whose COMT chunk lists more comments than it holds",
          withAiffChunk(bytes(folder.file("odd.aiff")), "COMT", text("\0\2\0\0\0\0\0\0\0\0", 10)), false, 1, 0,
          "its COMT chunk lists 2 comments, more than its 8 bytes hold" },
        // Cue labels: JUCE reads a label too short for its number as the rest of the file, and
        // never gets past a list that ends with the file before its pad byte.
        { "labelled",
          wave("RIFF", chunk("fmt ", fmt) + chunk("data", audio) + labels(chunk("labl", number + text("intro", 6)))),
          false, 0, 1001, "" },
        { "a label too short for its number",
          wave("RIFF", chunk("fmt ", fmt) + chunk("data", audio) + labels(chunk("labl", {}))), false, 1, 0,
          "its LIST chunk holds a labl entry of 0 bytes, too short for its fields" },
        { "a label longer than its list",
          wave("RIFF", chunk("fmt ", fmt) + chunk("data", audio) + labels(chunk("labl", 0x80000000, number))), false, 1,
          0, "its LIST chunk holds a labl entry of 2147483648 bytes, more than the list holds" },
        { "the same behind an entry the reader steps over as 0 bytes",
          wave("RIFF", chunk("fmt ", fmt) + chunk("data", audio) +
                           labels(chunk("junk", 0xffffffff) + chunk("labl", 0x80000000, number))),
          false, 1, 0, "its LIST chunk holds a labl entry of 2147483648 bytes, more than the list holds" },
        // The reader steps past the file and leaves the list; a step added in 32 bits wraps to none.
        { "behind a label, an entry of almost 4 GB",
          wave("RIFF", chunk("fmt ", fmt) + chunk("data", audio) +
                           labels(chunk("labl", number + text("intro", 6)) + chunk("junk", 0xfffffff8, text("x", 1)))),
          false, 0, 1001, "" },
        { "a label list that ends with the file before its pad byte",
          wave("RIFF", chunk("fmt ", fmt) + chunk("data", audio) +
                           chunk("LIST", text("adtl", 4) + chunk("labl", number) + text("xyz", 3), false)),
          false, 1, 0, "its LIST chunk's label list runs past the end of the file" },
    };

    // The output that every case writes to or must leave alone.
    folder.file("existing.wav").replaceWithText("keep me");
    for (const auto& c : cases)
    {
        const auto copiesBefore = streamCopiesLeft();
        // input.wav is written before the listing is taken, so it counts as present both before
        // and after the run.
        folder.file("input.wav").replaceWithData(c.bytes.getData(), c.bytes.getSize());
        const auto before = folder.names();
        const auto result = c.asStream
                                ? run({ "-", "-o", path(folder.file("existing.wav")) }, c.bytes)
                                : run({ path(folder.file("input.wav")), "-o", path(folder.file("existing.wav")) });
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.error;
        // Neither a render nor a refusal may leave extra files in the folder.
        EXPECT_EQ(folder.names(), before) << c.name << ": no temporary file is left";
        EXPECT_EQ(streamCopiesLeft(), copiesBefore) << c.name;
        // A successful render replaced existing.wav, so it is reset for the next case.
        if (c.exitCode == 0)
        {
            EXPECT_EQ(loadAudio(folder.file("existing.wav")).buffer.getNumSamples(), c.frames) << c.name;
            folder.file("existing.wav").replaceWithText("keep me");
        }
        else
        {
            EXPECT_TRUE(result.error.contains(c.messagePart)) << c.name << ": " << result.error;
            // A refusal message must hold no question mark.
            EXPECT_FALSE(result.error.containsChar('?')) << c.name << ": " << result.error;
            // A refused input leaves the output untouched.
            EXPECT_EQ(folder.file("existing.wav").loadFileAsString(), "keep me") << c.name;
        }
    }
}

TEST_F(RenderCommand, AReaderThatLeavesAfterTheAnnouncedAudioIsNoFailure)
{
    // Mono 24-bit, an odd number of frames: the WAV stream ends with a pad byte that the data
    // chunk does not announce, and a reader that stops at the announced size may be gone.
    juce::WavAudioFormat wav;
    writeFixture(folder.file("odd.wav"), wav, makeSine(1, 1001, 44100.0, 0.5f), 44100.0, 24);
    // The full stream, whose length must be even.
    const auto whole = run({ path(folder.file("odd.wav")), "-o", "-", "--bits", "24" });
    ASSERT_EQ(whole.exitCode, 0) << whole.error;
    ASSERT_EQ(whole.standardOutput.getSize() % 2, 0u);

    // All but the last byte, the pad byte that the data chunk does not announce.
    const auto announced = whole.standardOutput.getSize() - 1;
    // The pipe closes after those bytes, and the run must still count as a success.
    const auto leaving = run({ path(folder.file("odd.wav")), "-o", "-", "--bits", "24" }, {}, announced);
    EXPECT_EQ(leaving.exitCode, 0) << leaving.error;
    EXPECT_TRUE(leaving.error.contains("-> standard output")) << leaving.error;
    // Standard output holds exactly the announced bytes.
    EXPECT_EQ(leaving.standardOutput, juce::MemoryBlock(whole.standardOutput.getData(), announced));

    // One byte of audio fewer is a failure.
    const auto cutShort = run({ path(folder.file("odd.wav")), "-o", "-", "--bits", "24" }, {}, announced - 1);
    EXPECT_EQ(cutShort.exitCode, 1);
    EXPECT_TRUE(cutShort.error.contains("cannot write standard output")) << cutShort.error;
}
