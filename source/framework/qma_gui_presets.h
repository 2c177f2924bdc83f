#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QMA
{
class BaseProcessor;
class BaseEditor;

/** Drop-down list of the processor's factory programs; picking one switches the processor. It
    never follows program changes made elsewhere. */
class PresetManager : public juce::Component
{
public:
    explicit PresetManager(BaseProcessor& processor);
    ~PresetManager() override;

    void resized() override;

    BaseProcessor& processor;
    juce::ComboBox presetBox;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetManager)
};

/** General notation with six significant digits and a point, whatever the process locale. */
juce::String formatPresetNumber(double value);

/** The dump's header and one line per knob, then per toggle, each ended by a line feed. */
juce::String makePresetDumpText(const BaseEditor& editor);

/** Replaces the file's content with the dump of the editor's controls, written with CR LF. The
    header replaces the file atomically, so an old dump never survives in front of a new one. */
void writePresetDump(const BaseEditor& editor, const juce::File& target);
} // namespace QMA
