#pragma once

// The few places where JUCE 7 and JUCE 8 differ in API but not in behaviour.
// Everything version-dependent goes through here so the rest of the code reads the same on both.

#include <juce_core/juce_core.h>

#if JUCE_MAJOR_VERSION >= 8
 #include <juce_graphics/juce_graphics.h>
#endif

namespace QMA::Compat
{
/** JSON text with CR LF line ends, two-space indent and no trailing line break. */
inline juce::String toJsonText(const juce::var& value)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::JSON::toString(value, juce::JSON::FormatOptions{}
                                           .withSpacing(juce::JSON::Spacing::multiLine)
                                           .withIndentWidth(2));
   #else
    // JUCE 7 indents by two spaces and ends lines with LF; the file format wants CR LF.
    return juce::JSON::toString(value, false).replace("\r\n", "\n").replace("\n", "\r\n");
   #endif
}
} // namespace QMA::Compat
