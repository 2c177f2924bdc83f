#pragma once

#include "framework/qma_gui_editor.h"

namespace QMA
{
class TarnwickProcessor;

/** The compressor's window: power switch, Limit and Link, five knobs and two lamp meters on the
    panel artwork. A right-button drag on Gain or Output moves the other one the opposite way. */
class TarnwickEditor : public BaseEditor
{
public:
    explicit TarnwickEditor(TarnwickProcessor& processorToEdit);
    ~TarnwickEditor() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarnwickEditor)
};
} // namespace QMA
