#include "RenderCommand.h"

#include "render_fixtures.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
struct Run
{
    int exitCode = -1;
    juce::String out;
    juce::String error;
};

Run run(const juce::StringArray& arguments)
{
    Run result;
    Render::Console console;
    console.out = [&result](const juce::String& text) { result.out << text; };
    console.error = [&result](const juce::String& text) { result.error << text; };
    result.exitCode = Render::runCommandLine(arguments, console);
    return result;
}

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

class RenderCommand : public ::testing::Test
{
protected:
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
        if (inputFile.hasFileExtension("aiff"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else if (inputFile.hasFileExtension("flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        writeFixture(inputFile, *format, source, c.rate, 24);

        juce::StringArray arguments{ path(inputFile), "-o", path(folder.file(c.outputName)) };
        if (juce::String(c.extraOption).isNotEmpty())
            arguments.add(c.extraOption);
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << c.inputName << ": " << result.error;

        const auto output = loadAudio(folder.file(c.outputName));
        EXPECT_EQ(output.buffer.getNumChannels(), c.channels) << c.outputName;
        EXPECT_EQ(output.buffer.getNumSamples(), source.getNumSamples()) << c.outputName;
        EXPECT_EQ(output.sampleRate, c.rate) << c.outputName;
        EXPECT_EQ(output.bits, c.bits) << c.outputName;
        EXPECT_EQ(output.isFloat, c.isFloat) << c.outputName;
        EXPECT_GT(output.buffer.getMagnitude(0, output.buffer.getNumSamples()), 0.05f) << c.outputName;
        EXPECT_TRUE(result.out.contains(juce::String(c.inputName) + ": peak in -12.0 dBFS")) << result.out;
    }
}

TEST_F(RenderCommand, ProblemsGiveAMessageAndANonZeroExitAndNeverTouchAnExistingOutput)
{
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
    folder.file("existing.wav").replaceWithText("keep me");
    folder.file("a-file").replaceWithText("in the way");
    ASSERT_TRUE(folder.file("in.wav").createSymbolicLink(folder.file("link.wav"), false));
    const auto in = path(folder.file("in.wav"));
    const auto existing = path(folder.file("existing.wav"));

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* messagePart;
    };
    const Case cases[] = {
        { { path(folder.file("missing.wav")), "-o", existing }, 1, "does not exist" },
        { { path(folder.file("notes.wav")), "-o", existing }, 1, "not a WAV, AIFF or FLAC" },
        { { path(folder.file("cut.wav")), "-o", existing }, 1, "truncated" },
        { { path(folder.file("cut.flac")), "-o", existing }, 1, "cut.flac" },
        { { path(folder.file("three.wav")), "-o", existing }, 1, "3 channels" },
        { { path(juce::File(TARNWICK_RENDER_TEST_DATA_DIR).getChildFile("absurd_bit_depth.aiff")), "-o", existing },
          1, "-bit samples; 8 to 64 bits can be read" },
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
        const auto before = folder.names();
        const auto result = run(c.arguments);
        const auto commandLine = c.arguments.joinIntoString(" ");
        EXPECT_EQ(result.exitCode, c.exitCode) << commandLine;
        EXPECT_TRUE(result.error.contains(c.messagePart)) << commandLine << ": " << result.error;
        EXPECT_EQ(folder.file("existing.wav").loadFileAsString(), "keep me") << commandLine;
        EXPECT_EQ(folder.names(), before) << commandLine << ": no partial or temporary file is left";
    }
    EXPECT_EQ(loadAudio(folder.file("in.wav")).buffer.getNumSamples(), input.getNumSamples());
}

TEST_F(RenderCommand, ABatchRendersEveryGoodFileReportsTheBadOneAndFailsOverall)
{
    juce::AiffAudioFormat aiff;
    writeFixture(folder.file("second.aiff"), aiff, makeSine(1, 10000, 48000.0, 0.5f), 48000.0, 16);
    folder.file("broken.wav").replaceWithText("RIFF");

    const auto result = run({ path(folder.file("in.wav")), path(folder.file("broken.wav")),
                              path(folder.file("second.aiff")), "-d", path(folder.file("out")), "--plots" });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.error.contains("broken.wav")) << result.error;
    EXPECT_TRUE(result.error.contains("1 of 3 files failed")) << result.error;
    EXPECT_EQ(loadAudio(folder.file("out/in.wav")).buffer.getNumSamples(), input.getNumSamples());
    EXPECT_EQ(loadAudio(folder.file("out/second.wav")).buffer.getNumSamples(), 10000);
    EXPECT_FALSE(folder.file("out/broken.wav").exists());
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(folder.file("out/in.png")).isValid());
    EXPECT_TRUE(result.out.contains("in.wav: peak in")) << result.out;
    EXPECT_TRUE(result.out.contains("second.aiff: peak in")) << result.out;
}

