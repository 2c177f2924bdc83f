// Runs the built VST3 and LV2 in Ardour 7, headless, as an engineer would use them: a session
// with a stereo track holding a signal, Tarnwick inserted and set through Ardour's controls or
// its preset list, saved, exported with ardour7-export, and compared with tarnwick-render.
// The VST3's controls run 0..1; the LV2's are its control ports, in the units the knobs print.
// Exits 77 (skipped) where Ardour is not installed.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "HostAudio.h"
#include "HostChecks.h"
#include "lv2/TarnwickLv2Ports.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>

namespace
{
constexpr int skippedExitCode = 77;
constexpr int sampleRate = 48000;
/** Ardour 7 counts session time in these units per second. */
constexpr juce::int64 superclockRate = 282240000;
constexpr int expectedLatency = 32;
constexpr double nullDepthLimit = -120.0;
/** The export's process cycle. */
constexpr int ardourBlockSize = 1024;

const juce::File ardourLua("/usr/bin/ardour7-lua");
const juce::File ardourExport("/usr/bin/ardour7-export");
const juce::File vst3Scanner("/usr/lib/ardour7/ardour-vst3-scanner");

struct Outcome
{
    int exitCode = -1;
    juce::String output;

    juce::StringArray linesStartingWith(const juce::String& tag) const
    {
        juce::StringArray found;
        for (const auto& line : juce::StringArray::fromLines(output))
            if (line.startsWith(tag + " "))
                found.add(line.fromFirstOccurrenceOf(" ", false, false));
        return found;
    }

    bool says(const juce::String& tag) const { return juce::StringArray::fromLines(output).contains(tag); }

