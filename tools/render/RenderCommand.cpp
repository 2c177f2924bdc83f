/*
 * Turns the tool's command line into work and an exit code. runCommandLine parses the arguments
 * and handles help, version, the lists, demo and curve directly. For a render, it first builds one
 * processor to check the settings, then plans output paths with planJobs and checks that any "-"
 * stream is available. It may save the state, and then hands the jobs to renderBatch. renderBatch
 * starts worker threads that take job indices from a shared atomic counter. Each worker runs
 * renderJob with its own processor, while the calling thread waits on a condition variable,
 * reports outcomes in input order and draws progress.
 */
#include "RenderCommand.h"

#include "AudioFiles.h"
#include "OfflineRender.h"
#include "RenderPlots.h"
#include "RenderSettings.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Render
{
namespace
{
// Resolves the path against the current working directory.
juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Returns the processor even when applySettings fails; the caller must check result before using
// it.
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
    // Settled start is the default, and coldStart turns it off.
    config.settledStart = !options.coldStart;
    return config;
}

/** What a rendering thread hands back for the report, which is printed in input order. */
struct JobOutcome
{
    // result and done are written under the batch mutex, and summary and warnings are written
    // before done is set. The reporting thread therefore reads them only after it has seen done
    // under the same lock.
    juce::Result result = juce::Result::ok();
    juce::String summary;
    juce::String warnings;
    // Atomic because the worker writes it while the reporting thread reads it without the lock.
    std::atomic<double> progress{ 0.0 };
    bool done = false;
};

juce::String inputName(const Job& job)
{
    return job.fromStandardInput ? juce::String("standard input") : job.input.getFileName();
}

// Opens the input, builds and prepares a processor for that input's channel count and rate, opens
// the output and streams between them. Summary text and warnings go into outcome, and any failure
// is the return value.
juce::Result renderJob(const Options& options, const Job& job, const Console& console,
                       const std::function<bool()>& cancelled, JobOutcome& outcome)
{
    InputFile input;
    if (job.fromStandardInput)
    {
        // An empty openStandardInput function counts the same as a stream that failed to open.
        auto stream = console.openStandardInput ? console.openStandardInput() : nullptr;
        if (stream == nullptr)
            return juce::Result::fail("there is no standard input to read");
        if (auto result = input.openStream(*stream, "standard input", cancelled); result.failed())
            return result;
    }
    else if (auto result = input.open(job.input); result.failed())
    {
        return result;
    }

    juce::Result settings = juce::Result::ok();
    auto processor = makeProcessor(options, settings);
    if (settings.failed())
        return settings;

    const auto name = inputName(job);
    const auto config = configFor(options);
    // The message from prepareProcessor names only the channel count, so the input's name is added
    // to it.
    if (auto result = prepareProcessor(*processor, input.getNumChannels(), input.getSampleRate(), config);
        result.failed())
        return juce::Result::fail((job.fromStandardInput ? name : job.input.getFullPathName()) + ": " +
                                  result.getErrorMessage());

    OutputFile output;
    if (job.toStandardOutput)
    {
        auto stream = console.openStandardOutput ? console.openStandardOutput() : nullptr;
        if (stream == nullptr)
            return juce::Result::fail("there is no standard output to write");
        if (auto result = output.openStream(std::move(stream), outputBitsFor(options), input.getSampleRate(),
                                            input.getNumChannels(), input.getLengthInSamples());
            result.failed())
            return result;
    }
    else if (auto result = output.open(job.output, outputFormatFor(options), outputBitsFor(options),
                                       input.getSampleRate(), input.getNumChannels());
             result.failed())
    {
        return result;
    }

    const auto outputName = job.toStandardOutput ? juce::String("standard output") : job.output.getFullPathName();
    // For standard output, part of the audio may already have been written, hence "to the end".
    const auto interruption = [&outputName, &job]
    {
        return juce::Result::fail("interrupted: " + outputName + " was not written" +
                                  (job.toStandardOutput ? " to the end" : ""));
    };
    RenderSummary summary;
    // The read callback checks cancellation before each block, so a stop ends the render at the
    // next block boundary. The progress callback only stores the fraction for the reporting
    // thread.
    if (auto result = renderStream(
            *processor, input.getNumChannels(), input.getLengthInSamples(), config,
            [&input, &cancelled, &interruption](juce::AudioBuffer<float>& block, int numSamples)
            { return cancelled() ? interruption() : input.read(block, numSamples); },
            [&output](const juce::AudioBuffer<float>& block, int start, int numSamples)
            { return output.write(block, start, numSamples); },
            summary, [&outcome](double fraction) { outcome.progress = fraction; });
        result.failed())
        return cancelled() ? interruption() : result; // a stop also fails a write waiting on a pipe
    // Commit comes only after a complete render, and a failed commit during a stop is also
    // reported as an interruption.
    if (auto result = output.commit(); result.failed())
        return cancelled() ? interruption() : result;
    // Outputs at other bit depths than 32 get a warning when the peak is above full scale; for
    // example, a peakOut of 1.5 is reported as about 3.5 dBFS.
    if (outputBitsFor(options) != 32 && summary.peakOut > 1.0f)
        outcome.warnings << "tarnwick-render: warning: " + name + " peaks at " +
                                juce::String(gainToDecibels(summary.peakOut), 1) + " dBFS and is clipped in " +
                                juce::String(outputBitsFor(options)) + "-bit output; lower Output or use --bits 32\n";

    if (job.plot != juce::File())
    {
        // JUCE's font and glyph caches are shared by the whole process; one picture at a time.
        static std::mutex drawing;
        // The mutex is static, so it is shared by every worker thread.
        const std::lock_guard<std::mutex> lock(drawing);
        if (auto result = writePng(drawRenderPlot(summary, name + " through Tarnwick"), job.plot); result.failed())
            return result;
    }

    // The report lines: the summary, then each file written.
    outcome.summary = name + ": " + describeSummary(summary) + "\n  -> " + outputName +
                      (job.plot != juce::File() ? "\n  -> " + job.plot.getFullPathName() : juce::String()) + "\n";
    return juce::Result::ok();
}

/** Renders the files on as many threads as asked, each with its own processor, while this
    thread draws one progress display and reports every file in input order as soon as the
    files before it are done. Returns the number of files that failed. */
int renderBatch(const Options& options, const std::vector<Job>& jobs, const Console& console, bool& interrupted)
{
    // One thread per job at most, and at least one; for example, three files on eight CPUs without
    // --jobs use three threads.
    const auto numThreads =
        (size_t) juce::jlimit(1, (int) jobs.size(), options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus());
    // Sized once and never resized, so the references that workers hold into it stay valid.
    std::vector<JobOutcome> outcomes(jobs.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> nextJob{ 0 };
    size_t threadsDone = 0;
    const std::function<bool()> cancelled = [&console] { return console.cancelled && console.cancelled(); };

    std::vector<std::thread> threads;
    for (size_t t = 0; t < numThreads; ++t)
        threads.emplace_back(
            [&]
            {
                // The atomic increment hands each index to exactly one thread. A thread stops when
                // the indices run out or a stop is requested, and cancelled jobs are simply never
                // started.
                for (auto index = nextJob++; index < jobs.size() && !cancelled(); index = nextJob++)
                {
                    auto& outcome = outcomes[index];
                    auto result = renderJob(options, jobs[index], console, cancelled, outcome);
                    // Result and done are published together under the lock, so the reporter never
                    // sees done without the result.
                    const std::lock_guard<std::mutex> lock(mutex);
                    outcome.result = result;
                    outcome.done = true;
                    finished.notify_all();
                }
                // The main loop ends only once every thread has counted itself out here.
                const std::lock_guard<std::mutex> lock(mutex);
                ++threadsDone;
                finished.notify_all();
            });

    int failures = 0;
    size_t reported = 0;
    // Errors and warnings go to error, and the summary goes to out unless quiet is set or the job
    // failed.
    const auto report = [&](JobOutcome& outcome)
    {
        if (outcome.result.failed())
        {
            console.error("tarnwick-render: " + outcome.result.getErrorMessage() + "\n");
            ++failures;
        }
        if (outcome.warnings.isNotEmpty())
            console.error(outcome.warnings);
        if (outcome.result.wasOk() && !options.quiet)
            console.out(outcome.summary);
    };

    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            // Wakes on a notify or after 100 ms, so progress is redrawn even while no job
            // finishes. The lock is held while reporting, which briefly blocks workers from
            // publishing.
            finished.wait_for(lock, std::chrono::milliseconds(100));
            // Only the unbroken run of finished jobs from the front is reported, which keeps the
            // output in input order; a fast later file waits for the ones before it.
            for (; reported < jobs.size() && outcomes[reported].done; ++reported)
                report(outcomes[reported]);
            // The break comes after reporting, so every job finished before the last thread exited
            // has already been printed.
            if (threadsDone == numThreads)
                break;
            if (console.progress)
            {
                // Each finished file counts as 1 and each unfinished one as its fraction; for
                // example, four files with two done and one at 0.5 give 2.5 / 4 = 0.625.
                double total = 0.0;
                int done = 0;
                for (auto& outcome : outcomes)
                {
                    total += outcome.done ? 1.0 : outcome.progress.load();
                    done += outcome.done ? 1 : 0;
                }
                if (jobs.size() == 1)
                    console.progress(inputName(jobs[0]), total);
                else
                    console.progress(juce::String(done) + " of " + juce::String((int) jobs.size()) + " files done",
                                     total / (double) jobs.size());
            }
        }
    }
    // Joined before the final pass, so no worker still writes an outcome while it is read.
    for (auto& thread : threads)
        thread.join();
    // After an interruption, the files that did finish, and the ones stopped on the way.
    for (; reported < jobs.size(); ++reported)
        if (outcomes[reported].done)
            report(outcomes[reported]);
    // Read once at the end, after every worker has stopped.
    interrupted = cancelled();
    return failures;
}

