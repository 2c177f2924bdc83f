// Renders a file through each plug-in of the LV2 bundle with lilv's lv2apply, the controls set by
// symbol in the ports' own units as a user types them, and through tarnwick-render with the
// same settings as the parameters' display text: a freshly instantiated plug-in and the
// renderer's cold start must agree within float rounding. Exits 77 (skipped) where lv2apply or
// the bundle is missing.

#include "AudioFiles.h"
#include "HostAudio.h"
#include "HostChecks.h"
#include "lv2/TarnwickLv2Ports.h"

#include <cstdlib>
#include <iostream>

namespace
{
constexpr int skippedExitCode = 77;
constexpr double sampleRate = 48000.0;
/** Three seconds of the demo signal hold a rise from quiet to loud. */
constexpr int signalLength = 3 * 48000;
constexpr float tolerance = 1.0e-6f;

struct Setting
{
    const char* symbol;
    const char* portValue;
    /** The renderer's option and its NAME=VALUE. */
    const char* option;
    const char* parameter;
};

struct Case
{
    const char* description;
    const char* uri;
    int channels;
    std::vector<Setting> settings;
};

juce::String run(const juce::StringArray& command, int& exitCode)
{
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        exitCode = -1;
        return "cannot start " + command[0];
    }
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    exitCode = (int) process.getExitCode();
    return output.trim();
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4)
    {
        std::cerr << "usage: tarnwick_lv2apply_test LV2-BUNDLE TARNWICK-RENDER WORK-FOLDER" << std::endl;
        return 2;
    }
    const juce::File bundle(argv[1]), renderer(argv[2]), work(argv[3]);
    const juce::File lv2apply("/usr/bin/lv2apply");
    if (!lv2apply.existsAsFile() || !bundle.getChildFile("manifest.ttl").existsAsFile())
    {
        std::cout << "SKIPPED: "
                  << (lv2apply.existsAsFile() ? bundle.getFullPathName() + " is not built"
                                              : juce::String("lv2apply (Debian's lilv-utils) is missing"))
                  << std::endl;
        return skippedExitCode;
    }
    // This build's bundle, not an installed copy; the bundles defining LV2 itself beside it.
    setenv("LV2_PATH", (bundle.getParentDirectory().getFullPathName() + ":/usr/lib/lv2").toRawUTF8(), 1);

    HostChecks checks;
    work.deleteRecursively();
    work.createDirectory();

    // The demo signal's start, in stereo and in its left channel alone.
    const auto demo = Render::makeDemoSignal(sampleRate);
    juce::AudioBuffer<float> stereo(2, signalLength), mono(1, signalLength);
    for (int channel = 0; channel < 2; ++channel)
        stereo.copyFrom(channel, 0, demo, channel, 0, signalLength);
    mono.copyFrom(0, 0, demo, 0, 0, signalLength);
    const auto stereoInput = work.getChildFile("stereo.wav"), monoInput = work.getChildFile("mono.wav");
    for (const auto& [file, buffer] : { std::pair{ stereoInput, &stereo }, std::pair{ monoInput, &mono } })
    {
        const auto written = Render::writeAudioFile(file, *buffer, sampleRate, "wav", 32);
        checks.check(written.wasOk(), "writes the input " + file.getFileName(), written.getErrorMessage());
    }

    using namespace QMA::TarnwickLv2;
    const std::vector<Setting> everyControl{
        { "power", "1", "--set", "Power=On" },          { "limit", "1", "--set", "Limit=On" },
        { "link", "0", "--set", "Link=Off" },           { "gain", "7.5", "--set", "Gain=7.5" },
        { "ratio", "0.62", "--set-raw", "Ratio=0.62" }, { "attack", "1.2", "--set", "Attack=1.2" },
        { "release", "0.3", "--set", "Release=0.3" },   { "output", "-6", "--set", "Output=-6" },
    };
    const Case cases[] = {
        { "stereo, Gain 12 dB", stereoUri, 2, { { "gain", "12", "--set", "Gain=12" } } },
        { "mono, Gain 12 dB", monoUri, 1, { { "gain", "12", "--set", "Gain=12" } } },
        { "stereo, every control", stereoUri, 2, everyControl },
        { "stereo, Power off", stereoUri, 2, { { "power", "0", "--set", "Power=Off" } } },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        checks.section(c.description);
        const auto input = c.channels == 2 ? stereoInput : monoInput;
        const auto applied = work.getChildFile("lv2apply-" + juce::String(index) + ".wav");
        const auto rendered = work.getChildFile("render-" + juce::String(index) + ".wav");
        ++index;

        juce::StringArray apply{ lv2apply.getFullPathName(), "-i", input.getFullPathName(), "-o",
                                 applied.getFullPathName() };
        // --raw keeps the latency in, as a plug-in puts it out; --cold-start begins where a new
        // instance does, its controls gliding from their defaults.
        juce::StringArray render{ renderer.getFullPathName(), "--quiet", "--raw", "--cold-start", "--bits", "32" };
        juce::StringArray shown;
        for (const auto& s : c.settings)
        {
            apply.addArray({ "-c", s.symbol, s.portValue });
            render.addArray({ s.option, s.parameter });
            shown.add(juce::String(s.symbol) + " " + s.portValue);
        }
        apply.add(c.uri);
        render.addArray({ input.getFullPathName(), "-o", rendered.getFullPathName() });

        int applyCode = 0, renderCode = 0;
        const auto applyOutput = run(apply, applyCode);
        checks.check(applyCode == 0 && applied.existsAsFile(), "lv2apply -c " + shown.joinIntoString(" -c "),
                     applyCode == 0 ? juce::String() : applyOutput);
        const auto renderOutput = run(render, renderCode);
        checks.check(renderCode == 0, "tarnwick-render " + render.joinIntoString(" ", 1, render.size() - 4),
                     renderCode == 0 ? juce::String() : renderOutput);
        if (applyCode != 0 || renderCode != 0)
            continue;

        const auto fromPlugin = readWav(applied), fromRenderer = readWav(rendered);
        const auto difference = largestDifference(fromPlugin, fromRenderer);
        const auto peak = fromPlugin.getMagnitude(0, fromPlugin.getNumSamples());
        checks.check(fromPlugin.getNumChannels() == c.channels && difference <= tolerance && peak > 0.01f,
                     "the plug-in's output equals the renderer's",
                     juce::String(fromPlugin.getNumChannels()) + " channels, largest difference " +
                         juce::String(difference, 9) + ", peak " +
                         juce::String(juce::Decibels::gainToDecibels(peak), 1) + " dBFS");
    }

    if (checks.failures == 0)
        work.deleteRecursively();
    std::cout << "\n"
              << (checks.failures == 0 ? "all lv2apply checks passed"
                                       : juce::String(checks.failures) + " lv2apply checks failed (files in " +
                                             work.getFullPathName() + ")")
              << std::endl;
    return checks.failures == 0 ? 0 : 1;
}