    juce::String lastLines(int count = 6) const
    {
        auto lines = juce::StringArray::fromLines(output.trim());
        lines.removeRange(0, lines.size() - count);
        return lines.joinIntoString(" | ");
    }
};

/** Ardour's tools may hang on their way out; none gets more than a minute. Reading a child's
    output blocks, so coreutils' timeout is what ends a hung one. */
Outcome run(const juce::StringArray& command, int timeoutSeconds = 60)
{
    Outcome outcome;
    juce::StringArray limited{ "timeout", "--kill-after=10", juce::String(timeoutSeconds) };
    limited.addArray(command);
    juce::ChildProcess process;
    if (!process.start(limited, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        outcome.output = "cannot start " + command[0];
        return outcome;
    }
    outcome.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(20000);
    outcome.exitCode = (int) process.getExitCode();
    // timeout's own codes for a command it had to stop.
    if (outcome.exitCode == 124 || outcome.exitCode == 137)
        outcome.output << "\n(stopped after " << timeoutSeconds << " s)";
    return outcome;
}

juce::String luaString(const juce::String& text)
{
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
}

juce::String luaNumber(double value)
{
    return juce::String(value, 9);
}

struct Case
{
    juce::String name;
    juce::String format;
    /** Values by parameter name, set through Ardour's controls in their own units. */
    std::map<juce::String, double> settings;
    juce::String preset;
    /** A lane of the named control: (sample, value) points. */
    juce::String automatedControl;
    std::vector<std::pair<juce::int64, double>> automation;
};

/** The LV2 control port a parameter is, by the name both formats give it. */
const QMA::TarnwickLv2::ControlPort* lv2Port(const juce::String& name, std::uint32_t& index)
{
    for (index = 0; index < QMA::TarnwickLv2::numControlInputs; ++index)
        if (name.equalsIgnoreCase(QMA::TarnwickLv2::controlPorts[index].symbol))
            return &QMA::TarnwickLv2::controlPorts[index];
    return nullptr;
}

/** The renderer's option for what the format's control shows: the raw value for the VST3; for
    an LV2 port in dB, ms or s its number, read by the parameter's own text parser, which knows
    nothing of ports. */
juce::StringArray rendererSetting(const juce::String& format, const juce::String& name, double value)
{
    std::uint32_t index = 0;
    const auto* port = format == "LV2" ? lv2Port(name, index) : nullptr;
    const auto isUnit = port != nullptr && port->law == QMA::TarnwickLv2::Law::table;
    return { isUnit ? "--set" : "--set-raw", name + "=" + luaNumber(value) };
}

/** What the format's controls show for the raw values a renderer's state holds. */
std::map<juce::String, double> shownValues(const juce::String& format, const std::map<juce::String, double>& raw)
{
    auto shown = raw;
    if (format == "LV2")
        for (auto& [name, value] : shown)
            if (std::uint32_t index = 0; lv2Port(name, index) != nullptr)
                value = QMA::TarnwickLv2::portFromRaw(index, (float) value);
    return shown;
}

class ArdourTest
{
public:
    ArdourTest(juce::File vst3, juce::File lv2, juce::File renderer, juce::File script)
        : vst3Bundle(std::move(vst3)), lv2Bundle(std::move(lv2)), tarnwickRender(std::move(renderer)),
          sessionScript(std::move(script))
    {
    }

    int runAll()
    {
        for (const auto& tool : { ardourLua, ardourExport, vst3Scanner })
            if (!tool.existsAsFile())
            {
                std::cout << "SKIPPED: Ardour 7 is not installed (" << tool.getFullPathName()
                          << " is missing); tools/setup-debian.sh installs it" << std::endl;
                return skippedExitCode;
            }

        work = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("tarnwick-ardour", {});
        if (!prepareHome() || !makeSignal())
            return 1;

        // The same kind of setting twice: raw for the VST3, as an engineer types it into the
        // LV2's controls (dB, ms, s; Ratio is the knob's position).
        const std::map<juce::String, double> vst3Settings{ { "Power", 1.0 },    { "Limit", 1.0 },  { "Link", 0.0 },
                                                           { "Gain", 0.72 },    { "Ratio", 0.6 },  { "Attack", 0.35 },
                                                           { "Release", 0.45 }, { "Output", 0.55 } };
        const std::map<juce::String, double> lv2Settings{ { "Power", 1.0 },   { "Limit", 1.0 },  { "Link", 0.0 },
                                                          { "Gain", 8.0 },    { "Ratio", 0.6 },  { "Attack", 2.5 },
                                                          { "Release", 0.5 }, { "Output", -4.0 } };
        const auto change = (juce::int64) 4 * sampleRate;
        const std::vector<Case> cases{
            { "VST3 controls", "VST3", vst3Settings, {}, {}, {} },
            { "VST3 preset", "VST3", {}, "Smash", {}, {} },
            { "VST3 automation", "VST3", {}, {}, "Gain", { { change, 0.3 }, { change + 480, 0.8 } } },
            { "LV2 controls", "LV2", lv2Settings, {}, {}, {} },
            { "LV2 preset", "LV2", {}, "Smash", {}, {} },
            // The lane in dB, as Ardour draws it for a port in dB.
            { "LV2 automation", "LV2", {}, {}, "Gain", { { change, -7.0 }, { change + 480, 16.0 } } },
        };

        for (const auto& each : cases)
            runCase(each);

        if (checks.failures == 0)
            work.deleteRecursively();
        else
            checks.note("files kept in " + work.getFullPathName());
        std::cout << "\n"
                  << (checks.failures == 0 ? "All Ardour checks passed"
                                           : juce::String(checks.failures) + " Ardour checks failed")
                  << std::endl;
        return checks.failures == 0 ? 0 : 1;
    }

private:
    /** Ardour's tools read plug-ins from the home folder only, and VST3s only from the scanner's
        cache, which counts when it is newer than the module in whole seconds. */
    bool prepareHome()
    {
        const auto home = work.getChildFile("home");
        const auto vst3 = home.getChildFile(".vst3").getChildFile(vst3Bundle.getFileName());
        const auto lv2 = home.getChildFile(".lv2").getChildFile(lv2Bundle.getFileName());
        checks.section("Ardour's view of the plug-ins (home " + home.getFullPathName() + ")");
        const auto copied = vst3.getParentDirectory().createDirectory() && vst3Bundle.copyDirectoryTo(vst3) &&
                            lv2.getParentDirectory().createDirectory() && lv2Bundle.copyDirectoryTo(lv2);
        checks.check(copied, "the bundles are copied into the test's home folder");
        if (!copied)
            return false;

        const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::minutes(1);
        for (const auto& entry : juce::RangedDirectoryIterator(vst3, true, "*", juce::File::findFiles))
            entry.getFile().setLastModificationTime(past);

        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        // The scanner is not wrapped as the other tools are.
        setenv("LD_LIBRARY_PATH", "/usr/lib/ardour7", 1);
        const auto scan = run({ vst3Scanner.getFullPathName(), "-f", vst3.getFullPathName() });
        const auto cache = home.getChildFile(".cache/ardour7/vst");
        const auto entries = cache.findChildFiles(juce::File::findFiles, false, "*.v3i");
        checks.check(scan.exitCode == 0 && entries.size() == 1, "Ardour's VST3 scanner accepts the bundle",
                     scan.exitCode == 0 ? juce::String(entries.size()) + " cache entries" : scan.lastLines());
        return scan.exitCode == 0 && entries.size() == 1;
    }

    bool makeSignal()
    {
        signal = work.getChildFile("signal.wav");
        const auto made = run(
            { tarnwickRender.getFullPathName(), "demo", "--rate", juce::String(sampleRate), signal.getFullPathName() });
        signalLength = readWav(signal).getNumSamples();
        checks.check(made.exitCode == 0 && signalLength > 0, "tarnwick-render writes the test signal",
                     made.exitCode == 0 ? juce::String(signalLength) + " samples" : made.lastLines());
        return made.exitCode == 0 && signalLength > 0;
    }

    Outcome runScript(const juce::File& folder, const juce::String& job)
    {
        const auto script = folder.getSiblingFile(folder.getFileName() + ".lua");
        script.replaceWithText("job = " + job + "\n" + sessionScript.loadFileAsString());
        return run({ ardourLua.getFullPathName(), script.getFullPathName() });
    }

    juce::String sessionJob(const juce::File& folder, const juce::String& action)
    {
        return "{ action = " + luaString(action) + ", folder = " + luaString(folder.getFullPathName()) +
               ", name = " + luaString(folder.getFileName());
    }

    /** Headless Ardour has no import, so the track's region goes into the session file. */
    bool placeSignal(const juce::File& folder)
    {
        const auto sessionFile = folder.getChildFile(folder.getFileName() + ".ardour");
        auto session = juce::XmlDocument::parse(sessionFile);
        const auto audioFiles =
            folder.getChildFile("interchange").getChildFile(folder.getFileName()).getChildFile("audiofiles");
        if (session == nullptr || !audioFiles.createDirectory() ||
            !signal.copyFileTo(audioFiles.getChildFile("signal.wav")))
            return false;

        auto* sources = session->getChildByName("Sources");
        auto* regions = session->getChildByName("Regions");
        auto* locations = session->getChildByName("Locations");
        auto* playlists = session->getChildByName("Playlists");
        juce::XmlElement* playlist = playlists != nullptr ? playlists->getChildByAttribute("name", "Signal") : nullptr;
        if (sources == nullptr || regions == nullptr || locations == nullptr || playlist == nullptr)
            return false;

        // Above every ID Ardour has handed out, and the counter moved past them.
        auto nextId = session->getIntAttribute("id-counter") + 1000;
        juce::StringArray sourceIds;
        for (int channel = 0; channel < 2; ++channel)
            sourceIds.add(juce::String(nextId++));
        for (int channel = 0; channel < 2; ++channel)
        {
            auto* source = sources->createNewChildElement("Source");
            source->setAttribute("name", "signal.wav");
            source->setAttribute("type", "audio");
            source->setAttribute("flags", "");
            source->setAttribute("id", sourceIds[channel]);
            source->setAttribute("channel", channel);
            source->setAttribute("origin", "");
        }

        const auto length = "a" + juce::String(signalLength * (superclockRate / sampleRate));
        const auto describeRegion = [&](juce::XmlElement& region, bool wholeFile)
        {
            region.setAttribute("id", nextId++);
            region.setAttribute("name", "signal");
            region.setAttribute("type", "audio");
            region.setAttribute("position", "a0");
            region.setAttribute("length", length + "@a0");
            region.setAttribute("start", "a0");
            region.setAttribute("sync-position", "a0");
            region.setAttribute("ancestral-start", "a0");
            region.setAttribute("ancestral-length", "a0@a0");
            region.setAttribute("whole-file", wholeFile ? 1 : 0);
            // The signal exactly as written: no fades, no envelope.
            for (const auto* flag :
                 { "fade-in-active", "fade-out-active", "default-fade-in", "default-fade-out", "envelope-active" })
                region.setAttribute(flag, 0);
            region.setAttribute("scale-amplitude", 1);
            region.setAttribute("channels", 2);
            for (int channel = 0; channel < 2; ++channel)
            {
                region.setAttribute("source-" + juce::String(channel), sourceIds[channel]);
                region.setAttribute("master-source-" + juce::String(channel), sourceIds[channel]);
            }
        };
        describeRegion(*regions->createNewChildElement("Region"), true);
        describeRegion(*playlist->createNewChildElement("Region"), false);

        auto* range = locations->createNewChildElement("Location");
        range->setAttribute("id", nextId++);
        range->setAttribute("name", "session");
        range->setAttribute("start", "a0");
        range->setAttribute("end", length);
        range->setAttribute("flags", "IsSessionRange");

        session->setAttribute("id-counter", nextId);
        return session->writeTo(sessionFile);
    }

    /** ardour7-export 7.3 sometimes aborts at 0 % ("double free or corruption"), even without
        plug-ins; what a failed try leaves behind is never compared. */
    bool exportSession(const juce::File& folder, const juce::File& output)
    {
        Outcome outcome;
        for (int attempt = 1; attempt <= 5; ++attempt)
        {
            output.deleteFile();
            outcome = run({ ardourExport.getFullPathName(), "-s", juce::String(sampleRate), "-b", "float", "-o",
                            output.getFullPathName(), folder.getFullPathName(), folder.getFileName() });
            if (outcome.exitCode == 0 && output.existsAsFile() && !isCorrupt(readWav(output)))
            {
                if (attempt > 1)
                    checks.note("ardour7-export needed " + juce::String(attempt) + " tries");
                return true;
            }
        }
        output.deleteFile();
        checks.check(false, "ardour7-export writes the session", outcome.lastLines());
        return false;
    }

    /** The same fault sometimes leaves heap garbage in a file instead: a sample far beyond anything
        the plug-in can put out (it keeps below 16 on any input) at the start of some of the
        export's chunks, or, in one channel, a small error (1e-4) on the first sample of most of
        its 2048-frame chunks, a kink that no audio has at one phase of a chunk alone. */
    static bool isCorrupt(const juce::AudioBuffer<float>& exported)
    {
        constexpr int exportChunk = 2048;
        for (int channel = 0; channel < exported.getNumChannels(); ++channel)
        {
            for (int i = 0; i < exported.getNumSamples(); ++i)
                if (const auto sample = exported.getSample(channel, i);
                    !std::isfinite(sample) || std::abs(sample) > 1000.0f)
                    return true;

            // How far a sample leaves the line through its neighbours.
            const auto kink = [&](int i)
            {
                return std::abs(exported.getSample(channel, i) -
                                0.5f * (exported.getSample(channel, i - 1) + exported.getSample(channel, i + 1)));
            };
            int chunks = 0, kinked = 0;
            for (int start = exportChunk; start + 4 < exported.getNumSamples(); start += exportChunk)
            {
                ++chunks;
                const auto around = std::max({ kink(start - 3), kink(start - 2), kink(start + 2), kink(start + 3) });
                if (kink(start) > 4.0f * around + 1.0e-6f)
                    ++kinked;
            }
            if (kinked > chunks / 4)
                return true;
        }
        return false;
    }

    /** Renders the signal at these settings; the values are those the renderer's processor
        holds, read from its saved state (raw values, as Ardour's controls show them). */
    std::optional<std::map<juce::String, double>> render(const juce::StringArray& settings, const juce::File& output)
    {
        const auto state = output.withFileExtension("state");
        juce::StringArray command{ tarnwickRender.getFullPathName(), "-q" };
        command.addArray(settings);
        command.addArray({ signal.getFullPathName(), "-o", output.getFullPathName(), "--bits", "32", "--save-state",
                           state.getFullPathName() });
        state.deleteFile();
        output.deleteFile();
        const auto outcome = run(command);
        checks.check(outcome.exitCode == 0, "tarnwick-render renders the same settings",
                     outcome.exitCode == 0 ? settings.joinIntoString(" ") : outcome.lastLines());
        if (outcome.exitCode != 0)
            return std::nullopt;

        juce::MemoryBlock block;
        state.loadFileAsData(block);
        return valuesInState(block);
    }

    /** Raw values by parameter ID in a saved state, the meter left out. */
    static std::map<juce::String, double> valuesInState(const juce::MemoryBlock& block)
    {
        std::map<juce::String, double> values;
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize()))
            for (const auto* parameter : xml->getChildWithTagNameIterator("PARAM"))
                if (parameter->getStringAttribute("id") != "Gain Reduction")
                    values[parameter->getStringAttribute("id")] = parameter->getDoubleAttribute("value");
        return values;
    }

