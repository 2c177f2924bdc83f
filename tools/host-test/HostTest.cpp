// Loads the built VST3 and LV2 bundles through JUCE's plug-in hosting, as a DAW does, and checks
// what a host sees of them; then renders one signal through each and through tarnwick-render
// and compares the two.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "SettledStart.h"
#include "HostAudio.h"
#include "HostChecks.h"
#include "lv2/TarnwickLv2Ports.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

const juce::StringArray parameterNames{ "Gain Reduction", "Power",  "Limit",   "Link",  "Gain",
                                        "Ratio",          "Attack", "Release", "Output" };
const juce::StringArray programNames{ "Default", "GainRider", "Tighten", "UpFront", "Smash", "AddPresence", "Subtle" };

struct Format
{
    juce::String name;
    juce::AudioPluginFormat* format;
    /** The bundle path for VST3, the plug-in URI for LV2. */
    juce::String identifier;
    /** The library the host must have loaded. */
    juce::File library;
    /** LV2 has no text functions, no program order and fixed ports: a plug-in each for stereo
        and mono. */
    bool hasTextFunctions;
    bool offersDoublePrecision;
    bool keepsOrder;
    bool offersStereo;
    bool offersMono;
    /** The LV2's meter is an output port, which JUCE's LV2 hosting does not list. */
    bool offersMeter;
    /** VST3 hosts list the wrapper's "Program" parameter among the controls. */
    bool listsProgramParameter;
    /** The LV2's controls are ports in the units the knobs print, spread linearly over the
        host's 0..1, not the parameters' raw values. */
    bool controlsInUnits;
};

std::unique_ptr<juce::AudioPluginInstance> load(Format& format, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.format->findAllTypesForFile(found, format.identifier);
    if (found.isEmpty())
    {
        error = "no plug-in found in " + format.identifier;
        return nullptr;
    }
    return format.format->createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(64) == name)
            return parameter;
    return nullptr;
}

/** One silent block and a moment for the message thread: when a host sees the latency, the
    program's parameter values and a restored state. */
void settle(juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> block(2, blockSize);
    block.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(block, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

int programIndex(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName(i) == name)
            return i;
    return -1;
}

/** A parameter's value in the plug-in's own state block, which a VST3 host wraps in its own
    XML; NaN when the state is not in that form (LV2 saves Turtle). */
float valueInPluginState(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    const auto host = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    const auto* component = host != nullptr ? host->getChildByName("IComponent") : nullptr;
    if (component == nullptr)
        return std::numeric_limits<float>::quiet_NaN();
    juce::MemoryBlock block;
    block.fromBase64Encoding(component->getAllSubText());
    const auto tree = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
    if (tree != nullptr)
        for (auto* parameter : tree->getChildWithTagNameIterator("PARAM"))
            if (parameter->getStringAttribute("id") == name)
                return (float) parameter->getDoubleAttribute("value");
    return std::numeric_limits<float>::quiet_NaN();
}

/** The value the plug-in holds: from its own state where a VST3 host wraps one, since JUCE's
    VST3 host does not refresh its parameter view from the plug-in's output parameter changes;
    from the host's view otherwise. */
float pluginValue(juce::AudioPluginInstance& plugin, juce::AudioProcessorParameter& parameter, const juce::String& name)
{
    const auto inState = valueInPluginState(plugin, name);
    return std::isnan(inState) ? parameter.getValue() : inState;
}

/** The host's 0..1 value that stands for a parameter's raw value: the same for the VST3; for
    an LV2 port, the port's value read as text by the host's own parameter. */
float hostValue(const Format& format, juce::AudioProcessorParameter& parameter, const juce::String& name, float raw)
{
    using namespace QMA::TarnwickLv2;
    if (format.controlsInUnits)
        for (std::uint32_t port = 0; port < numControlInputs; ++port)
            if (name.equalsIgnoreCase(controlPorts[port].symbol))
                return parameter.getValueForText(juce::String(portFromRaw(port, raw), 9));
    return raw;
}

juce::String sortedNames(juce::StringArray names)
{
    names.sort(false);
    return names.joinIntoString(", ");
}

bool isLoadedFrom(const juce::File& library)
{
    // A host finds LV2 plug-ins by URI across every search folder, so make sure it was this build.
    return juce::File("/proc/self/maps").loadFileAsString().contains(library.getFullPathName());
}

juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(input);
    layout.outputBuses.add(output);
    return layout;
}

