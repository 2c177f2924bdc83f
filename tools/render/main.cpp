#include "RenderCommand.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

/** Only flags the request: the render loop stops at the next block and the unfinished
    output's temporary file is removed on the way out. */
void requestStop(int)
{
    stopRequested = 1;
}

/** A bar on standard error, drawn only once a file has taken half a second: short work
    stays quiet. */
class ProgressBar
{
public:
    void update(const juce::String& name, double fraction)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (name != currentName)
        {
            finish();
            currentName = name;
            started = now;
            lastDrawn = 0.0;
        }
        if (now - started < 500.0 || (now - lastDrawn < 100.0 && fraction < 1.0))
            return;
        lastDrawn = now;
        const int width = 40;
        const auto filled = juce::jlimit(0, width, (int) (fraction * width));
        std::fprintf(stderr, "\r%-30.30s [%s%s] %3d%%", name.toRawUTF8(), std::string((size_t) filled, '#').c_str(),
                     std::string((size_t) (width - filled), ' ').c_str(), (int) (fraction * 100.0));
        std::fflush(stderr);
        drawn = true;
    }

    void finish()
    {
        if (drawn)
            std::fprintf(stderr, "\r%79s\r", "");
        drawn = false;
    }

private:
    juce::String currentName;
    double started = 0.0;
    double lastDrawn = 0.0;
    bool drawn = false;
};
} // namespace

int main(int argc, char* argv[])
{
    // The processor's parameters start timers, which need JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::CharPointer_UTF8(argv[i]));

    ProgressBar bar;
    Render::Console console;
    console.out = [&bar](const juce::String& text)
    {
        bar.finish();
        std::cout << text << std::flush;
    };
    console.error = [&bar](const juce::String& text)
    {
        bar.finish();
        std::cerr << text << std::flush;
    };
    if (isatty(STDERR_FILENO) != 0 && !arguments.contains("-q") && !arguments.contains("--quiet"))
        console.progress = [&bar](const juce::String& name, double fraction) { bar.update(name, fraction); };

    console.cancelled = [] { return stopRequested != 0; };
    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal(signal, requestStop);

    const auto code = Render::runCommandLine(arguments, console);
    bar.finish();
    return code;
}
