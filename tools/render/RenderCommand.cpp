#include "RenderCommand.h"

#include "AudioFiles.h"
#include "OfflineRender.h"
#include "RenderPlots.h"
#include "RenderSettings.h"

namespace Render
{
namespace
{
juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

std::unique_ptr<QMA::TarnwickProcessor> makeProcessor(const Options& options, juce::Result& result)
{
    auto processor = std::make_unique<QMA::TarnwickProcessor>();
    result = applySettings(*processor, options);
    return processor;
}

RenderConfig configFor(const Options& options)
{
    RenderConfig config;
    config.blockSize = options.blockSize;
    config.compensateLatency = options.compensateLatency;
    config.doublePrecision = options.doublePrecision;
    return config;
}

juce::Result renderJob(const Options& options, const Job& job, const Console& console)
{
    InputFile input;
    if (auto result = input.open(job.input); result.failed())
        return result;

    juce::Result settings = juce::Result::ok();
    auto processor = makeProcessor(options, settings);
    if (settings.failed())
        return settings;

    const auto config = configFor(options);
    if (auto result = prepareProcessor(*processor, input.getNumChannels(), input.getSampleRate(), config);
        result.failed())
        return juce::Result::fail(job.input.getFullPathName() + ": " + result.getErrorMessage());

    OutputFile output;
    if (auto result = output.open(job.output, outputFormatFor(options), outputBitsFor(options), input.getSampleRate(),
                                  input.getNumChannels());
        result.failed())
        return result;

    RenderSummary summary;
    const auto name = job.input.getFileName();
    ProgressFunction progress;
    if (console.progress)
        progress = [&console, name](double fraction) { console.progress(name, fraction); };

    if (auto result = renderStream(
            *processor, input.getNumChannels(), input.getLengthInSamples(), config,
            [&input, &console, &job](juce::AudioBuffer<float>& block, int numSamples)
            {
                if (console.cancelled && console.cancelled())
                    return juce::Result::fail("interrupted: " + job.output.getFullPathName() + " was not written");
                return input.read(block, numSamples);
            },
            [&output](const juce::AudioBuffer<float>& block, int start, int numSamples)
            { return output.write(block, start, numSamples); },
            summary, progress);
        result.failed())
        return result;
    if (auto result = output.commit(); result.failed())
        return result;
    if (outputBitsFor(options) != 32 && summary.peakOut > 1.0f)
        console.error("tarnwick-render: warning: " + name + " peaks at " +
                      juce::String(gainToDecibels(summary.peakOut), 1) + " dBFS and is clipped in " +
                      juce::String(outputBitsFor(options)) + "-bit output; lower Output or use --bits 32\n");

    if (job.plot != juce::File())
        if (auto result = writePng(drawRenderPlot(summary, name + " through Tarnwick"), job.plot); result.failed())
            return result;

    if (!options.quiet)
        console.out(name + ": " + describeSummary(summary) + "\n  -> " + job.output.getFullPathName() +
                    (job.plot != juce::File() ? "\n  -> " + job.plot.getFullPathName() : juce::String()) + "\n");
    return juce::Result::ok();
}

int runCurve(const Options& options, const Console& console)
{
    juce::Result settings = juce::Result::ok();
    auto first = makeProcessor(options, settings);
    if (settings.failed())
    {
        console.error("tarnwick-render: " + settings.getErrorMessage() + "\n");
        return exitBadCommandLine;
    }
    const auto title = "Tarnwick: " + describeSettings(*first);
    if (options.stateOut.isNotEmpty())
        if (auto saved = saveState(*first, resolve(options.stateOut)); saved.failed())
        {
            console.error("tarnwick-render: " + saved.getErrorMessage() + "\n");
            return exitFileFailed;
        }

    CurveMeasurement measurement;
    const auto factory = [&options]
    {
        juce::Result ignored = juce::Result::ok();
        return makeProcessor(options, ignored);
    };
    auto result = measureCurve(factory, options.sampleRate, measurement);
    if (result.wasOk())
        result = writePng(drawCurvePlot(measurement, title), resolve(options.output));
    if (result.failed())
    {
        console.error("tarnwick-render: " + result.getErrorMessage() + "\n");
        return exitFileFailed;
    }
    if (!options.quiet)
        console.out(title + "\n  -> " + resolve(options.output).getFullPathName() + "\n");
    return exitSuccess;
}

int runDemo(const Options& options, const Console& console)
{
    const auto target = resolve(options.inputs[0]);
    auto format = options.format;
    if (format.isEmpty() && target.hasFileExtension("wav;flac"))
        format = target.getFileExtension().substring(1).toLowerCase();
    if (format.isEmpty())
    {
        console.error("tarnwick-render: the demo file must end in .wav or .flac\n");
        return exitBadCommandLine;
    }
    auto bits = options.bits != 0 ? options.bits : (format == "flac" ? 24 : 32);
    const auto result = writeAudioFile(target, makeDemoSignal(options.sampleRate), options.sampleRate, format, bits);
    if (result.failed())
    {
        console.error("tarnwick-render: " + result.getErrorMessage() + "\n");
        return exitFileFailed;
    }
    if (!options.quiet)
        console.out("demo signal (8 s, stereo, " + juce::String(options.sampleRate, 0) + " Hz)\n  -> " +
                    target.getFullPathName() + "\n");
    return exitSuccess;
}
} // namespace

juce::Result planJobs(const Options& options, std::vector<Job>& jobs)
{
    jobs.clear();
    juce::File folder;
    if (options.outputFolder.isNotEmpty())
    {
        folder = resolve(options.outputFolder);
        if (folder.existsAsFile())
            return juce::Result::fail(folder.getFullPathName() + " is a file, not a folder");
        if (auto result = folder.createDirectory(); result.failed())
            return juce::Result::fail("cannot create the folder " + folder.getFullPathName() + ": " +
                                      result.getErrorMessage());
    }

    const auto extension = "." + outputFormatFor(options);
    for (const auto& path : options.inputs)
    {
        Job job;
        job.input = resolve(path);
        if (options.output.isNotEmpty())
        {
            job.output = resolve(options.output);
            if (options.plot.isNotEmpty())
                job.plot = resolve(options.plot);
        }
        else
        {
            job.output = folder.getChildFile(job.input.getFileNameWithoutExtension() + extension);
            if (options.plotEach)
                job.plot = folder.getChildFile(job.input.getFileNameWithoutExtension() + ".png");
        }
        jobs.push_back(job);
    }

    for (const auto& job : jobs)
    {
        for (const auto& other : jobs)
        {
            for (const auto& written : { job.output, job.plot })
            {
                if (written == juce::File())
                    continue;
                if (isSameFile(written, other.input))
                    return juce::Result::fail("refusing to overwrite the input " + other.input.getFullPathName() +
                                              " with an output");
                if (&job != &other && (isSameFile(written, other.output) || isSameFile(written, other.plot)))
                    return juce::Result::fail(job.input.getFileName() + " and " + other.input.getFileName() +
                                              " would both write " + written.getFullPathName());
            }
        }
        if (job.plot != juce::File() && isSameFile(job.plot, job.output))
            return juce::Result::fail("the plot and the output are the same file");
        if (options.stateOut.isNotEmpty())
            for (const auto& file : { job.input, job.output, job.plot })
                if (isSameFile(resolve(options.stateOut), file))
                    return juce::Result::fail("--save-state would overwrite " + file.getFullPathName());
    }
    return juce::Result::ok();
}

int runCommandLine(const juce::StringArray& arguments, const Console& console)
{
    const auto parsed = parseArguments(arguments);
    if (!parsed.ok())
    {
        console.error("tarnwick-render: " + parsed.error + "\n");
        return exitBadCommandLine;
    }
    const auto& options = parsed.options;

    switch (options.command)
    {
    case Command::help:
        console.out(helpText());
        return exitSuccess;
    case Command::version:
        console.out(juce::String("tarnwick-render ") + JucePlugin_VersionString + "\n");
        return exitSuccess;
    case Command::listPresets:
    case Command::listParameters:
    {
        QMA::TarnwickProcessor processor;
        console.out(options.command == Command::listPresets ? listPresets(processor) : listParameters(processor));
        return exitSuccess;
    }
    case Command::demo:
        return runDemo(options, console);
    case Command::curve:
        return runCurve(options, console);
    case Command::render:
        break;
    }

    juce::Result settings = juce::Result::ok();
    auto processor = makeProcessor(options, settings);
    if (settings.failed())
    {
        console.error("tarnwick-render: " + settings.getErrorMessage() + "\n");
        return exitBadCommandLine;
    }

    std::vector<Job> jobs;
    if (auto result = planJobs(options, jobs); result.failed())
    {
        console.error("tarnwick-render: " + result.getErrorMessage() + "\n");
        return exitBadCommandLine;
    }

    if (options.stateOut.isNotEmpty())
        if (auto result = saveState(*processor, resolve(options.stateOut)); result.failed())
        {
            console.error("tarnwick-render: " + result.getErrorMessage() + "\n");
            return exitFileFailed;
        }

    if (!options.quiet)
        console.out("Settings: " + describeSettings(*processor) + "\n");

    int failures = 0;
    for (const auto& job : jobs)
    {
        if (auto result = renderJob(options, job, console); result.failed())
        {
            console.error("tarnwick-render: " + result.getErrorMessage() + "\n");
            ++failures;
        }
        if (console.cancelled && console.cancelled())
            return exitInterrupted;
    }
    if (failures > 0 && jobs.size() > 1)
        console.error("tarnwick-render: " + juce::String(failures) + " of " + juce::String((int) jobs.size()) +
                      " files failed\n");
    return failures == 0 ? exitSuccess : exitFileFailed;
}
} // namespace Render
