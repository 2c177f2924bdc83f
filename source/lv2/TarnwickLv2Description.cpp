// Writes the LV2 bundle's description (manifest.ttl, tarnwick.ttl, presets.ttl) from the
// processor's own parameters, texts and programs, so the bundle never disagrees with the VST3.
//   tarnwick-lv2-description BUNDLE_FOLDER

#include "lv2/TarnwickLv2Ports.h"
#include "product/TarnwickProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>

namespace
{
using namespace QMA;
using namespace QMA::TarnwickLv2;

// The binaries' file names relative to the bundle folder; manifest.ttl and tarnwick.ttl both give
// them as lv2:binary.
constexpr const char* uiBinary = "Tarnwick_ui.so";
constexpr const char* pluginBinary = "Tarnwick.so";

// Prepended to each of the three files, because each Turtle file is parsed on its own and needs
// its own prefix declarations.
const char* const prefixes = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                             "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                             "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                             "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                             "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

/** A float as Turtle reads it back to the same single-precision value, always with a point. */
juce::String number(float value)
{
    // Nine significant digits are enough for any float to read back to the same value: 0.1f prints
    // as 0.100000001. Without a point or exponent, Turtle would read the text as an integer, so
    // 1.0f, which prints as "1", becomes "1.0".
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", (double) value);
    juce::String s(text);
    if (!s.containsAnyOf(".eE"))
        s << ".0";
    return s;
}

juce::String quoted(const juce::String& text)
{
    // Backslashes are doubled before quotes are escaped, so the backslash added before a quote is
    // not doubled again: a"b becomes "a\"b".
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
}

/** The shortest decimal that reads back as the table entry, as the knob prints it. */
juce::String shortest(double value)
{
    // Tries fixed-point text with 0, 1, 2 … decimals and keeps the first that strtod reads back
    // exactly: 2.0 gives "2" at once, and 1.5 fails at 0 decimals ("2") and gives "1.5" at 1. If
    // no width up to 17 reads back, JUCE's own conversion is used.
    for (int decimals = 0; decimals <= 17; ++decimals)
    {
        char text[40];
        std::snprintf(text, sizeof(text), "%.*f", decimals, value);
        if (QMA::DSP::exactlyEqual(std::strtod(text, nullptr), value))
            return text;
    }
    return juce::String(value);
}

// One LV2 plug-in of the bundle. Every description, manifest and preset loop runs over both
// entries of plugins, so each plug-in's text differs only in URI, name and channel count.
struct PluginInfo
{
    const char* uri;
    const char* name;
    int channels;
};

const PluginInfo plugins[] = { { stereoUri, "Tarnwick", 2 }, { monoUri, "Tarnwick Mono", 1 } };

juce::AudioProcessorParameter& parameter(TarnwickProcessor& processor, std::uint32_t port)
{
    // The port number serves directly as the framework parameter index, so control input ports 0
    // to numControlInputs - 1 line up with parameterIds.
    return *processor.valueTreeState.getParameter(processor.parameterIds[(size_t) port]);
}

juce::String comment(std::uint32_t port)
{
    // One text per control input port, in port order; callers pass only ports below
    // numControlInputs.
    static const char* const comments[numControlInputs] = {
        "The Power switch of the panel.",
        "The Limit switch of the panel.",
        "Stereo link: both channels follow one detector. No effect in the mono plug-in.",
        "Gain into the compressor, in dB.",
        "Compression ratio as the knob's position: 0 is 1:2, 1 is 1:oo.",
        "Attack time, in milliseconds.",
        "Release time, in seconds; the circuit lengthens it with the programme.",
        "Output level, in dB; the knob reads -oo at its lowest.",
    };
    return comments[port];
}

juce::String controlPort(TarnwickProcessor& processor, std::uint32_t port)
{
    auto& p = parameter(processor, port);
    const auto& info = controlPorts[port];
    // The default, minimum and maximum are the parameter's raw default, 0 and 1, turned into the
    // port's own unit by portFromRaw. Each optional part below opens with " ;" because the
    // statement before it was left unterminated, and the closing bracket is written once at the
    // end.
    juce::String t;
    t << "    lv2:port [\n"
      << "        a lv2:InputPort, lv2:ControlPort ;\n"
      << "        lv2:index " << (int) port << " ;\n"
      << "        lv2:symbol " << quoted(info.symbol) << " ;\n"
      << "        lv2:name " << quoted(p.getName(64)) << " ;\n"
      << "        rdfs:comment " << quoted(comment(port)) << " ;\n"
      << "        lv2:default " << number(portFromRaw(port, p.getDefaultValue())) << " ;\n"
      << "        lv2:minimum " << number(portFromRaw(port, 0.0f)) << " ;\n"
      << "        lv2:maximum " << number(portFromRaw(port, 1.0f));

    if (info.law == Law::toggle)
    {
        t << " ;\n        lv2:portProperty lv2:toggled ;\n        lv2:scalePoint ";
        // The labels are the parameter's own texts for off and on, so a host's menu reads like the
        // panel.
        t << "[ rdfs:label " << quoted(p.getText(0.0f, 64)) << " ; rdf:value 0.0 ] , ";
        t << "[ rdfs:label " << quoted(p.getText(1.0f, 64)) << " ; rdf:value 1.0 ]";
    }
    else if (info.law == Law::position)
    {
        // At each of the knob's printed marks: the table's entry, and at the end the text's own.
        const int marks = 9;
        t << " ;\n        lv2:scalePoint ";
        for (int k = 0; k < marks; ++k)
        {
            // Nine evenly spaced positions: k = 0 gives 0.0, k = 4 gives 0.5 and k = 8 gives 1.0.
            // The first eight are labelled "1:" plus the ratio table's entry; the last takes the
            // parameter's text at 1.0.
            const auto position = (float) k / (float) (marks - 1);
            const auto label = k == marks - 1 ? p.getText(1.0f, 64) : "1:" + shortest(TarnwickTables::RATIOTABLE[k]);
            t << (k > 0 ? " ,\n            " : "") << "[ rdfs:label " << quoted(label) << " ; rdf:value "
              << number(position) << " ]";
        }
    }
    // Ports whose info has no unit get no units:unit line.
    if (info.unit != nullptr)
        t << " ;\n        units:unit units:" << info.unit;
    t << "\n    ] ;\n";
    return t;
}

juce::String audioPorts(const char* uri, int channels)
{
    // Audio ports are numbered after the control ports: inputs first, then outputs, each by
    // channel. Stereo gets firstAudioPort to firstAudioPort + 3 (in L, in R, out L, out R), and
    // mono gets firstAudioPort and firstAudioPort + 1.
    struct Port
    {
        const char* symbol;
        const char* name;
        const char* designation;
    };
    static const Port stereo[2][2] = { { { "in", "In L", "left" }, { "in_r", "In R", "right" } },
                                       { { "out", "Out L", "left" }, { "out_r", "Out R", "right" } } };
    static const Port mono[2][1] = { { { "in", "In", "center" } }, { { "out", "Out", "center" } } };
    static const char* const groups[2] = { "input", "output" };

    juce::String t;
    for (int direction = 0; direction < 2; ++direction)
        for (int c = 0; c < channels; ++c)
        {
            // The one-column mono table is used only when there is a single channel; any other
            // count reads the stereo table.
            const auto& port = channels == 1 ? mono[direction][c] : stereo[direction][c];
            // The last output port ends with " ." and closes the plug-in's statement, so these
            // ports must come last in the plug-in description. The two group subjects follow as
            // statements of their own.
            const auto last = direction == 1 && c == channels - 1;
            t << "    lv2:port [\n"
              << "        a lv2:AudioPort, " << (direction == 0 ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
              << "        lv2:index " << (int) firstAudioPort + direction * channels + c << " ;\n"
              << "        lv2:symbol " << quoted(port.symbol) << " ;\n"
              << "        lv2:name " << quoted(port.name) << " ;\n"
              << "        rdfs:comment " << quoted(direction == 0 ? "Audio in." : "Audio out, 32 samples late.")
              << " ;\n"
              << "        pg:group <" << uri << "#" << groups[direction] << "> ;\n"
              << "        lv2:designation pg:" << port.designation << "\n"
              << "    ]" << (last ? " .\n\n" : " ;\n");
        }

    for (int direction = 0; direction < 2; ++direction)
        t << "<" << uri << "#" << groups[direction] << ">\n"
          << "    a " << (direction == 0 ? "pg:InputGroup" : "pg:OutputGroup") << ", "
          << (channels == 1 ? "pg:MonoGroup" : "pg:StereoGroup") << " ;\n"
          << "    lv2:symbol " << quoted(groups[direction]) << " ;\n"
          << "    rdfs:label " << quoted(direction == 0 ? "Input" : "Output") << " .\n\n";
    return t;
}

juce::String pluginDescription(TarnwickProcessor& processor, const PluginInfo& plugin)
{
    juce::String t;
    // The plug-in's statement lists the control inputs in port order, then the gain-reduction
    // meter, latency and host bypass at their fixed indices, and finally the audio ports, which
    // close it.
    t << "<" << plugin.uri << ">\n"
      << "    a lv2:Plugin, lv2:CompressorPlugin, doap:Project ;\n"
      << "    doap:name " << quoted(plugin.name) << " ;\n"
      << "    doap:license <https://spdx.org/licenses/GPL-3.0-only> ;\n"
      << "    doap:maintainer [\n"
      << "        foaf:name \"" JucePlugin_Manufacturer "\" ;\n"
      << "        foaf:homepage <https://quellmark-audio.example/> ;\n"
      << "        foaf:mbox <mailto:support@quellmark-audio.example>\n"
      << "    ] ;\n"
      << "    doap:release [ doap:revision " << quoted(JucePlugin_VersionString) << " ] ;\n"
      << "    rdfs:comment "
      << quoted(juce::String("A feedback compressor modelled on its analogue circuit, with harmonic saturation "
                             "in an oversampled section; ")
                + (plugin.channels == 1 ? "mono." : "stereo."))
      << " ;\n"
      << "    doap:shortdesc \"Feedback compressor\" ;\n"
      // The major version is the URI's, and an even minor one is a stable release (0 is for
      // development); the product's own version is the revision above.
      << "    lv2:minorVersion 2 ;\n"
      << "    lv2:microVersion 0 ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable, bufsz:boundedBlockLength, opts:options, urid:map ;\n"
      << "    opts:supportedOption bufsz:maxBlockLength ;\n"
      << "    ui:ui <" << uiUri << "> ;\n";

    // Every control input port, from 0 to numControlInputs - 1.
    for (std::uint32_t port = 0; port < numControlInputs; ++port)
        t << controlPort(processor, port);

    // The latency port's default and maximum are both the oversampling delay, so it is the same at
    // every sample rate.
    t << "    lv2:port [\n"
      << "        a lv2:OutputPort, lv2:ControlPort ;\n"
      << "        lv2:index " << (int) gainReduction << " ;\n"
      << "        lv2:symbol \"gain_reduction\" ;\n"
      << "        lv2:name \"Gain Reduction\" ;\n"
      << "        rdfs:comment \"How far the compressor turns the signal down, in dB; the lamps light at 2.95, 5.90, "
         "8.86 and 17.71 dB.\" ;\n"
      << "        lv2:default 0.0 ;\n"
      << "        lv2:minimum 0.0 ;\n"
      << "        lv2:maximum 40.0 ;\n"
      << "        units:unit units:db\n"
      << "    ] ;\n"
      << "    lv2:port [\n"
      << "        a lv2:OutputPort, lv2:ControlPort ;\n"
      << "        lv2:index " << (int) latency << " ;\n"
      << "        lv2:symbol \"latency\" ;\n"
      << "        lv2:name \"Latency\" ;\n"
      << "        rdfs:comment \"The delay of the oversampling filters, the same at every sample rate.\" ;\n"
      << "        lv2:designation lv2:latency ;\n"
      << "        lv2:portProperty lv2:reportsLatency, lv2:integer, pprops:notOnGUI ;\n"
      << "        lv2:default " << number((float) TarnwickDsp::delaySamples) << " ;\n"
      << "        lv2:minimum 0.0 ;\n"
      << "        lv2:maximum " << number((float) TarnwickDsp::delaySamples) << " ;\n"
      << "        units:unit units:frame\n"
      << "    ] ;\n"
      << "    lv2:port [\n"
      << "        a lv2:InputPort, lv2:ControlPort ;\n"
      << "        lv2:index " << (int) enabled << " ;\n"
      << "        lv2:symbol \"enabled\" ;\n"
      << "        lv2:name \"Enabled\" ;\n"
      << "        rdfs:comment \"The host's bypass: off, the input passes delayed by the latency.\" ;\n"
      << "        lv2:designation lv2:enabled ;\n"
      << "        lv2:portProperty lv2:toggled, pprops:notOnGUI ;\n"
      << "        lv2:default 1.0 ;\n"
      << "        lv2:minimum 0.0 ;\n"
      << "        lv2:maximum 1.0\n"
      << "    ] ;\n"
      << audioPorts(plugin.uri, plugin.channels);
    return t;
}

juce::String presetUri(const PluginInfo& plugin, const juce::String& name)
{
    // The preset name is appended to the URI as written. Both the manifest and presets.ttl build
    // the URI here, so their entries match.
    return juce::String(plugin.uri) + "#preset-" + name;
}

juce::String presets(TarnwickProcessor& processor)
{
    juce::String t(prefixes);
    // Every program of the processor is written once for each plug-in, under that plug-in's URI,
    // so each preset appears twice.
    for (const auto& plugin : plugins)
        for (int n = 0; n < processor.numPresets; ++n)
        {
            const auto& preset = processor.presets[(size_t) n];
            t << "<" << presetUri(plugin, preset.name) << ">\n"
              << "    a pset:Preset ;\n"
              << "    lv2:appliesTo <" << plugin.uri << "> ;\n"
              << "    rdfs:label " << quoted(preset.name);
            // Only ports that both exist and have a stored value are written, so a preset with
            // fewer values than ports leaves the rest out. Raw values become port units through
            // portFromRaw.
            for (std::uint32_t port = 0; port < numControlInputs && (int) port < preset.numValues; ++port)
                t << " ;\n    lv2:port [ lv2:symbol " << quoted(controlPorts[port].symbol) << " ; pset:value "
                  << number(portFromRaw(port, preset.values[port])) << " ]";
            t << " .\n\n";
        }
    return t;
}

juce::String manifest(TarnwickProcessor& processor)
{
    juce::String t(prefixes);
    // The manifest names every plug-in, the window and every preset with its binary or class, and
    // points through rdfs:seeAlso to the file that holds the full description.
    for (const auto& plugin : plugins)
        t << "<" << plugin.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << pluginBinary
          << "> ;\n    rdfs:seeAlso <tarnwick.ttl> .\n\n";

    t << "<" << uiUri << ">\n    a ui:X11UI ;\n    lv2:binary <" << uiBinary << "> ;\n    rdfs:seeAlso <tarnwick.ttl> .\n\n";

    for (const auto& plugin : plugins)
        for (int n = 0; n < processor.numPresets; ++n)
            t << "<" << presetUri(plugin, processor.presets[(size_t) n].name) << ">\n    a pset:Preset ;\n"
              << "    lv2:appliesTo <" << plugin.uri << "> ;\n    rdfs:seeAlso <presets.ttl> .\n\n";
    return t;
}

juce::String description(TarnwickProcessor& processor)
{
    juce::String t(prefixes);
    for (const auto& plugin : plugins)
        t << pluginDescription(processor, plugin);

    // The window hears every control the host moves and the meter; it answers the idle
    // interface only, and its six sizes come from its own menu.
    t << "<" << uiUri << ">\n"
      << "    a ui:X11UI ;\n"
      << "    lv2:binary <" << uiBinary << "> ;\n"
      << "    lv2:requiredFeature ui:idleInterface, ui:parent ;\n"
      << "    lv2:optionalFeature ui:resize, ui:touch, ui:noUserResize, urid:map, opts:options ;\n"
      << "    lv2:extensionData ui:idleInterface";
    // For each plug-in, asks the host to send ports 0 through gainReduction to the window as
    // single floats, the only format Lv2Ui's portEvent accepts. The meter port takes its symbol
    // here because controlPorts lists only control inputs.
    for (const auto& plugin : plugins)
        for (std::uint32_t port = 0; port <= gainReduction; ++port)
            t << " ;\n    ui:portNotification [ ui:plugin <" << plugin.uri << "> ; lv2:symbol "
              << quoted(port == gainReduction ? "gain_reduction" : controlPorts[port].symbol) << " ; ui:portIndex "
              << (int) port << " ; ui:protocol ui:floatProtocol ]";
    t << " .\n";
    return t;
}

bool write(const juce::File& file, const juce::String& text)
{
    // Plain text with no byte-order mark, with LF line ends; a failure is reported on stderr and
    // returns false.
    if (file.replaceWithText(text, false, false, "\n"))
        return true;
    std::cerr << "tarnwick-lv2-description: cannot write " << file.getFullPathName() << "\n";
    return false;
}
} // namespace

int main(int argc, char* argv[])
{
    // Exit status 2 for wrong usage, 1 when the folder or a file cannot be written, and 0 on
    // success.
    if (argc != 2)
    {
        std::cerr << "usage: tarnwick-lv2-description BUNDLE_FOLDER\n";
        return 2;
    }
    // Declared before the processor so that JUCE is set up before the processor is built and is
    // torn down only after it is gone.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory, and an absolute one is used
    // as given. createDirectory also succeeds when the folder is already there.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory())
    {
        std::cerr << "tarnwick-lv2-description: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    TarnwickProcessor processor;
    // The && stops at the first file that fails, so the files after it are not written.
    const bool written = write(folder.getChildFile("manifest.ttl"), manifest(processor))
                         && write(folder.getChildFile("tarnwick.ttl"), description(processor))
                         && write(folder.getChildFile("presets.ttl"), presets(processor));
    return written ? 0 : 1;
}
