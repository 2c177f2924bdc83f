#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace Render
{
/** One `--set` or `--set-raw` argument, kept as typed until a processor exists to check it. */
struct ParameterSetting
{
    juce::String name;
    juce::String value;
    bool isRaw = false;
};

enum class Command
{
    render,
    curve,
    demo,
    help,
    version,
    listPresets,
    listParameters
};

struct Options
{
    Command command = Command::render;
    juce::StringArray inputs;
    juce::String output;
    juce::String outputFolder;
    /** "wav" or "flac"; empty means taken from the output's extension, else WAV. */
    juce::String format;
    /** 16, 24 or 32 (float); 0 means 32 for WAV and 24 for FLAC. */
    int bits = 0;

    juce::String preset;
    std::vector<ParameterSetting> settings;
    juce::String stateIn;
    juce::String stateOut;

    bool compensateLatency = true;
    int blockSize = 512;
    bool doublePrecision = false;
    /** Starts from the freshly reset processor instead of one whose controls have settled. */
    bool coldStart = false;
    /** Files rendered at once; 0 means one per core. */
    int jobs = 0;

    juce::String plot;
    bool plotEach = false;
    bool quiet = false;

    /** Sample rate of the generated signals of `curve` and `demo`. */
    double sampleRate = 48000.0;
};

struct ParsedArguments
{
    Options options;
    juce::String error;

    bool ok() const { return error.isEmpty(); }
};

/** Reads the command line (without the program name). Checks what can be checked without
    touching files or a processor. */
ParsedArguments parseArguments(const juce::StringArray& arguments);

juce::String helpText();

/** "-" as an input or as -o: standard input or standard output. */
bool isStandardStream(const juce::String& path);

/** "wav" or "flac" for the options' output, after the defaults. */
juce::String outputFormatFor(const Options& options);
int outputBitsFor(const Options& options);
} // namespace Render