int runCurve(const Options& options, const Console& console)
{
    juce::Result settings = juce::Result::ok();
    // This processor validates the settings and provides the title and the saved state.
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
    // The factory ignores settings errors because the same options already passed on the first
    // processor.
    const auto factory = [&options]
    {
        juce::Result ignored = juce::Result::ok();
        return makeProcessor(options, ignored);
    };
    auto result = measureCurve(factory, options.sampleRate, measurement, !options.coldStart);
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
    // The demo writes to the first input path. The format comes from the option or from the
    // extension; for example, "demo.FLAC" gives "flac".
    const auto target = resolve(options.inputs[0]);
    auto format = options.format;
    if (format.isEmpty() && target.hasFileExtension("wav;flac"))
        format = target.getFileExtension().substring(1).toLowerCase();
    if (format.isEmpty())
    {
        console.error("tarnwick-render: the demo file must end in .wav or .flac\n");
        return exitBadCommandLine;
    }
    // Without --bits, FLAC gets 24 bits and WAV gets 32.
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

// With a single output path, every input gets that same path, so the clash check below rejects
// more than one input. Otherwise each output goes into the folder, named after its input with the
// output format's extension.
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
        job.fromStandardInput = isStandardStream(path);
        if (!job.fromStandardInput)
            job.input = resolve(path);
        if (options.output.isNotEmpty())
        {
            job.toStandardOutput = isStandardStream(options.output);
            if (!job.toStandardOutput)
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

    // Each output and plot is checked against every job's input, including its own, and against
    // the other jobs' outputs and plots. For example, a.wav and a.flac rendered to WAV in one
    // folder would both write a.wav and fail here.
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
        // The saved state must not land on any input, output or plot.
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
    // With the audio on standard output, every message goes to standard error.
    auto messages = console;
    // The copy sends ordinary messages to standard error when the audio goes to standard output,
    // so text never mixes into the audio stream. Help, version and the lists still use the
    // original console.
    if (isStandardStream(options.output))
        messages.out = console.error;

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
    // Built here so that bad settings fail before any file is written, and for saveState and
    // describeSettings; each rendering thread builds its own.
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

    for (const auto& job : jobs)
    {
        // Where the descriptor was closed, "-" would read or write whatever took its number.
        const auto* closed = job.fromStandardInput && !console.openStandardInput   ? "input"
                             : job.toStandardOutput && !console.openStandardOutput ? "output"
                                                                                   : nullptr;
        if (closed != nullptr)
        {
            console.error(juce::String("tarnwick-render: standard ") + closed + " is closed; \"-\" needs it open\n");
            return exitBadCommandLine;
        }
    }

    if (options.stateOut.isNotEmpty())
        if (auto result = saveState(*processor, resolve(options.stateOut)); result.failed())
        {
            console.error("tarnwick-render: " + result.getErrorMessage() + "\n");
            return exitFileFailed;
        }

    if (!options.quiet)
        messages.out("Settings: " + describeSettings(*processor) + "\n");

    bool interrupted = false;
    const auto failures = renderBatch(options, jobs, messages, interrupted);
    // An interruption takes precedence over failures and gives 130, the shell convention for
    // Ctrl-C.
    if (interrupted)
        return exitInterrupted;
    // The count is printed only for batches, since a single failure has already been reported.
    if (failures > 0 && jobs.size() > 1)
        console.error("tarnwick-render: " + juce::String(failures) + " of " + juce::String((int) jobs.size()) +
                      " files failed\n");
    return failures == 0 ? exitSuccess : exitFileFailed;
}
} // namespace Render
