/*
 * Turns command-line options into processor state: a saved state block, then a factory program,
 * then single parameter settings, applied in that order by applySettings so each later step
 * overrides the earlier ones. Parameters are looked up by ID in any case. Text values have their
 * form checked before the parameter's own parser reads them, and raw values are checked against
 * the parameter's range. The file also saves the state block through a hidden temporary file and
 * formats the current settings, the presets and the parameter ranges as text for listings.
 */
#include "RenderSettings.h"

#include <cmath>
#include <cstdlib>

namespace Render
{
namespace
{
// Matches IDs in any case, so "ratio" finds "Ratio"; parameters that are not ranged are skipped.
juce::RangedAudioParameter* findParameter(QMA::TarnwickProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (ranged->getParameterID().equalsIgnoreCase(name))
                return ranged;
    return nullptr;
}

// Takes the first numParameters entries of parameterIds in table order; these are the names that
// error messages, describeSettings and listParameters show.
juce::StringArray inputParameterNames(QMA::TarnwickProcessor& processor)
{
    juce::StringArray names;
    for (int i = 0; i < processor.numParameters; ++i)
        names.add(processor.parameterIds[(size_t) i]);
    return names;
}

// A parameter found in hostMeterParameterIds is refused by applyParameter.
bool isReadOnly(QMA::TarnwickProcessor& processor, const juce::RangedAudioParameter& parameter)
{
    for (int i = 0; i < processor.numHostMeterParameters; ++i)
        if (processor.hostMeterParameterIds[(size_t) i] == parameter.getParameterID())
            return true;
    return false;
}

/** Length of the decimal number leading the text, 0 when none. Hexadecimal, "inf" and "nan",
    which strtod takes but the parameters' parsers do not, count as none. */
int leadingNumberLength(const juce::String& text)
{
    const auto* start = text.toRawUTF8();
    char* end = nullptr;
    // For "12.5 dB", strtod stops after "12.5", giving 4, and every one of those characters is
    // allowed. "0x10" fails on the 'x', and "inf" fails the finite check.
    const auto value = std::strtod(start, &end);
    const auto length = (int) (end - start);
    if (length == 0 || !std::isfinite(value) || !text.substring(0, length).containsOnly("0123456789.+-eE"))
        return 0;
    return length;
}

/** The unit a parameter shows after its number ("dB", "mSec"), empty for the ratio. */
juce::String unitOf(const juce::RangedAudioParameter& parameter)
{
    // Reads the display text at mid-range and takes its last word as the unit, but only when the
    // text has a letter. So "-20.0 dB" gives "dB", while a letterless text such as "1:4" gives an
    // empty unit.
    const auto text = parameter.getText(0.5f, 64);
    return text.retainCharacters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").isEmpty()
               ? juce::String()
               : text.fromLastOccurrenceOf(" ", false, false).trim();
}

juce::String exampleFor(const juce::RangedAudioParameter& parameter)
{
    const auto id = parameter.getParameterID();
    // Ratio gets a fixed example because its displayed form would be rejected by valueFromText.
    if (id == "Ratio")
        return "Ratio=4 (the bare ratio, 1:4)";
    const auto unit = unitOf(parameter);
    // The example is the number before the first space of the display text at 0.7, followed by
    // that whole display text in quotes when the parameter has a unit.
    return id + "=" + parameter.getText(0.7f, 64).upToFirstOccurrenceOf(" ", false, false) +
           (unit.isEmpty() ? juce::String() : " or \"" + parameter.getText(0.7f, 64) + "\"");
}

float valueFromText(const juce::RangedAudioParameter& parameter, const juce::String& text, juce::String& error)
{
    const auto trimmed = text.trim();
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&parameter))
    {
        // The option is matched in any case and then passed to the parser in its stored spelling.
        for (const auto& option : choice->choices)
            if (option.equalsIgnoreCase(trimmed))
                return parameter.getValueForText(option);
        error = parameter.getParameterID() + " is " + choice->choices.joinIntoString(" or ") + ", not \"" + text + "\"";
        return 0.0f;
    }

