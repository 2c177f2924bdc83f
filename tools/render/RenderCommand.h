#pragma once

#include "RenderOptions.h"

#include <functional>
#include <vector>

namespace Render
{
/** Where the command's messages go; the program passes the terminal, tests collect them. */
struct Console
{
    std::function<void(const juce::String&)> out;
    std::function<void(const juce::String&)> error;
    /** Draws progress (0..1) for the file being rendered; empty for none. */
    std::function<void(const juce::String& name, double fraction)> progress;
    /** True once the user has asked to stop (Ctrl-C); checked between blocks. */
    std::function<bool()> cancelled;
};

/** One input with where its output and picture go. */
struct Job
{
    juce::File input;
    juce::File output;
    juce::File plot;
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