    /** Each expected value that is missing or off by more than the tolerance, as "name found for expected". */
    static juce::StringArray mismatches(const std::map<juce::String, double>& found,
                                        const std::map<juce::String, double>& expected, double tolerance)
    {
        juce::StringArray wrong;
        for (const auto& [name, value] : expected)
            if (const auto it = found.find(name); it == found.end() || std::abs(it->second - value) > tolerance)
                wrong.add(name + " " + (it == found.end() ? juce::String("missing") : juce::String(it->second, 4)) +
                          " for " + juce::String(value, 4));
        return wrong;
    }

    /** Largest difference over [start, end) in dBFS, sample for sample with no offset; infinite
        where the two differ in channels or either is shorter. */
    static double differenceDb(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int end)
    {
        const auto largest = (double) largestDifference(a, b, start, end);
        return largest > 0.0 ? 20.0 * std::log10(largest) : -400.0;
    }

    void checkNull(const juce::File& exported, const juce::File& expected, const juce::String& what)
    {
        const auto fromArdour = readWav(exported);
        const auto fromRenderer = readWav(expected);
        const auto sameShape = fromArdour.getNumChannels() == 2 && fromRenderer.getNumChannels() == 2 &&
                               fromArdour.getNumSamples() == fromRenderer.getNumSamples() &&
                               fromArdour.getNumSamples() == (int) signalLength;
        checks.check(sameShape, what + ": the export has the signal's length and channels",
                     juce::String(fromArdour.getNumSamples()) + " and " + juce::String(fromRenderer.getNumSamples()) +
                         " samples");
        if (!sameShape)
            return;
        const auto depth = differenceDb(fromArdour, fromRenderer, 0, fromArdour.getNumSamples());
        checks.check(depth <= nullDepthLimit, what + ": the export nulls against tarnwick-render from the first sample",
                     juce::String(depth, 1) + " dBFS");
    }

