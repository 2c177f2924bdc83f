/*
 * Tests the renderer's settings layer on real processors: presets by name or number, parameters
 * set from display text or raw 0..1 values, state files saved and loaded, and the order
 * applySettings follows. Most cases build a fresh processor, so earlier settings cannot leak into
 * later ones. Refusals are checked for their message and for leaving the processor unchanged,
 * compared through describeSettings or a parameter's shown text. Both helpers below route every
 * parameter change through Render::applyParameter.
 */
#include "RenderSettings.h"

#include "render_fixtures.h"

#include <gtest/gtest.h>

namespace
{
// Precondition: the id must exist, because the pointer getParameter returns is dereferenced
// without a check.
juce::RangedAudioParameter& parameter(QMA::TarnwickProcessor& processor, const juce::String& id)
{
    return *processor.valueTreeState.getParameter(id);
}

// With isRaw false the value is display text read by the parameter's own parser; with isRaw true
// it is a normalised value, which the range test shows is refused outside 0..1.
juce::Result set(QMA::TarnwickProcessor& processor, const juce::String& name, const juce::String& value,
                 bool isRaw = false)
{
    return Render::applyParameter(processor, { name, value, isRaw });
}
} // namespace

TEST(RenderSettings, PresetsRecallByNameInAnyCaseOrByNumberOnANewProcessor)
{
    // The name matches in any case, and "4" is the program index itself, so all three land on
    // program 4.
    for (const auto* nameOrNumber : { "Smash", "smash", "4" })
    {
        QMA::TarnwickProcessor processor;
        ASSERT_TRUE(Render::applyPreset(processor, nameOrNumber).wasOk()) << nameOrNumber;
        EXPECT_EQ(processor.getCurrentProgram(), 4);
        EXPECT_EQ(parameter(processor, "Ratio").getCurrentValueAsText(), "1:oo");
        EXPECT_EQ(parameter(processor, "Output").getCurrentValueAsText(), "-11.8 dB");
    }
}

TEST(RenderSettings, AnUnknownPresetIsRefusedAndListsTheNames)
{
    QMA::TarnwickProcessor processor;
    // "7" and "-1" are not program numbers and "" matches no name; each message must still list
    // the presets, "6 Subtle" being one entry.
    for (const auto* nameOrNumber : { "Loud", "7", "-1", "" })
    {
        const auto result = Render::applyPreset(processor, nameOrNumber);
        EXPECT_TRUE(result.failed()) << nameOrNumber;
        EXPECT_TRUE(result.getErrorMessage().contains("6 Subtle")) << result.getErrorMessage();
    }
    // No refused preset moves the processor off the program a new one starts on.
    EXPECT_EQ(processor.getCurrentProgram(), 0);
}

TEST(RenderSettings, DisplayTextsGoThroughTheParametersOwnParser)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* id;
        const char* shown;
    };
    // Units may be given or left out, and "1000" for Gain comes back as the top of its range, 36
    // dB. Names match in any case ("gain", "LINK"), while id is the parameter's own.
    const Case cases[] = {
        { "Gain", "6", "Gain", "6.00 dB" },
        { "gain", "-2.5 dB", "Gain", "-2.50 dB" },
        { "Gain", "1000", "Gain", "36.00 dB" },
        { "Ratio", "4", "Ratio", "1:4.0" },
        { "Attack", "1.2", "Attack", "1.20 mSec" },
        { "Attack", "10 msec", "Attack", "10.0 mSec" },
        { "Release", "0.3 Sec", "Release", "0.30 Sec" },
        { "Output", "-6", "Output", "-6.00 dB" },
        { "Power", "Off", "Power", "Off" },
        { "LINK", "off", "Link", "Off" },
    };
    for (const auto& c : cases)
    {
        QMA::TarnwickProcessor processor;
        const auto result = set(processor, c.name, c.text);
        ASSERT_TRUE(result.wasOk()) << c.name << "=" << c.text << ": " << result.getErrorMessage();
        EXPECT_EQ(parameter(processor, c.id).getCurrentValueAsText(), c.shown) << c.name << "=" << c.text;
    }
}

TEST(RenderSettings, TextsTheParsersWouldMisreadAreRefusedAndLeaveTheParameter)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* messagePart;
    };
    // Snapshot of a new processor's settings; every refused case must leave its processor equal to
    // it, so nothing may be partly applied.
    const auto defaults = Render::describeSettings(*std::make_unique<QMA::TarnwickProcessor>());
    // Refused texts: a unit the parser would not know, hex, inf and empty input, "1:4" where a
    // bare ratio is wanted, seconds for a millisecond control, the read-only meter, and a name
    // that is no parameter.
    const Case cases[] = {
        { "Gain", "abc", "not a value of Gain" },
        { "Gain", "6 dBFS", "not a value of Gain" },
        { "Gain", "", "not a value of Gain" },
        { "Gain", "0x10", "not a value of Gain" },
        { "Gain", "inf", "not a value of Gain" },
        { "Ratio", "1:4", "bare ratio" },
        { "Attack", "2 Sec", "mSec" },
        { "Power", "maybe", "Off or On" },
        { "Gain Reduction", "0.5", "read-only" },
        { "Threshold", "3", "unknown parameter" },
    };
    for (const auto& c : cases)
    {
        QMA::TarnwickProcessor processor;
        const auto result = set(processor, c.name, c.text);
        EXPECT_TRUE(result.failed()) << c.name << "=" << c.text;
        EXPECT_TRUE(result.getErrorMessage().contains(c.messagePart)) << result.getErrorMessage();
        EXPECT_EQ(Render::describeSettings(processor), defaults);
    }
}

