#pragma once

#include "RenderOptions.h"

#include "product/TarnwickProcessor.h"

namespace Render
{
/** The state file, the preset and the parameter settings of the options, in that order. */
juce::Result applySettings(QMA::TarnwickProcessor& processor, const Options& options);

/** Recalls a factory program by name (any case) or number, as a host does. */
juce::Result applyPreset(QMA::TarnwickProcessor& processor, const juce::String& nameOrNumber);

/** Sets one parameter from its display text (through the parameter's own parser) or raw value. */
juce::Result applyParameter(QMA::TarnwickProcessor& processor, const ParameterSetting& setting);

/** Restores a saved state block; refuses anything the processor would silently ignore. */
juce::Result loadState(QMA::TarnwickProcessor& processor, const juce::File& file);

/** Writes the processor's state block through a temporary file. */
juce::Result saveState(QMA::TarnwickProcessor& processor, const juce::File& file);

/** One line naming every input parameter with its display text. */
juce::String describeSettings(QMA::TarnwickProcessor& processor);

juce::String listPresets(QMA::TarnwickProcessor& processor);
juce::String listParameters(QMA::TarnwickProcessor& processor);
} // namespace Render