/** A stereo signal that crosses the compressor's threshold: a tone rising from -40 dBFS to
    0 dBFS with a pulse every 250 ms, the channels at different pitches. */
juce::AudioBuffer<float> makeSignal()
{
    const auto length = (int) (2.0 * sampleRate);
    juce::AudioBuffer<float> signal(2, length);
    for (int i = 0; i < length; ++i)
    {
        const auto t = i / sampleRate;
        const auto level = std::pow(10.0, (-40.0 + 20.0 * t) / 20.0);
        const auto pulse = std::fmod(t, 0.25) < 0.02 ? 0.5 : 0.0;
        for (int channel = 0; channel < 2; ++channel)
            signal.setSample(
                channel, i,
                (float) (level * std::sin(juce::MathConstants<double>::twoPi * (220.0 + 110.0 * channel) * t) +
                         pulse * std::sin(juce::MathConstants<double>::twoPi * 3000.0 * t)));
    }
    return signal;
}

template <typename Sample>
juce::AudioBuffer<float> processInHost(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> output(input.getNumChannels(), input.getNumSamples());
    juce::AudioBuffer<Sample> block(input.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    // A host that has been running: silence while the controls reach their settings, for as
    // long as tarnwick-render plays it before a file.
    for (auto remaining = Render::settlingSamples(sampleRate); remaining > 0;)
    {
        const auto length = (int) std::min<long long>(blockSize, remaining);
        remaining -= length;
        block.setSize(input.getNumChannels(), length, false, false, true);
        block.clear();
        plugin.processBlock(block, midi);
    }
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto length = std::min(blockSize, input.getNumSamples() - start);
        block.setSize(input.getNumChannels(), length, false, false, true);
        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            for (int i = 0; i < length; ++i)
                block.setSample(channel, i, (Sample) input.getSample(channel, start + i));
        plugin.processBlock(block, midi);
        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            for (int i = 0; i < length; ++i)
                output.setSample(channel, start + i, (float) block.getSample(channel, i));
    }
    return output;
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

/** One setting for the null test: a program, raw values, the precision. */
struct AudioCase
{
    juce::String description;
    juce::String program;
    std::vector<std::pair<juce::String, float>> rawValues;
    bool doublePrecision = false;
};

juce::AudioBuffer<float> renderWithTool(const juce::File& renderer, const juce::File& folder, const AudioCase& c)
{
    juce::StringArray arguments{ renderer.getFullPathName(), "--raw", "--block", juce::String(blockSize), "--quiet" };
    if (c.program.isNotEmpty())
        arguments.addArray({ "--preset", c.program });
    for (const auto& [name, value] : c.rawValues)
        arguments.addArray({ "--set-raw", name + "=" + juce::String(value, 9) });
    if (c.doublePrecision)
        arguments.add("--double");
    arguments.addArray(
        { folder.getChildFile("in.wav").getFullPathName(), "-o", folder.getChildFile("tool.wav").getFullPathName() });

    juce::ChildProcess process;
    if (!process.start(arguments) || !process.waitForProcessToFinish(120000) || process.getExitCode() != 0)
    {
        std::cout << "  tarnwick-render failed: " << process.readAllProcessOutput() << std::endl;
        return {};
    }
    return readWav(folder.getChildFile("tool.wav"));
}

void checkParameters(HostChecks& checks, Format& format, juce::AudioPluginInstance& plugin)
{
    juce::StringArray names;
    for (auto* parameter : plugin.getParameters())
        names.add(parameter->getName(64));
    auto expected = parameterNames;
    if (!format.offersMeter)
        expected.removeString("Gain Reduction");
    juce::StringArray ours, added;
    for (const auto& name : names)
        (parameterNames.contains(name) ? ours : added).add(name);
    const auto what = juce::String(format.offersMeter ? "the nine parameters" : "the eight controls, no meter");
    if (format.keepsOrder)
        checks.check(ours == expected && names.indexOf(expected[0]) == 0, what + ", first in host order",
                     names.joinIntoString(", "));
    else
        checks.check(sortedNames(ours) == sortedNames(expected), what, "in the order " + names.joinIntoString(", "));
    if (!added.isEmpty())
        checks.note("the wrapper adds: " + added.joinIntoString(", "));

    struct Text
    {
        const char* name;
        float value;
        const char* text;
        bool needsTextFunctions;
    };
    const Text texts[] = {
        { "Power", 0.0f, "Off", false },       { "Link", 1.0f, "On", false },         { "Gain", 0.5f, "0.00 dB", true },
        { "Gain", 0.75f, "10.00 dB", true },   { "Ratio", 1.0f, "1:oo", true },       { "Ratio", 0.5f, "1:7.0", true },
        { "Attack", 0.0f, "0.20 mSec", true }, { "Release", 1.0f, "2.00 Sec", true }, { "Output", 0.0f, "-oo", true },
        { "Output", 0.5f, "-7.36 dB", true },
    };
    for (const auto& text : texts)
    {
        if (text.needsTextFunctions && !format.hasTextFunctions)
            continue;
        auto* parameter = findParameter(plugin, text.name);
        const auto shown = parameter != nullptr ? parameter->getText(text.value, 64) : juce::String("(missing)");
        checks.check(shown == text.text,
                     juce::String(text.name) + " at " + juce::String(text.value) + " shows \"" + text.text + "\"",
                     shown);
    }
    if (!format.hasTextFunctions)
        checks.note("LV2 carries no text functions: the knobs show numbers here, the switches their labels");

    if (auto* gain = findParameter(plugin, "Gain"); gain != nullptr && format.hasTextFunctions)
        checks.check(std::abs(gain->getValueForText("6") - gain->getValueForText("6.00 dB")) < 1.0e-6f &&
                         gain->getText(gain->getValueForText("6"), 64) == "6.00 dB",
                     "Gain parses \"6\" as 6.00 dB");
}

void checkPrograms(HostChecks& checks, const Format& format, juce::AudioPluginInstance& plugin)
{
    juce::StringArray names;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        names.add(plugin.getProgramName(i));
    if (format.keepsOrder)
        checks.check(names == programNames, "the seven program names in order", names.joinIntoString(", "));
    else
        checks.check(sortedNames(names) == sortedNames(programNames), "the seven program names",
                     "in the order " + names.joinIntoString(", "));

    auto* ratio = findParameter(plugin, "Ratio");
    auto* output = findParameter(plugin, "Output");
    if (ratio == nullptr || output == nullptr || programIndex(plugin, "Smash") < 0 ||
        programIndex(plugin, "Default") < 0)
        return checks.check(false, "program recall", "Ratio, Output, Smash or Default missing");

    // As in a session: audio runs, then the user picks a program.
    const auto recalled = [&plugin](juce::AudioProcessorParameter& parameter, const juce::String& name)
    { return pluginValue(plugin, parameter, name); };
    const auto smashRatio = hostValue(format, *ratio, "Ratio", 1.0f);
    const auto smashOutput = hostValue(format, *output, "Output", 0.285221f);
    settle(plugin);
    plugin.setCurrentProgram(programIndex(plugin, "Smash"));
    settle(plugin);
    checks.check(std::abs(recalled(*ratio, "Ratio") - smashRatio) < 1.0e-6f &&
                     std::abs(recalled(*output, "Output") - smashOutput) < 1.0e-5f,
                 "recalling Smash sets its Ratio and Output",
                 "Ratio " + juce::String(recalled(*ratio, "Ratio")) + ", Output " +
                     juce::String(recalled(*output, "Output")));
    // What the host shows, automates and saves with its session must follow the program too.
    checks.check(std::abs(ratio->getValue() - smashRatio) < 1.0e-6f &&
                     std::abs(output->getValue() - smashOutput) < 1.0e-5f,
                 "the host's view follows the program",
                 "Ratio " + juce::String(ratio->getValue()) + ", Output " + juce::String(output->getValue()));
    const auto defaultRatio = hostValue(format, *ratio, "Ratio", 0.0f);
    const auto defaultOutput = hostValue(format, *output, "Output", 0.611f);
    plugin.setCurrentProgram(programIndex(plugin, "Default"));
    const auto backToDefault = [&]
    {
        return std::abs(recalled(*ratio, "Ratio") - defaultRatio) < 1.0e-6f &&
               std::abs(recalled(*output, "Output") - defaultOutput) < 1.0e-5f &&
               std::abs(ratio->getValue() - defaultRatio) < 1.0e-6f &&
               std::abs(output->getValue() - defaultOutput) < 1.0e-5f;
    };
    // The host hears of the recall through its message thread, which a loaded machine runs late:
    // a few more moments before the verdict, not a wider tolerance.
    settle(plugin);
    for (int moment = 0; moment < 40 && !backToDefault(); ++moment)
        settle(plugin);
    checks.check(backToDefault(), "recalling Default brings them back, in the host's view too",
                 "plug-in Ratio " + juce::String(recalled(*ratio, "Ratio")) + ", Output " +
                     juce::String(recalled(*output, "Output")) + "; host Ratio " + juce::String(ratio->getValue()) +
                     ", Output " + juce::String(output->getValue()));
}

/** A VST3 host lists the wrapper's "Program" parameter among the controls and moves it as it
    moves any other: its view of every control must follow the program, and survive a restore. */
void checkProgramParameter(HostChecks& checks, juce::AudioPluginInstance& plugin)
{
    auto* program = findParameter(plugin, "Program");
    const auto smash = programIndex(plugin, "Smash");
    if (program == nullptr || smash < 0)
        return checks.check(false, "the Program parameter", "Program or Smash missing");

    struct Expected
    {
        const char* name;
        float smash, other;
    };
    const Expected controls[] = {
        { "Power", 1.0f, 0.0f }, { "Gain", 1.0f, 0.2f }, { "Ratio", 1.0f, 0.4f }, { "Output", 0.285221f, 0.5f }
    };
    const auto setOthers = [&]
    {
        for (const auto& control : controls)
            if (auto* parameter = findParameter(plugin, control.name))
                parameter->setValueNotifyingHost(control.other);
        settle(plugin);
    };
    const auto hostViewIsSmash = [&](const juce::String& what)
    {
        juce::String seen;
        auto passed = true;
        for (const auto& control : controls)
        {
            auto* parameter = findParameter(plugin, control.name);
            const auto value = parameter != nullptr ? parameter->getValue() : -1.0f;
            passed = passed && std::abs(value - control.smash) < 1.0e-5f &&
                     std::abs(pluginValue(plugin, *parameter, control.name) - control.smash) < 1.0e-5f;
            seen << control.name << " " << value << " ";
        }
        checks.check(passed, what, seen.trim());
    };

    setOthers();
    // As a host's parameter list or automation lane does it: the parameter, not setCurrentProgram.
    program->setValueNotifyingHost((float) smash / (float) (plugin.getNumPrograms() - 1));
    for (int turn = 0; turn < 4; ++turn)
        settle(plugin);
    hostViewIsSmash("moving the Program parameter to Smash moves the host's view of the controls");

    juce::MemoryBlock saved;
    plugin.getStateInformation(saved);
    setOthers();
    plugin.setStateInformation(saved.getData(), (int) saved.getSize());
    for (int turn = 0; turn < 4; ++turn)
        settle(plugin);
    hostViewIsSmash("a state saved after it restores the same view");
}

void checkLayouts(HostChecks& checks, const Format& format, juce::AudioPluginInstance& plugin)
{
    using Set = juce::AudioChannelSet;
    struct Layout
    {
        const char* description;
        Set input, output;
        bool supported;
    };
    const Layout layouts[] = {
        { "mono to mono", Set::mono(), Set::mono(), format.offersMono },
        { "stereo to stereo", Set::stereo(), Set::stereo(), format.offersStereo },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& layout : layouts)
    {
        const auto accepted = plugin.setBusesLayout(layoutOf(layout.input, layout.output));
        checks.check(accepted == layout.supported,
                     juce::String(layout.description) + (layout.supported ? " accepted" : " refused"));
    }

    // VST3 switches a bus off apart from its arrangement, and JUCE's wrapper lets it go
    // without asking the processor; the engine then processes no channel.
    if (plugin.setBusesLayout(layoutOf(Set::disabled(), Set::stereo())))
        checks.note("the host may switch the input bus off");
    const auto main = format.offersStereo ? Set::stereo() : Set::mono();
    plugin.setBusesLayout(layoutOf(main, main));
}

void checkState(HostChecks& checks, juce::AudioPluginInstance& plugin)
{
    auto* gain = findParameter(plugin, "Gain");
    if (gain == nullptr)
        return checks.check(false, "state round trip", "Gain missing");

    gain->setValueNotifyingHost(0.3f);
    settle(plugin);

    juce::MemoryBlock saved, restored;
    plugin.getStateInformation(saved);
    gain->setValueNotifyingHost(0.9f);
    settle(plugin);
    plugin.setStateInformation(saved.getData(), (int) saved.getSize());
    settle(plugin);
    plugin.getStateInformation(restored);
    checks.check(std::abs(gain->getValue() - 0.3f) < 1.0e-6f, "restoring the state brings Gain back",
                 juce::String(gain->getValue()));
    checks.check(saved == restored, "the state round trip is byte-identical",
                 juce::String((int) saved.getSize()) + " bytes");
}

void checkAudio(HostChecks& checks, Format& format, const juce::File& renderer, const juce::File& folder,
                const juce::AudioBuffer<float>& signal)
{
    std::vector<AudioCase> cases{
        { "default settings", {}, {}, false },
        { "program Smash", "Smash", {}, false },
        { "Gain, Ratio, Attack, Release, Output, Link Off",
          {},
          { { "Gain", 0.7f },
            { "Ratio", 0.3f },
            { "Attack", 0.2f },
            { "Release", 0.25f },
            { "Output", 0.55f },
            { "Link", 0.0f } },
          false },
    };
    if (format.offersDoublePrecision)
        cases.push_back({ "program Tighten in double precision", "Tighten", {}, true });

    for (const auto& c : cases)
    {
        juce::String error;
        auto plugin = load(format, error);
        if (plugin == nullptr)
            return checks.check(false, "null test: " + c.description, error);

        plugin->setBusesLayout(layoutOf(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
        plugin->setProcessingPrecision(c.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                         : juce::AudioProcessor::singlePrecision);
        plugin->setRateAndBufferSizeDetails(sampleRate, blockSize);
        plugin->prepareToPlay(sampleRate, blockSize);

        // Everything is set before the first block, which host and tool alike process with
        // the new settings, and both play silence until the controls have settled. A prepared
        // plug-in ignores its first program change (hosts replay a stale one while restoring),
        // so the host sends it twice, as the tool does.
        if (c.program.isNotEmpty())
        {
            plugin->setCurrentProgram(programIndex(*plugin, c.program));
            plugin->setCurrentProgram(programIndex(*plugin, c.program));
        }
        for (const auto& [name, value] : c.rawValues)
            if (auto* parameter = findParameter(*plugin, name))
                parameter->setValueNotifyingHost(hostValue(format, *parameter, name, value));

        const auto hosted =
            c.doublePrecision ? processInHost<double>(*plugin, signal) : processInHost<float>(*plugin, signal);
        if (c.program == "Smash" && format.offersMeter)
        {
            auto* meter = findParameter(*plugin, "Gain Reduction");
            const auto value = meter != nullptr ? pluginValue(*plugin, *meter, "Gain Reduction") : 0.0f;
            checks.check(value > 0.5f, "the Gain Reduction parameter carries Smash's gain reduction",
                         juce::String(value));
            if (meter != nullptr && std::abs(meter->getValue() - value) > 1.0e-6f)
                checks.note("the host's view of Gain Reduction still reads " + juce::String(meter->getValue()));
        }
        plugin->releaseResources();
        const auto rendered = renderWithTool(renderer, folder, c);
        const auto difference = largestDifference(hosted, rendered);
        const auto level = hosted.getMagnitude(0, hosted.getNumSamples());
        checks.check(difference <= 1.0e-6f && level > 0.01f,
                     "null test against tarnwick-render --raw: " + c.description,
                     "largest difference " + juce::String(difference, 9) + ", output peak " +
                         juce::String(juce::Decibels::gainToDecibels(level), 1) + " dBFS");
    }
}

void checkEditor(HostChecks& checks, juce::AudioPluginInstance& plugin)
{
    if (std::getenv("DISPLAY") == nullptr)
        return checks.note("no display: editor not checked (run under xvfb-run)");
    checks.check(plugin.hasEditor(), "has an editor");
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    checks.check(editor != nullptr && editor->getWidth() > 0 && editor->getHeight() > 0, "the editor opens",
                 editor != nullptr ? juce::String(editor->getWidth()) + " x " + juce::String(editor->getHeight())
                                   : juce::String("none"));
    if (editor != nullptr)
        plugin.editorBeingDeleted(editor.get());
}

int ignoreXErrors(Display*, XErrorEvent*)
{
    // Xvfb refuses a few requests that hosted editors make; a real host carries on too.
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File vst3Bundle(TARNWICK_VST3_BUNDLE), lv2Bundle(TARNWICK_LV2_BUNDLE), renderer(TARNWICK_RENDERER);
    if (argc == 4)
    {
        vst3Bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
        lv2Bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
        renderer = juce::File::getCurrentWorkingDirectory().getChildFile(argv[3]);
    }
    else if (argc != 1)
    {
        std::cerr << "usage: tarnwick-host-test [VST3-BUNDLE LV2-BUNDLE TARNWICK-RENDER]" << std::endl;
        return 2;
    }
    for (const auto& file : { vst3Bundle, lv2Bundle, renderer })
        if (!file.exists())
        {
            std::cerr << "tarnwick-host-test: " << file.getFullPathName() << " does not exist; build it first"
                      << std::endl;
            return 2;
        }

    if (std::getenv("DISPLAY") != nullptr)
        XSetErrorHandler(ignoreXErrors);

    const juce::TemporaryFile scratch;
    const auto folder = scratch.getFile();
    folder.createDirectory();
    const auto signal = makeSignal();
    HostChecks checks;
    if (!writeWav(folder.getChildFile("in.wav"), signal))
        checks.check(false, "writing the test signal into " + folder.getFullPathName());

    // The LV2 format searches the user's folders as soon as it exists, and the first bundle
    // with the plug-in's URI wins: an installed copy must not stand in for this build.
    setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    auto lv2 = std::make_unique<juce::LV2PluginFormat>();
    // An LV2 plug-in must be created by the same format object that found it.
    lv2->searchPathsForPlugins(juce::FileSearchPath(lv2Bundle.getParentDirectory().getFullPathName()), false, false);

    juce::VST3PluginFormat vst3;
    const auto lv2Library = lv2Bundle.getChildFile("Tarnwick.so");
    std::vector<Format> formats;
    formats.push_back({ "VST3", &vst3, vst3Bundle.getFullPathName(),
                        vst3Bundle.getChildFile("Contents/x86_64-linux/Tarnwick.so"), true, true, true, true, true,
                        true, true, false });
    formats.push_back({ "LV2", lv2.get(), QMA::TarnwickLv2::stereoUri, lv2Library, false, false, false, true, false,
                        false, false, true });
    formats.push_back({ "LV2", lv2.get(), QMA::TarnwickLv2::monoUri, lv2Library, false, false, false, false, true,
                        false, false, true });

    for (auto& format : formats)
    {
        checks.section(format.name + ": " + format.identifier);
        juce::String error;
        auto plugin = load(format, error);
        checks.check(plugin != nullptr, "loads", error);
        if (plugin == nullptr)
            continue;
        checks.check(isLoadedFrom(format.library), "the code comes from this build", format.library.getFullPathName());

        checkParameters(checks, format, *plugin);
        const auto main = format.offersStereo ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        plugin->setBusesLayout(layoutOf(main, main));
        plugin->prepareToPlay(sampleRate, blockSize);
        settle(*plugin);
        checks.check(plugin->getLatencySamples() == 32, "latency 32 samples",
                     juce::String(plugin->getLatencySamples()));
        checks.check(plugin->supportsDoublePrecisionProcessing() == format.offersDoublePrecision,
                     juce::String("double precision ") + (format.offersDoublePrecision ? "offered" : "not offered"));
        checkPrograms(checks, format, *plugin);
        if (format.listsProgramParameter)
            checkProgramParameter(checks, *plugin);
        checkState(checks, *plugin);
        plugin->releaseResources();
        checkLayouts(checks, format, *plugin);
        checkEditor(checks, *plugin);
        plugin.reset();

        // The mono plug-in's audio against the renderer's: the lv2apply check (tests/lv2).
        if (format.offersStereo)
            checkAudio(checks, format, renderer, folder, signal);
    }

    folder.deleteRecursively();
    std::cout << "\n"
              << (checks.failures == 0 ? "all host checks passed"
                                       : juce::String(checks.failures) + " host checks failed")
              << std::endl;
    return checks.failures == 0 ? 0 : 1;
}