    /** The session script's own lines, as opposed to what Ardour prints. */
    static bool isReport(const juce::String& line)
    {
        const auto tag = line.upToFirstOccurrenceOf(" ", false, false);
        return tag.isNotEmpty() && tag.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    }

    static std::map<juce::String, double> valuesIn(const Outcome& outcome, const juce::String& after)
    {
        std::map<juce::String, double> values;
        const auto lines = juce::StringArray::fromLines(outcome.output);
        auto started = false;
        for (const auto& line : lines)
        {
            if (line == after)
                started = true;
            else if (started && isReport(line) && !line.startsWith("VALUE "))
                break;
            else if (started && line.startsWith("VALUE "))
            {
                const auto rest = line.fromFirstOccurrenceOf(" ", false, false);
                values[rest.fromFirstOccurrenceOf(" ", false, false)] =
                    rest.upToFirstOccurrenceOf(" ", false, false).getDoubleValue();
            }
        }
        return values;
    }

    void checkShownValues(const Outcome& outcome, const juce::String& after,
                          const std::map<juce::String, double>& expected, const juce::String& when)
    {
        const auto shown = valuesIn(outcome, after);
        // Ardour prints what it shows to nine digits, of a float.
        const auto wrong = mismatches(shown, expected, 1.0e-4);
        checks.check(wrong.isEmpty(), "Ardour's controls show the plug-in's values " + when,
                     wrong.isEmpty() ? juce::String(shown.size()) + " controls" : wrong.joinIntoString(", "));
    }