    // The parameters' own parsers read a leading number and ignore the rest, so "abc" would
    // quietly become 0 and the displayed ratio "1:4" would read as 1: check the form first.
    const auto numberLength = leadingNumberLength(trimmed);
    const auto rest = trimmed.substring(numberLength).trim();
    const auto unit = unitOf(parameter);
    // Accepts a bare number, or a number followed by exactly the unit in any case. On a parameter
    // whose unit is "dB", "4 dB" passes and "4 ms" fails.
    if (numberLength == 0 || (rest.isNotEmpty() && !rest.equalsIgnoreCase(unit)))
    {
        error = "\"" + text + "\" is not a value of " + parameter.getParameterID() + "; write a number" +
                (unit.isEmpty() ? juce::String() : " with an optional \"" + unit + "\"") + ", e.g. " +
                exampleFor(parameter);
        return 0.0f;
    }
    return parameter.getValueForText(trimmed);
}

juce::Result writeAtomically(const juce::File& target, const juce::MemoryBlock& data)
{
    if (!target.getParentDirectory().isDirectory())
        return juce::Result::fail("cannot write " + target.getFullPathName() + ": the folder does not exist");
    // The hidden temporary file sits in the target's own folder, so replacing the target stays
    // within one directory. On a failed return, the temporary object's destructor removes it.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    if (!temporary.getFile().replaceWithData(data.getData(), data.getSize()))
        return juce::Result::fail("cannot write into " + target.getParentDirectory().getFullPathName());
    if (!temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail("cannot replace " + target.getFullPathName());
    return juce::Result::ok();
}
} // namespace

juce::Result applySettings(QMA::TarnwickProcessor& processor, const Options& options)
{
    // A relative state path is resolved against the current working directory.
    if (options.stateIn.isNotEmpty())
        if (auto result = loadState(processor, juce::File::getCurrentWorkingDirectory().getChildFile(options.stateIn));
            result.failed())
            return result;
    if (options.preset.isNotEmpty())
        if (auto result = applyPreset(processor, options.preset); result.failed())
            return result;
    for (const auto& setting : options.settings)
        if (auto result = applyParameter(processor, setting); result.failed())
            return result;
    return juce::Result::ok();
}

juce::Result applyPreset(QMA::TarnwickProcessor& processor, const juce::String& nameOrNumber)
{
    const auto text = nameOrNumber.trim();
    int index = -1;
    // Only one to three digits count as a number, and a number past the last program leaves index
    // at -1. Such text then falls through to the name search, which stops at the first match.
    if (text.isNotEmpty() && text.containsOnly("0123456789") && text.length() < 4)
        index = text.getIntValue() < processor.getNumPrograms() ? text.getIntValue() : -1;
    for (int i = 0; i < processor.getNumPrograms() && index < 0; ++i)
        if (processor.getProgramName(i).equalsIgnoreCase(text))
            index = i;

    if (index < 0)
    {
        juce::StringArray names;
        for (int i = 0; i < processor.getNumPrograms(); ++i)
            names.add(juce::String(i) + " " + processor.getProgramName(i));
        return juce::Result::fail("unknown preset \"" + nameOrNumber + "\"; the presets are " +
                                  names.joinIntoString(", "));
    }

    // A new processor ignores its first program change (hosts send a stale one while they
    // restore a session), so the first call only arms it. A second call is harmless either way.
    processor.setCurrentProgram(index);
    // Calls a second time only when the first call left the program unchanged.
    if (processor.getCurrentProgram() != index)
        processor.setCurrentProgram(index);
    // If even the second call did not take, the preset is reported as not recalled rather than
    // passed over silently.
    if (processor.getCurrentProgram() != index)
        return juce::Result::fail("the processor did not recall preset " + processor.getProgramName(index));
    return juce::Result::ok();
}

