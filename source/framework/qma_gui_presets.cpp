/*
 * Fills a drop-down with the processor's factory programs and switches the program when a row is
 * picked, and turns the editor's knobs and toggles into a plain-text preset dump. presetDumpLines
 * builds one "id: value" line per knob, then one per toggle with its state and, for a choice
 * parameter, that choice's name. makePresetDumpText joins these lines under the header with line
 * feeds, and writePresetDump writes the same header and lines to a file. Numbers go through
 * formatPresetNumber, so the text never depends on the process locale.
 */
#include "framework/qma_gui_presets.h"

#include "framework/qma_base_processor.h"
#include "framework/qma_gui_editor.h"
#include "framework/qma_gui_product_info.h"

#include <locale>
#include <sstream>

namespace QMA
{
PresetManager::PresetManager(BaseProcessor& p) : processor(p)
{
    presetBox.setTextWhenNothingSelected("No preset Selected");

    // Only the first maxPresets programs get a row, even when the processor reports more. Item ids
    // are the preset's index plus one, because a ComboBox keeps id 0 for no selection.
    const auto numPrograms = juce::jmin(processor.getNumPrograms(), BaseProcessor::maxPresets);
    for (int i = 0; i < numPrograms; ++i)
        presetBox.addItem(processor.presets[(size_t) i].name, processor.presets[(size_t) i].index + 1);

    // Passes the selected row's position, counted from 0, not its item id.
    presetBox.onChange = [this] { processor.setCurrentProgram(presetBox.getSelectedItemIndex()); };
    addAndMakeVisible(presetBox);
}

PresetManager::~PresetManager() = default;

void PresetManager::resized()
{
    presetBox.setBounds(0, 0, getWidth(), getHeight());
}

//==============================================================================
juce::String formatPresetNumber(double value)
{
    // A host may have switched the C locale to one with a decimal comma; the file wants a point.
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    // With the default float format this gives six significant digits: 0.1234567 becomes
    // "0.123457" and 1234567.0 becomes "1.23457e+06".
    stream.precision(6);
    stream << value;
    return stream.str();
}

static juce::String choiceName(const BaseProcessor& processor, const juce::String& parameterId, int index)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(processor.valueTreeState.getParameter(parameterId));
    // A parameter that is not a choice, or an index outside its choices, gives an empty name, so
    // that toggle's line ends in a space.
    if (choice == nullptr || index < 0 || index >= choice->choices.size())
        return {};

    return choice->choices[index];
}

static juce::StringArray presetDumpLines(const BaseEditor& editor)
{
    juce::StringArray lines;

    for (auto* knob : editor.knobs)
        lines.add(knob->getComponentID() + ": " + formatPresetNumber(knob->getValue()));

    for (auto* toggle : editor.toggles)
    {
        // The same 0 or 1 picks the choice name, so choice 0 names the off state.
        const auto state = toggle->getToggleState() ? 1 : 0;
        lines.add(toggle->getComponentID() + ": " + juce::String(state) + " " +
                  choiceName(editor.processor, toggle->getComponentID(), state));
    }

    return lines;
}

static juce::String presetDumpHeader()
{
    // Shared by the in-memory text and the file: the product name, then a blank line.
    return juce::String("Preset for ") + ProductInfo::displayName + "\n\n";
}

juce::String makePresetDumpText(const BaseEditor& editor)
{
    auto text = presetDumpHeader();
    for (const auto& line : presetDumpLines(editor))
        text << line << "\n";
    return text;
}

void writePresetDump(const BaseEditor& editor, const juce::File& target)
{
    // Each write is attempted on its own: a failed one is skipped and the rest still run.
    target.replaceWithText(presetDumpHeader(), false, false, "\r\n");

    for (const auto& line : presetDumpLines(editor))
    {
        // The line and its ending are appended separately; the line-ending argument writes each
        // "\n" as CR LF.
        target.appendText(line, false, false, "\r\n");
        target.appendText("\n", false, false, "\r\n");
    }
}
} // namespace QMA