    void runCase(const Case& each)
    {
        checks.section(each.name);
        const auto folder = work.getChildFile(each.name.replace(" ", "-").toLowerCase());

        const auto created = runScript(folder, sessionJob(folder, "create") + " }");
        const auto made = created.says("CREATED") && placeSignal(folder);
        checks.check(made, "a 48 kHz session with a stereo track holding the signal",
                     created.says("CREATED") ? juce::String() : created.lastLines());
        if (!made)
            return;

        auto job = sessionJob(folder, "insert") + ", format = " + luaString(each.format) + ", plugin = \"Tarnwick\"";
        if (each.preset.isNotEmpty())
            job << ", preset = " << luaString(each.preset);
        if (!each.settings.empty())
        {
            job << ", settings = {";
            for (const auto& [name, value] : each.settings)
                job << " [" << luaString(name) << "] = " << luaNumber(value) << ",";
            job << " }";
        }
        if (!each.automation.empty())
        {
            job << ", automation = { name = " << luaString(each.automatedControl) << ", points = {";
            for (const auto& [sample, value] : each.automation)
                job << " { " << juce::String(sample) << ", " << luaNumber(value) << " },";
            job << " } }";
        }
        const auto inserted = runScript(folder, job + " }");
        checks.check(inserted.says("SAVED"), "Tarnwick is inserted, set and the session saved",
                     inserted.says("SAVED") ? juce::String() : inserted.lastLines());
        if (!inserted.says("SAVED"))
            return;

        const auto latency = inserted.linesStartingWith("LATENCY");
        checks.check(latency.size() == 1 && latency[0].getIntValue() == expectedLatency,
                     "Ardour sees the plug-in's latency", latency.joinIntoString(" "));

        const auto freshValues = valuesIn(inserted, "INSERTED");
        checks.check(freshValues.count("Gain Reduction") == 0, "Ardour offers no control for the read-only meter");
        if (each.format == "LV2")
        {
            // An output port: Ardour lists it among what the plug-in reports, in dB.
            const auto outputs = inserted.linesStartingWith("OUTPUT");
            checks.check(outputs.joinIntoString(" | ").contains("Gain Reduction"),
                         "the meter is an output of the plug-in", outputs.joinIntoString(" | "));
        }
        const auto complaints = inserted.output.indexOf("patch:Set for unknown property") >= 0;
        checks.check(!complaints, "Ardour takes every notification of the plug-in's without a warning");
        if (defaultValues.empty())
            if (const auto values = render({}, work.getChildFile("defaults.wav")))
                defaultValues = *values;
        checkShownValues(inserted, "INSERTED", shownValues(each.format, defaultValues), "on a fresh insert");

        const auto exported = folder.getSiblingFile(folder.getFileName() + "-export.wav");
        if (!each.automation.empty())
        {
            if (exportSession(folder, exported))
                checkAutomation(exported, each);
            return;
        }

        juce::StringArray renderSettings;
        for (const auto& [name, value] : each.settings)
            renderSettings.addArray(rendererSetting(each.format, name, value));
        if (each.preset.isNotEmpty())
            renderSettings.addArray({ "--preset", each.preset });
        const auto expected = folder.getSiblingFile(folder.getFileName() + "-expected.wav");
        const auto expectedValues = render(renderSettings, expected);
        if (!expectedValues)
            return;
        const auto expectedShown = shownValues(each.format, *expectedValues);
        checkShownValues(inserted, "SET", expectedShown,
                         each.preset.isEmpty() ? "after they were set" : "after the preset");

        if (!exportSession(folder, exported))
            return;
        checkNull(exported, expected, "saved session");

        // Load it again as a user reopening the project does, save it, and export once more.
        const auto inspected = runScript(folder, sessionJob(folder, "inspect") + " }");
        checks.check(inspected.says("SAVED"), "the saved session loads and saves again",
                     inspected.says("SAVED") ? juce::String() : inspected.lastLines());
        checkShownValues(inspected, "LOADED", expectedShown, "after the session is reloaded");
        const auto reexported = folder.getSiblingFile(folder.getFileName() + "-reloaded.wav");
        if (exportSession(folder, reexported))
            checkNull(reexported, expected, "reloaded session");
    }