juce::Result applyParameter(QMA::TarnwickProcessor& processor, const ParameterSetting& setting)
{
    auto* parameter = findParameter(processor, setting.name);
    if (parameter == nullptr)
        return juce::Result::fail("unknown parameter \"" + setting.name + "\"; the parameters are " +
                                  inputParameterNames(processor).joinIntoString(", "));
    if (isReadOnly(processor, *parameter))
        return juce::Result::fail(parameter->getParameterID() + " is a read-only meter");

    float normalised = 0.0f;
    if (setting.isRaw)
    {
        const auto text = setting.value.trim();
        const auto numberLength = leadingNumberLength(text);
        // getDoubleValue reads the same leading number. Requiring that number to cover the whole
        // text makes "0.5x" fail, and the bounds are inclusive.
        const auto raw = text.getDoubleValue();
        const auto& range = parameter->getNormalisableRange();
        if (numberLength == 0 || numberLength != text.length() || raw < range.start || raw > range.end)
            return juce::Result::fail("raw value of " + parameter->getParameterID() + " must be a number from " +
                                      juce::String(range.start) + " to " + juce::String(range.end) + ", not \"" +
                                      setting.value + "\"");
        // The raw value is given in the range's own units and mapped to 0..1 through the range,
        // skew included.
        normalised = parameter->convertTo0to1((float) raw);
    }
    else
    {
        juce::String error;
        normalised = valueFromText(*parameter, setting.value, error);
        if (error.isNotEmpty())
            return juce::Result::fail(error);
    }

    // The change is wrapped in a gesture so listeners see one complete edit, as with host
    // automation.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(normalised);
    parameter->endChangeGesture();
    return juce::Result::ok();
}

juce::Result loadState(QMA::TarnwickProcessor& processor, const juce::File& file)
{
    if (!file.existsAsFile())
        return juce::Result::fail("state file " + file.getFullPathName() + " does not exist");
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return juce::Result::fail("cannot read state file " + file.getFullPathName());

    const auto xml = juce::AudioProcessor::getXmlFromBinary(data.getData(), (int) data.getSize());
    // Also requires the root tag to equal the value tree's type name, compared in any case, before
    // the block is handed to the processor.
    if (data.getSize() > (size_t) std::numeric_limits<int>::max() || xml == nullptr ||
        !xml->getTagName().equalsIgnoreCase(processor.valueTreeState.state.getType().toString()))
        return juce::Result::fail(file.getFullPathName() + " is not a Tarnwick state (the block written by "
                                                           "--save-state or stored by a host)");
    processor.setStateInformation(data.getData(), (int) data.getSize());
    return juce::Result::ok();
}

juce::Result saveState(QMA::TarnwickProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    processor.getStateInformation(data);
    return writeAtomically(file, data);
}

juce::String describeSettings(QMA::TarnwickProcessor& processor)
{
    juce::StringArray parts;
    // Produces one "name text" pair per input parameter, using its current display text, joined
    // with commas.
    for (const auto& name : inputParameterNames(processor))
        if (auto* parameter = findParameter(processor, name))
            parts.add(name + " " + parameter->getCurrentValueAsText());
    return parts.joinIntoString(", ");
}

juce::String listPresets(QMA::TarnwickProcessor& processor)
{
    juce::String text;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        // Each preset's values are normalised and paired by position with parameterIds, up to
        // numValues of them.
        const auto& preset = processor.presets[(size_t) i];
        juce::StringArray values;
        for (int k = 0; k < preset.numValues; ++k)
            if (auto* parameter = findParameter(processor, processor.parameterIds[(size_t) k]))
                values.add(parameter->getParameterID() + " " + parameter->getText(preset.values[(size_t) k], 64));
        // Each line is the program number, two spaces, the name padded to 12 characters, then the
        // preset's values as display text.
        text << juce::String(i) << "  " << processor.getProgramName(i).paddedRight(' ', 12)
             << values.joinIntoString(", ") << "\n";
    }
    return text;
}

juce::String listParameters(QMA::TarnwickProcessor& processor)
{
    juce::String text;
    for (const auto& name : inputParameterNames(processor))
    {
        auto* parameter = findParameter(processor, name);
        if (parameter == nullptr)
            continue;
        text << name.paddedRight(' ', 9);
        // Choice parameters list their options. Others show the display texts at both ends of the
        // range, with the raw bounds noted after.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
            text << choice->choices.joinIntoString(" | ") << "  (raw 0 | 1)";
        else
            text << parameter->getText(0.0f, 64) << " .. " << parameter->getText(1.0f, 64) << "  (raw 0..1)";
        // The default is shown as display text, converted from its normalised value.
        text << ", default " << parameter->getText(parameter->getDefaultValue(), 64) << "\n";
    }
    return text;
}
} // namespace Render