TEST(RenderSettings, RawValuesAreCheckedAgainstTheParametersRange)
{
    QMA::TarnwickProcessor processor;
    // A normalised 0.75 on Gain shows as 10.00 dB.
    ASSERT_TRUE(set(processor, "Gain", "0.75", true).wasOk());
    EXPECT_EQ(parameter(processor, "Gain").getCurrentValueAsText(), "10.00 dB");
    ASSERT_TRUE(set(processor, "Power", "0", true).wasOk());
    EXPECT_EQ(parameter(processor, "Power").getCurrentValueAsText(), "Off");
    // Values outside 0..1, with trailing text, or empty are all refused.
    for (const auto* text : { "1.5", "-0.1", "half", "0.5x", "" })
        EXPECT_TRUE(set(processor, "Gain", text, true).failed()) << text;
    EXPECT_TRUE(set(processor, "Power", "2", true).failed());
}

TEST(RenderSettings, SettingsApplyStateThenPresetThenParametersInOrder)
{
    ScratchFolder folder;
    QMA::TarnwickProcessor source;
    ASSERT_TRUE(set(source, "Attack", "10").wasOk());
    ASSERT_TRUE(Render::saveState(source, folder.file("state.bin")).wasOk());

    Render::Options options;
    options.stateIn = folder.file("state.bin").getFullPathName();
    options.preset = "Tighten";
    // Both entries are applied in order, so the later Gain of 2 dB is what remains.
    options.settings = { { "Gain", "1", false }, { "Gain", "2", false } };
    QMA::TarnwickProcessor processor;
    ASSERT_TRUE(Render::applySettings(processor, options).wasOk());
    EXPECT_EQ(parameter(processor, "Gain").getCurrentValueAsText(), "2.00 dB");
    // The state carries Attack 10 and a default Ratio; the preset, applied after it, sets 1:4.7.
    EXPECT_EQ(parameter(processor, "Ratio").getCurrentValueAsText(), "1:4.7") << "the preset overrides the state";
}

TEST(RenderSettings, ASavedStateRestoresEveryParameterInAnotherProcessor)
{
    ScratchFolder folder;
    QMA::TarnwickProcessor source;
    // Each of these is set through its display text so the comparison below covers them after the
    // round trip.
    for (const auto& [name, text] : { std::pair{ "Power", "Off" },
                                      { "Link", "Off" },
                                      { "Gain", "12" },
                                      { "Ratio", "20" },
                                      { "Attack", "5" },
                                      { "Release", "1.5" },
                                      { "Output", "-20" } })
        ASSERT_TRUE(set(source, name, text).wasOk());
    ASSERT_TRUE(Render::saveState(source, folder.file("state.bin")).wasOk());

    QMA::TarnwickProcessor restored;
    ASSERT_TRUE(Render::loadState(restored, folder.file("state.bin")).wasOk());
    EXPECT_EQ(Render::describeSettings(restored), Render::describeSettings(source));

    juce::MemoryBlock expected, saved;
    source.getStateInformation(expected);
    ASSERT_TRUE(folder.file("state.bin").loadFileAsData(saved));
    // Byte-for-byte equality with getStateInformation means the file adds no header or wrapper of
    // its own.
    EXPECT_EQ(saved, expected) << "the file holds exactly the host's state block";
}

TEST(RenderSettings, AStateFileTheProcessorWouldIgnoreIsRefused)
{
    ScratchFolder folder;
    juce::MemoryBlock otherRoot;
    // Bad inputs: binary XML with another root, plain XML text without the binary wrapper, an
    // empty file, a good state cut to 8 bytes, and a file that does not exist.
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("NOTOK"), otherRoot);
    folder.file("other.bin").replaceWithData(otherRoot.getData(), otherRoot.getSize());
    folder.file("text.bin").replaceWithText("<OK><PARAM id=\"Gain\" value=\"1\"/></OK>");
    folder.file("empty.bin").create();
    juce::MemoryBlock good;
    QMA::TarnwickProcessor().getStateInformation(good);
    folder.file("cut.bin").replaceWithData(good.getData(), 8);

    for (const auto* name : { "other.bin", "text.bin", "empty.bin", "cut.bin", "missing.bin" })
    {
        QMA::TarnwickProcessor processor;
        // Gain is moved first so that a load which reset or partly applied state would show in it.
        ASSERT_TRUE(set(processor, "Gain", "6").wasOk());
        const auto result = Render::loadState(processor, folder.file(name));
        EXPECT_TRUE(result.failed()) << name;
        // The message must name the file that was refused.
        EXPECT_TRUE(result.getErrorMessage().contains(name)) << result.getErrorMessage();
        EXPECT_EQ(parameter(processor, "Gain").getCurrentValueAsText(), "6.00 dB") << name;
    }
}
