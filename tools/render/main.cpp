#include "RenderCommand.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
std::atomic<int> stopRequested{ 0 };

/** Only flags the request: the rendering threads stop at their next block and the unfinished
    outputs' temporary files are removed on the way out. */
void requestStop(int)
{
    stopRequested = 1;
}

/** Standard input as a stream; a read waiting for a pipe gives up once Ctrl-C is pressed. */
class StandardInput : public juce::InputStream
{
public:
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return exhausted; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override { return newPosition == position; }

    int read(void* destination, int maxBytesToRead) override
    {
        for (;;)
        {
            const auto bytesRead = ::read(STDIN_FILENO, destination, (size_t) maxBytesToRead);
            if (bytesRead < 0 && errno == EINTR && stopRequested == 0)
                continue;
            exhausted = bytesRead <= 0;
            position += std::max<ssize_t>(0, bytesRead);
            return (int) std::max<ssize_t>(0, bytesRead);
        }
    }

private:
    juce::int64 position = 0;
    bool exhausted = false;
};

/** Standard output as a stream, unbuffered: what the renderer writes is on its way. */
class StandardOutput : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition(juce::int64 newPosition) override { return newPosition == position; }
    juce::int64 getPosition() override { return position; }

    bool write(const void* data, size_t numBytes) override
    {
        auto* bytes = static_cast<const char*>(data);
        while (numBytes > 0)
        {
            const auto written = ::write(STDOUT_FILENO, bytes, numBytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes += written;
            numBytes -= (size_t) written;
            position += written;
        }
        return true;
    }

private:
    juce::int64 position = 0;
};

/** A bar on standard error, drawn only once the work has taken half a second: short work
    stays quiet. */
class ProgressBar
{
public:
    void update(const juce::String& name, double fraction)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (started <= 0.0)
            started = now;
        if (now - started < 500.0 || (now - lastDrawn < 100.0 && fraction < 1.0 && name == currentName))
            return;
        currentName = name;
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
    console.openStandardInput = [] { return std::make_unique<StandardInput>(); };
    console.openStandardOutput = [] { return std::make_unique<StandardOutput>(); };

    console.cancelled = [] { return stopRequested != 0; };
    // Without SA_RESTART, so that a read waiting on standard input returns.
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction(signal, &action, nullptr);
    // A closed pipe downstream is a failed write, so the temporary files are still removed.
    std::signal(SIGPIPE, SIG_IGN);

    const auto code = Render::runCommandLine(arguments, console);
    bar.finish();
    return code;
}
