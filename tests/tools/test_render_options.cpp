/*
 * Checks Render::parseArguments and the helpers around it by turning a written command line into
 * words and reading back the parsed options or the refusal message. The tests cover the long,
 * short, equals-sign and double-dash forms, the defaults, the standard-stream "-", the
 * sub-commands, and a table of command lines that must fail with a matching message. The last test
 * checks that Render::helpText mentions each option.
 */
#include "RenderOptions.h"

#include <gtest/gtest.h>

using Render::parseArguments;

namespace
{
// Splits on spaces but keeps a double-quoted run together, so "--set \"Output=-6 dB\"" yields the
// two words --set and Output=-6 dB once the quotes are removed. Trimming and dropping empty
// strings stop doubled spaces from becoming empty arguments.
juce::StringArray words(const juce::String& commandLine)
{
    juce::StringArray result;
    result.addTokens(commandLine, " ", "\"");
    result.trim();
    result.removeEmptyStrings();
    for (auto& word : result)
        word = word.unquoted();
    return result;
}
} // namespace

TEST(RenderOptions, ReadsEverySettingAndOptionOfARender)
{
    // Three settings are given: Gain and Output through --set and Ratio through --set-raw. So
    // settings keeps command-line order, and only the --set-raw entry at index 1 is marked raw.
    const auto parsed = parseArguments(words("--preset smash --set Gain=6 --set-raw Ratio=0.25 --set \"Output=-6 dB\" "
                                             "--state in.bin --save-state out.bin --raw --block 64 --double --bits 24 "
                                             "--plot p.png -q --cold-start -j 3 in.aiff -o out.flac"));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const auto& options = parsed.options;
    EXPECT_EQ(options.command, Render::Command::render);
    EXPECT_EQ(options.inputs, juce::StringArray{ "in.aiff" });
    EXPECT_EQ(options.output, "out.flac");
    EXPECT_EQ(options.preset, "smash");
    ASSERT_EQ(options.settings.size(), 3u);
    EXPECT_EQ(options.settings[1].name, "Ratio");
    EXPECT_EQ(options.settings[1].value, "0.25");
    EXPECT_TRUE(options.settings[1].isRaw);
    EXPECT_EQ(options.settings[2].value, "-6 dB");
    EXPECT_EQ(options.stateIn, "in.bin");
    EXPECT_EQ(options.stateOut, "out.bin");
    // --raw is the switch that turns latency compensation off.
    EXPECT_FALSE(options.compensateLatency);
    EXPECT_EQ(options.blockSize, 64);
    EXPECT_TRUE(options.doublePrecision);
    // The format comes from the .flac ending of -o when no --format is given.
    EXPECT_EQ(Render::outputFormatFor(options), "flac");
    EXPECT_EQ(Render::outputBitsFor(options), 24);
    EXPECT_TRUE(options.quiet);
    EXPECT_TRUE(options.coldStart);
    EXPECT_EQ(options.jobs, 3);
}

TEST(RenderOptions, DefaultsToAlignedThirtyTwoBitFloatWav)
{
    // With two inputs, -d names an output folder in place of -o.
    const auto parsed = parseArguments(words("a.wav b.aiff -d out"));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_TRUE(parsed.options.compensateLatency);
    EXPECT_EQ(parsed.options.blockSize, 512);
    EXPECT_FALSE(parsed.options.doublePrecision);
    EXPECT_EQ(Render::outputFormatFor(parsed.options), "wav");
    EXPECT_EQ(Render::outputBitsFor(parsed.options), 32);
    // Without --bits, the default depth depends on the format: 32 for WAV here but 24 for FLAC,
    // which cannot hold 32.
    EXPECT_EQ(Render::outputBitsFor(parseArguments(words("a.wav -o b.flac")).options), 24);
    EXPECT_FALSE(parsed.options.coldStart);
    EXPECT_EQ(parsed.options.jobs, 0) << "one per core";
}

TEST(RenderOptions, AcceptsValuesAfterAnEqualsSignAndFileNamesAfterDoubleDash)
{
    // Each value here is joined to its option by "=". The "--" ends option parsing, so "-odd.wav"
    // counts as an input file and not as -o followed by dd.wav.
    const auto parsed = parseArguments(words("--set=Gain=3 --block=128 --jobs=2 -o out.wav -- -odd.wav"));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.options.jobs, 2);
    // A short option may carry its value with no space or "=".
    EXPECT_EQ(parseArguments(words("-j4 a.wav -d out")).options.jobs, 4);

    // A lone "-" names standard input as the input and standard output as the output. With no file
    // ending to go by, the format falls back to WAV.
    const auto streams = parseArguments(words("- -o -"));
    ASSERT_TRUE(streams.ok()) << streams.error;
    EXPECT_EQ(streams.options.inputs, juce::StringArray{ "-" });
    EXPECT_EQ(Render::outputFormatFor(streams.options), "wav");
    EXPECT_EQ(parsed.options.settings[0].name, "Gain");
    EXPECT_EQ(parsed.options.settings[0].value, "3");
    EXPECT_EQ(parsed.options.blockSize, 128);
    EXPECT_EQ(parsed.options.inputs, juce::StringArray{ "-odd.wav" });
}

