#pragma once

#include "RenderOptions.h"

#include <functional>
#include <memory>
#include <vector>

namespace Render
{
/** Where the command's messages go; the program passes the terminal, tests collect them. */
struct Console
{
    std::function<void(const juce::String&)> out;
    std::function<void(const juce::String&)> error;
    /** Draws progress (0..1): of the file for one file, of the whole batch for several, with
        what is done as the name. Called from the thread that runs the command only. */
    std::function<void(const juce::String& name, double fraction)> progress;
    /** True once the user has asked to stop (Ctrl-C); checked between blocks, from every
        rendering thread. */
    std::function<bool()> cancelled;
    /** The process's standard input and output, for "-" as input and -o -; empty for none. */
    std::function<std::unique_ptr<juce::InputStream>()> openStandardInput;
    std::function<std::unique_ptr<juce::OutputStream>()> openStandardOutput;
};

/** One input with where its output and picture go. */
struct Job
{
    juce::File input;
    juce::File output;
    juce::File plot;
    bool fromStandardInput = false;
    bool toStandardOutput = false;
};

enum ExitCode
{
    exitSuccess = 0,
    exitFileFailed = 1,
    exitBadCommandLine = 2,
    exitInterrupted = 130
};

/** Output paths for every input; fails for an output that would replace an input or another
    output. Creates the output folder. */
juce::Result planJobs(const Options& options, std::vector<Job>& jobs);

/** The whole program, from the arguments after its name to its exit code. */
int runCommandLine(const juce::StringArray& arguments, const Console& console);
} // namespace Render
