// Runs the built tarnwick-render as a process on pipes the test holds: signals, closed and
// non-blocking standard descriptors only show in a real process.
#include "render_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, copied into each child's environment apart from TMPDIR.
extern char** environ;

namespace
{
// Marks a standard descriptor that the child gets closed instead of replaced.
constexpr int closedDescriptor = -1;

/** A pipe whose ends are not inherited but where a child is given one as a standard descriptor. */
struct Pipe
{
    // O_CLOEXEC keeps both ends out of the child. Only the copy that dup2 places on 0, 1 or 2
    // survives the exec, because dup2 does not carry the close-on-exec flag.
    Pipe() { EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe()
    {
        closeReadEnd();
        closeWriteEnd();
    }
    void closeReadEnd() { closeEnd(ends[0]); }
    void closeWriteEnd() { closeEnd(ends[1]); }
    int readEnd() const { return ends[0]; }
    int writeEnd() const { return ends[1]; }

private:
    // Sets the end to -1 after closing, so a later call or the destructor does not close it twice.
    static void closeEnd(int& end)
    {
        if (end >= 0)
            close(end);
        end = -1;
    }
    int ends[2] = { -1, -1 };
};

/** tarnwick-render with the given descriptors as standard input and output (closedDescriptor
    for none), its standard error collected, its temporary folder one of the test's own. */
class RenderProcess
{
public:
    RenderProcess(const juce::StringArray& arguments, int standardInput, int standardOutput,
                  const juce::File& temporaryFolder)
    {
        // The strings in words own the bytes that argv points into, so words must outlive the
        // posix_spawn call below.
        std::vector<std::string> words{ TARNWICK_RENDER_BINARY };
        for (const auto& argument : arguments)
            words.push_back(argument.toStdString());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        // TMPDIR is put first with the test's folder and any inherited TMPDIR is skipped. The 7 is
        // the length of "TMPDIR=", so the comparison matches only that exact variable.
        std::vector<std::string> variables{ "TMPDIR=" + temporaryFolder.getFullPathName().toStdString() };
        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (std::strncmp(*variable, "TMPDIR=", 7) != 0)
                variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 0 takes the given input and descriptor 1 the given output. Either is closed
        // in the child when closedDescriptor is passed.
        for (const auto& [from, to] : { std::pair{ standardInput, 0 }, std::pair{ standardOutput, 1 } })
            if (from == closedDescriptor)
                posix_spawn_file_actions_addclose(&actions, to);
            else
                posix_spawn_file_actions_adddup2(&actions, from, to);
        // Standard error always goes to the errors pipe.
        posix_spawn_file_actions_adddup2(&actions, errors.writeEnd(), 2);
        EXPECT_EQ(posix_spawn(&id, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Closing the parent's copy of the write end leaves the child as its only writer. Reads in
        // errorText therefore reach end-of-file once the child is gone instead of blocking
        // forever.
        errors.closeWriteEnd();
    }

    // Kills and reaps a child that was never seen to exit, so no render outlives its test.
    ~RenderProcess()
    {
        if (id > 0 && status == stillRunning)
        {
            kill(id, SIGKILL);
            waitpid(id, nullptr, 0);
        }
    }

    /** The exit status as a shell shows it (128 + the signal that ended it), or stillRunning
        while it runs on after the seconds given. */
    int waitForExit(double seconds)
    {
        // Polls with WNOHANG every 5 ms until the deadline, because waitpid has no timeout.
        for (const auto deadline = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
             juce::Time::getMillisecondCounterHiRes() < deadline;)
        {
            int result = 0;
            if (waitpid(id, &result, WNOHANG) == id)
                return status = WIFEXITED(result) ? WEXITSTATUS(result) : 128 + WTERMSIG(result);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return stillRunning;
    }

    /** Standard error; ends the process first where it is still running. */
    juce::String errorText()
    {
        // The child is killed first because reading to end-of-file needs every writer of the pipe
        // gone.
        if (status == stillRunning)
        {
            kill(id, SIGKILL);
            waitForExit(10.0);
        }
        juce::MemoryOutputStream text;
        char buffer[4096];
        // Reads until end-of-file or an error, each at most 4096 bytes.
        for (ssize_t bytesRead; (bytesRead = read(errors.readEnd(), buffer, sizeof(buffer))) > 0;)
            text.write(buffer, (size_t) bytesRead);
        return text.toString();
    }

    void signal(int number) const { kill(id, number); }

    // No real status is negative, so -1 cannot be mistaken for an exit code.
    static constexpr int stillRunning = -1;

private:
    Pipe errors;
    pid_t id = -1;
    int status = stillRunning;
};

/** Waits until the process has taken everything written into the pipe so far. */
bool waitUntilDrained(const Pipe& pipe, double seconds)
{
    for (const auto deadline = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
         juce::Time::getMillisecondCounterHiRes() < deadline;)
    {
        int waiting = 0;
        // FIONREAD reports the bytes still unread in the pipe. Zero means the child has taken all
        // of it. A failing ioctl is treated like bytes still waiting.
        if (ioctl(pipe.writeEnd(), FIONREAD, &waiting) == 0 && waiting == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

/** Reads bytes from the pipe, waiting at most the seconds given for each. */
bool readSome(const Pipe& pipe, size_t numBytes, double seconds)
{
    std::vector<char> buffer(numBytes);
    for (size_t done = 0; done < numBytes;)
    {
        pollfd waiting{ pipe.readEnd(), POLLIN, 0 };
        // Each read is preceded by its own poll, so the timeout applies per chunk. A timeout, an
        // error or end-of-file before numBytes arrive gives false. The bytes read are thrown away.
        if (poll(&waiting, 1, (int) (1000.0 * seconds)) != 1)
            return false;
        const auto bytesRead = read(pipe.readEnd(), buffer.data() + done, numBytes - done);
        if (bytesRead <= 0)
            return false;
        done += (size_t) bytesRead;
    }
    return true;
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock data;
    // A file that cannot be read leaves the block empty.
    file.loadFileAsData(data);
    return data;
}

class RenderProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A render that ends early closes the pipe the test writes: a failed write, not the end.
        std::signal(SIGPIPE, SIG_IGN);
        temporaryFolder.createDirectory();
        juce::WavAudioFormat wav;
        // The render tests below expect 96000 samples back from this input.
        writeFixture(folder.file("in.wav"), wav, makeSine(2, 96000, 48000.0, 0.5f), 48000.0, 16);
        // Text rather than audio, so a test can tell whether a failed render replaced the old
        // output.
        folder.file("out.wav").replaceWithText("the previous render");
    }

    juce::String path(const char* name) const { return folder.file(name).getFullPathName(); }

    /** Every name in the work folder besides the input, the old output and the temporary folder:
        anything the render left behind. */
    juce::StringArray leftovers() const
    {
        // Once the three expected names are taken away, any name left is a file the render
        // created. Files inside the temporary folder are added with a "tmp/" prefix, so an empty
        // result means nothing was left anywhere.
        auto names = folder.names();
        for (const auto* expected : { "in.wav", "out.wav", "tmp" })
            names.removeString(expected);
        for (const auto& entry : juce::RangedDirectoryIterator(temporaryFolder, false, "*", juce::File::findFiles))
            names.add("tmp/" + entry.getFile().getFileName());
        return names;
    }

    ScratchFolder folder;
    // Declared after folder, so folder exists when this is initialised from it.
    juce::File temporaryFolder = folder.file("tmp");
};
} // namespace

TEST_F(RenderProcessTest, AnInterruptEndsARenderWaitingOnAPipeAtOnceAndLeavesNothingBehind)
{
    const auto input = bytesOf(folder.file("in.wav"));
    for (const auto signal : { SIGINT, SIGTERM })
    {
        {
            // Waiting for a writer that has sent a header and then nothing more.
            Pipe standardInput;
            RenderProcess render({ "-", "-o", path("out.wav") }, standardInput.readEnd(), closedDescriptor,
                                 temporaryFolder);
            // Only the first 100 bytes go in, and the writer stays open, so the render has a start
            // of the file but can neither finish nor reach end-of-file.
            ASSERT_EQ(write(standardInput.writeEnd(), input.getData(), 100), 100);
            // Waiting for the pipe to empty and then 100 ms more lets the render get to its
            // blocked read before the signal arrives.
            ASSERT_TRUE(waitUntilDrained(standardInput, 20.0));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            render.signal(signal);
            // Both SIGINT and SIGTERM must end the render with status 130.
            EXPECT_EQ(render.waitForExit(5.0), 130) << "signal " << signal << " while reading";
            EXPECT_TRUE(render.errorText().contains("interrupted while reading standard input"));
            EXPECT_EQ(folder.file("out.wav").loadFileAsString(), "the previous render");
            EXPECT_EQ(leftovers().joinIntoString(", "), "") << "signal " << signal << " while reading";
        }
        {
            // Writing to a reader that has stopped taking anything: the pipe stays full.
            Pipe standardOutput;
            RenderProcess render({ path("in.wav"), "-o", "-" }, closedDescriptor, standardOutput.writeEnd(),
                                 temporaryFolder);
            // Only the child keeps the write end open, so the reads below end at end-of-file if
            // the render exits.
            standardOutput.closeWriteEnd();
            // After 4096 bytes confirm that output has started, the test stops reading. The pipe
            // fills, and the render blocks in a write when the signal comes.
            ASSERT_TRUE(readSome(standardOutput, 4096, 20.0));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            render.signal(signal);
            EXPECT_EQ(render.waitForExit(5.0), 130) << "signal " << signal << " while writing";
            EXPECT_TRUE(render.errorText().contains("interrupted: standard output was not written to the end"));
            EXPECT_EQ(leftovers().joinIntoString(", "), "") << "signal " << signal << " while writing";
        }
    }
}

TEST_F(RenderProcessTest, AClosedStandardDescriptorIsNeverReadOrWrittenInPlaceOfTheStream)
{
    struct Case
    {
        juce::StringArray arguments;
        bool inputClosed;
        bool outputClosed;
        int exitCode;
        const char* messagePart;
    };
    // A closed descriptor matters only where the command line uses the stream. The third case
    // renders file to file with both closed and must succeed; its empty message part matches any
    // error text.
    const Case cases[] = {
        { { "-", "-o", path("out.wav") }, true, false, 2, "standard input is closed" },
        { { path("in.wav"), "-o", "-" }, false, true, 2, "standard output is closed" },
        { { path("in.wav"), "-o", path("out.wav") }, true, true, 0, "" },
    };
    // /dev/null stands in for each standard descriptor a case leaves open.
    const auto devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    for (const auto& c : cases)
    {
        const auto commandLine = c.arguments.joinIntoString(" ");
        // The old output is restored each time, so each failing case is checked against a file it
        // must not touch.
        folder.file("out.wav").replaceWithText("the previous render");
        RenderProcess render(c.arguments, c.inputClosed ? closedDescriptor : devNull,
                             c.outputClosed ? closedDescriptor : devNull, temporaryFolder);
        EXPECT_EQ(render.waitForExit(20.0), c.exitCode) << commandLine;
        EXPECT_TRUE(render.errorText().contains(c.messagePart)) << commandLine;
        if (c.exitCode == 0)
            EXPECT_EQ(loadAudio(folder.file("out.wav")).buffer.getNumSamples(), 96000) << commandLine;
        else
            EXPECT_EQ(folder.file("out.wav").loadFileAsString(), "the previous render") << commandLine;
        EXPECT_EQ(leftovers().joinIntoString(", "), "") << commandLine;
    }
    close(devNull);
}

TEST_F(RenderProcessTest, StandardInputIsWaitedForAndAReadErrorIsAFailure)
{
    // A non-blocking pipe has no data for a while: that is no end of the stream.
    const auto input = bytesOf(folder.file("in.wav"));
    {
        Pipe standardInput;
        // The flag belongs to the open pipe, so the descriptor the child receives is non-blocking
        // too. Its reads report no data instead of waiting.
        ASSERT_EQ(fcntl(standardInput.readEnd(), F_SETFL, O_NONBLOCK), 0);
        RenderProcess render({ "-", "-o", path("out.wav") }, standardInput.readEnd(), closedDescriptor,
                             temporaryFolder);
        // With the parent's read end closed, a render that gives up makes the next write fail,
        // because SIGPIPE is ignored, instead of letting the loop block.
        standardInput.closeReadEnd();
        const auto* bytes = static_cast<const char*>(input.getData());
        for (size_t done = 0; done < input.getSize();)
        {
            // The first piece is 1000 bytes and the rest are up to 64 KiB each.
            const auto piece = std::min<size_t>(input.getSize() - done, done == 0 ? 1000 : 65536);
            if (write(standardInput.writeEnd(), bytes + done, piece) != (ssize_t) piece)
            {
                ADD_FAILURE() << "the render stopped reading after " << done << " bytes";
                break;
            }
            done += piece;
            // done equals piece only after the first write, so the render waits 300 ms with a
            // partial file and an empty pipe before the rest arrives 20 ms apart.
            std::this_thread::sleep_for(std::chrono::milliseconds(done == piece ? 300 : 20));
        }
        // Closing the only write end is what the render sees as the end of the stream.
        standardInput.closeWriteEnd();
        EXPECT_EQ(render.waitForExit(30.0), 0) << render.errorText();
        EXPECT_EQ(loadAudio(folder.file("out.wav")).buffer.getNumSamples(), 96000);
    }
    {
        // Reading a folder fails at once.
        const auto notAStream = open(temporaryFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(notAStream, 0);
        folder.file("out.wav").replaceWithText("the previous render");
        RenderProcess render({ "-", "-o", path("out.wav") }, notAStream, closedDescriptor, temporaryFolder);
        // This read failure gives status 1, where the closed descriptors above gave 2.
        EXPECT_EQ(render.waitForExit(20.0), 1);
        EXPECT_TRUE(render.errorText().contains("cannot read standard input: Is a directory"));
        EXPECT_EQ(folder.file("out.wav").loadFileAsString(), "the previous render");
        EXPECT_EQ(leftovers().joinIntoString(", "), "");
        close(notAStream);
    }
}