TEST(RenderOptions, SubCommands)
{
    EXPECT_EQ(parseArguments(words("curve --preset 2 -o c.png")).options.command, Render::Command::curve);
    EXPECT_EQ(parseArguments(words("demo d.wav")).options.command, Render::Command::demo);
    // --help wins wherever it appears, even after an input file.
    EXPECT_EQ(parseArguments(words("in.wav --help")).options.command, Render::Command::help);
    EXPECT_EQ(parseArguments(words("--list-presets")).options.command, Render::Command::listPresets);
}

TEST(RenderOptions, RefusesBadCommandLinesWithAMessageNamingTheProblem)
{
    struct Case
    {
        const char* commandLine;
        const char* messagePart;
    };
    // The parser must reject each line, and its error must contain the given fragment. The message
    // is checked by substring, so only the fragment matters and the rest of the wording may
    // change.
    const Case cases[] = {
        { "", "no input" },
        { "in.wav", "-o FILE" },
        { "a.wav b.wav -o out.wav", "2 inputs" },
        { "in.wav -o out.wav -d folder", "not both" },
        { "in.wav -o out.mp3", "end it in .wav or .flac" },
        { "in.wav -o out.flac --bits 32", "FLAC holds 16 or 24" },
        { "in.wav -o out.wav --bits 20", "--bits" },
        { "in.wav -o out.wav --format ogg", "--format" },
        { "in.wav -o out.wav --block 0", "--block" },
        { "in.wav -o out.wav --block 12x", "--block" },
        { "in.wav -o out.wav --set Gain", "NAME=VALUE" },
        { "in.wav -o out.wav --set =4", "NAME=VALUE" },
        { "in.wav -o out.wav --preset", "needs a value" },
        { "in.wav -o out.wav --frobnicate", "unknown option --frobnicate" },
        { "in.wav -o out.wav --raw=yes", "takes no value" },
        { "in.wav -o out.wav --plot p.jpg", ".png" },
        { "a.wav b.wav -d out --plot p.png", "--plots" },
        { "a.wav -o out.wav --plots", "--plot FILE.png" },
        { "curve -o c.jpg", ".png" },
        { "curve in.wav -o c.png", "reads no audio" },
        { "curve --rate 100 -o c.png", "--rate" },
        { "demo", "one file" },
        { "demo -", "writes a file, not standard output" },
        { "in.wav -o out.wav -j 0", "-j must be" },
        { "in.wav -o out.wav --jobs many", "--jobs must be" },
        { "in.wav -o out.wav --plot -", "--plot cannot write to standard output" },
        { "in.wav -d -", "-d cannot write to standard output" },
        { "in.wav -o out.wav --save-state -", "--save-state cannot write to standard output" },
        { "- -d out", "use -o FILE or -o -" },
        { "a.wav - -d out", "on its own" },
        { "- -o - --format flac", "WAV stream" },
    };
    // EXPECT is used rather than ASSERT so that every case is checked and each failure prints its
    // command line and the actual error.
    for (const auto& c : cases)
    {
        const auto parsed = parseArguments(words(c.commandLine));
        EXPECT_FALSE(parsed.ok()) << c.commandLine;
        EXPECT_TRUE(parsed.error.contains(c.messagePart)) << c.commandLine << ": " << parsed.error;
    }
}

TEST(RenderOptions, HelpDocumentsEveryOption)
{
    const auto help = Render::helpText();
    // "--set " and "--plot " carry a trailing space so they cannot be satisfied by "--set-raw" or
    // "--plots" alone.
    for (const auto* option :
         { "--output",  "--output-dir", "--format",     "--bits", "--preset",       "--set ",
           "--set-raw", "--state",      "--save-state", "--raw",  "--block",        "--double",
           "--plot ",   "--plots",      "--quiet",      "--rate", "--list-presets", "--list-parameters",
           "--version", "curve",        "demo",         "--jobs", "--cold-start" })
        EXPECT_TRUE(help.contains(option)) << option;
    EXPECT_TRUE(help.contains("ends early")) << "what a failure does to standard output";
}