TEST_F(RenderCommand, ABatchWhoseOutputsWouldCollideIsRefusedBeforeRendering)
{
    juce::FlacAudioFormat flac;
    writeFixture(folder.file("in.flac"), flac, input, 44100.0, 16);
    const auto result =
        run({ path(folder.file("in.wav")), path(folder.file("in.flac")), "-d", path(folder.file("out")) });
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.error.contains("would both write")) << result.error;
    EXPECT_FALSE(folder.file("out/in.wav").exists());
}

TEST_F(RenderCommand, ASavedSettingRendersTheSameAsTheSettingsThatMadeIt)
{
    const auto in = path(folder.file("in.wav"));
    const auto first = run({ in, "--preset", "UpFront", "--set", "Ratio=4", "--save-state", path(folder.file("s.bin")),
                             "-o", path(folder.file("first.wav")) });
    ASSERT_EQ(first.exitCode, 0) << first.error;
    const auto second = run({ in, "--state", path(folder.file("s.bin")), "-o", path(folder.file("second.wav")) });
    ASSERT_EQ(second.exitCode, 0) << second.error;
    EXPECT_TRUE(first.out.contains("Ratio 1:4.0")) << first.out;
    EXPECT_EQ(bytes(folder.file("first.wav")), bytes(folder.file("second.wav")));

    const auto plain = run({ in, "-o", path(folder.file("plain.wav")) });
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_NE(bytes(folder.file("first.wav")), bytes(folder.file("plain.wav")));
}

TEST_F(RenderCommand, PicturesAndTheDemoSignal)
{
    const auto demo = run({ "demo", path(folder.file("demo.wav")) });
    ASSERT_EQ(demo.exitCode, 0) << demo.error;
    const auto signal = loadAudio(folder.file("demo.wav"));
    EXPECT_EQ(signal.buffer.getNumChannels(), 2);
    EXPECT_EQ(signal.buffer.getNumSamples(), 8 * 48000);

    const auto rendered = run({ "--preset", "Smash", path(folder.file("demo.wav")), "-o", path(folder.file("out.wav")),
                                "--plot", path(folder.file("out.png")) });
    ASSERT_EQ(rendered.exitCode, 0) << rendered.error;
    const auto plot = juce::ImageFileFormat::loadFrom(folder.file("out.png"));
    EXPECT_GT(plot.getWidth(), 600);

    const auto curve = run({ "curve", "--preset", "Tighten", "--rate", "44100", "-o", path(folder.file("curve.png")) });
    ASSERT_EQ(curve.exitCode, 0) << curve.error;
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(folder.file("curve.png")).isValid());
    EXPECT_TRUE(curve.out.contains("Gain 9.09 dB")) << curve.out;
}

TEST_F(RenderCommand, AnInterruptedBatchStopsLeavesNoPartialFileAndKeepsTheOldOutput)
{
    folder.file("out").createDirectory();
    folder.file("out/in.wav").replaceWithText("the previous render");
    juce::WavAudioFormat wav;
    writeFixture(folder.file("later.wav"), wav, input, 44100.0, 16);

    Render::Console console;
    juce::String errors;
    int blocks = 0;
    console.out = [](const juce::String&) {};
    console.error = [&errors](const juce::String& text) { errors << text; };
    console.cancelled = [&blocks] { return ++blocks > 20; };
    const auto exitCode = Render::runCommandLine(
        { path(folder.file("in.wav")), path(folder.file("later.wav")), "-d", path(folder.file("out")) }, console);

    EXPECT_EQ(exitCode, Render::exitInterrupted);
    EXPECT_TRUE(errors.contains("interrupted")) << errors;
    EXPECT_EQ(folder.file("out/in.wav").loadFileAsString(), "the previous render");
    EXPECT_FALSE(folder.file("out/later.wav").exists()) << "the batch stops at the interrupted file";
    EXPECT_EQ(folder.file("out").getNumberOfChildFiles(juce::File::findFiles), 1) << "the temporary file is gone";
}

TEST_F(RenderCommand, AnIntegerOutputThatClipsIsWrittenWithAWarning)
{
    const auto in = path(folder.file("in.wav"));
    const auto loud = run({ in, "--set", "Output=18", "--bits", "16", "-o", path(folder.file("loud.wav")) });
    EXPECT_EQ(loud.exitCode, 0) << loud.error;
    EXPECT_TRUE(loud.error.contains("clipped in 16-bit output")) << loud.error;

    const auto asFloat = run({ in, "--set", "Output=18", "-o", path(folder.file("float.wav")) });
    EXPECT_EQ(asFloat.exitCode, 0);
    EXPECT_FALSE(asFloat.error.contains("clipped")) << asFloat.error;
    EXPECT_GT(loadAudio(folder.file("float.wav")).buffer.getMagnitude(0, input.getNumSamples()), 1.0f);
}
