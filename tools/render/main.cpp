#include "AudioFiles.h"
#include "RenderCommand.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::atomic<int> stopRequested{ 0 };
bool standardDescriptorWasClosed[3] = {};
int stopPipe[2] = { -1, -1 };

/** A closed standard descriptor is the first one open() hands out: JUCE's message socket
    would take it, and "-" would read that socket. So each is held on /dev/null before anything
    else runs, constructors of other files included. */
__attribute__((constructor(101))) void holdClosedStandardDescriptors()
{
    for (int descriptor = 0; descriptor < 3; ++descriptor)
        if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF)
        {
            standardDescriptorWasClosed[descriptor] = true;
            if (open("/dev/null", O_RDWR) != descriptor)
                _exit(Render::exitBadCommandLine);
        }
}

/** Flags the request and wakes whatever waits on a pipe: the rendering threads stop at their
    next block or wait, and the unfinished outputs' temporary files are removed on the way out.
    A second signal ends the process at once, for work that never reaches a check. */
void requestStop(int signal)
{
    if (stopRequested.exchange(1) != 0)
    {
        std::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    const auto savedErrno = errno;
    if (stopPipe[1] >= 0)
    {
        [[maybe_unused]] const auto ignored = ::write(stopPipe[1], "x", 1);
    }
    errno = savedErrno;
}

/** Waits until the descriptor is ready for events or a stop is requested; false for a stop.
    The signal goes to any thread, so a blocking read or write would not return by it. */
bool waitFor(int descriptor, short events)
{
    for (;;)
    {
        if (stopRequested != 0)
            return false;
        pollfd waits[2] = { { descriptor, events, 0 }, { stopPipe[0], POLLIN, 0 } };
        const auto ready = poll(waits, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (stopRequested != 0 || (ready > 0 && waits[1].revents != 0))
            return false;
        // Also on an error or a hang-up, which the read or write that follows then reports.
        return true;
    }
}

/** Standard input as a stream. A non-blocking descriptor is waited on, not taken for ended. */
class StandardInput : public Render::FallibleInputStream
{
public:
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return exhausted; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override { return newPosition == position; }
    juce::String readError() const override { return error; }

    int read(void* destination, int maxBytesToRead) override
    {
        for (;;)
        {
            if (!waitFor(STDIN_FILENO, POLLIN))
                return -1;
            const auto bytesRead = ::read(STDIN_FILENO, destination, (size_t) maxBytesToRead);
            if (bytesRead < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (bytesRead < 0)
            {
                error = std::strerror(errno);
                return -1;
            }
            exhausted = bytesRead == 0;
            position += bytesRead;
            return (int) bytesRead;
        }
    }

private:
    juce::int64 position = 0;
    juce::String error;
    bool exhausted = false;
};

/** Standard output as a stream, unbuffered: what the renderer writes is on its way. */
class StandardOutput : public juce::OutputStream
{
public:
    StandardOutput()
    {
        struct stat status = {};
        isRegularFile = fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
    }

    void flush() override {}
    bool setPosition(juce::int64 newPosition) override { return newPosition == position; }
    juce::int64 getPosition() override { return position; }

    bool write(const void* data, size_t numBytes) override
    {
        auto* bytes = static_cast<const char*>(data);
        while (numBytes > 0)
        {
            if (!waitFor(STDOUT_FILENO, POLLOUT))
                return false;
            // Once a pipe has room, a write of up to PIPE_BUF bytes does not block.
            const auto written =
                ::write(STDOUT_FILENO, bytes, isRegularFile ? numBytes : std::min<size_t>(numBytes, PIPE_BUF));
            if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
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
    bool isRegularFile = false;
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
    if (!standardDescriptorWasClosed[STDIN_FILENO])
        console.openStandardInput = [] { return std::make_unique<StandardInput>(); };
    if (!standardDescriptorWasClosed[STDOUT_FILENO])
        console.openStandardOutput = [] { return std::make_unique<StandardOutput>(); };

    console.cancelled = [] { return stopRequested != 0; };
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        std::cerr << "tarnwick-render: cannot create a pipe: " << std::strerror(errno) << "\n";
        return Render::exitFileFailed;
    }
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