    void checkAutomation(const juce::File& exported, const Case& each)
    {
        const auto [changeAt, before] = each.automation.front();
        const auto after = each.automation.back().second;
        const auto beforeFile = exported.getSiblingFile(exported.getFileNameWithoutExtension() + "-before.wav");
        const auto afterFile = exported.getSiblingFile(exported.getFileNameWithoutExtension() + "-after.wav");
        if (!render(rendererSetting(each.format, each.automatedControl, before), beforeFile) ||
            !render(rendererSetting(each.format, each.automatedControl, after), afterFile))
            return;

        const auto fromArdour = readWav(exported);
        const auto atBefore = readWav(beforeFile);
        const auto atAfter = readWav(afterFile);
        for (const auto* buffer : { &fromArdour, &atBefore, &atAfter })
            if (buffer->getNumChannels() != 2 || buffer->getNumSamples() != (int) signalLength)
            {
                checks.check(false, "the automated export and both renders have the signal's length and channels");
                return;
            }
        const auto change = (int) changeAt;
        // JUCE's VST3 wrapper applies a block's last parameter value from the block's start, up to
        // one cycle early. Ardour hands an LV2 control port the value at each cycle's start, so a
        // point acts from the first cycle after it, up to one cycle late, never early.
        const auto isVst3 = each.format == "VST3";
        const auto unchangedUntil = isVst3 ? change - ardourBlockSize : change;
        const auto changedFrom = isVst3 ? change : change + ardourBlockSize;
        const auto untilChange = differenceDb(fromArdour, atBefore, 0, unchangedUntil);
        checks.check(untilChange <= nullDepthLimit,
                     juce::String(isVst3 ? "until a cycle before the first point" : "until the first point") +
                         " the export nulls against the first value",
                     juce::String(untilChange, 1) + " dBFS");
        // The control glides for 50 ms from the moment it moves; the output must leave the first value's at once.
        const auto soonAfter = differenceDb(fromArdour, atBefore, changedFrom, changedFrom + sampleRate / 100);
        checks.check(soonAfter > -80.0,
                     juce::String("within 10 ms of ") + (isVst3 ? "the point" : "the next cycle's start") +
                         " the output departs from the first value's",
                     juce::String(soonAfter, 1) + " dBFS");
        // The feedback envelope forgets the first value within a few seconds.
        const auto tail =
            differenceDb(fromArdour, atAfter, fromArdour.getNumSamples() - sampleRate, fromArdour.getNumSamples());
        const auto tailBefore =
            differenceDb(fromArdour, atBefore, fromArdour.getNumSamples() - sampleRate, fromArdour.getNumSamples());
        checks.check(tail < -60.0 && tailBefore > -40.0, "in the last second the output is the second value's",
                     juce::String(tail, 1) + " dBFS from it, " + juce::String(tailBefore, 1) + " dBFS from the first");
    }

    HostChecks checks;
    juce::File vst3Bundle, lv2Bundle, tarnwickRender, sessionScript;
    juce::File work, signal;
    std::map<juce::String, double> defaultValues;
    juce::int64 signalLength = 0;
};
} // namespace

int main(int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray arguments(argv + 1, argc - 1);
    if (arguments.size() != 0 && arguments.size() != 4)
    {
        std::cerr << "usage: tarnwick-ardour-test [VST3-BUNDLE LV2-BUNDLE TARNWICK-RENDER SESSION-SCRIPT]" << std::endl;
        return 2;
    }
    const auto argument = [&](int index, const char* fallback)
    { return juce::File(arguments.isEmpty() ? juce::String(fallback) : arguments[index]); };
    ArdourTest test(argument(0, TARNWICK_VST3_BUNDLE), argument(1, TARNWICK_LV2_BUNDLE), argument(2, TARNWICK_RENDERER),
                    argument(3, TARNWICK_ARDOUR_SCRIPT));
    return test.runAll();
}
