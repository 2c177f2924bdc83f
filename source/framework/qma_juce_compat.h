#pragma once

// The few places where JUCE 7 and JUCE 8 differ in API but not in behaviour.
// Everything version-dependent goes through here so the rest of the code reads the same on both.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

// JUCE's own step of its message loop, which a plug-in window driven by its host's idle calls
// runs, and the tests with it; not in JUCE's public headers.
namespace juce
{
#if JUCE_MAJOR_VERSION >= 8
namespace detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}
using detail::dispatchNextMessageOnSystemQueue;
#else
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
#endif
} // namespace juce

namespace QMA::Compat
{
/** JSON text with CR LF line ends, two-space indent and no trailing line break. */
inline juce::String toJsonText(const juce::var& value)
{
    // Both indent by two spaces; the line ends are normalised to CR LF whatever was written.
   #if JUCE_MAJOR_VERSION >= 8
    const auto text = juce::JSON::toString(value, juce::JSON::FormatOptions{}.withSpacing(juce::JSON::Spacing::multiLine));
   #else
    const auto text = juce::JSON::toString(value, false);
   #endif
    return text.replace("\r\n", "\n").replace("\n", "\r\n");
}

/** Writes an object as multi-line JSON with no decimal places for numbers; the stream's own
    new-line sequence ends the lines (CR LF for a FileOutputStream). */
inline void writeJsonObject(juce::OutputStream& out, juce::DynamicObject& object)
{
   #if JUCE_MAJOR_VERSION >= 8
    object.writeAsJSON(out, juce::JSON::FormatOptions{}
                                .withSpacing(juce::JSON::Spacing::multiLine)
                                .withMaxDecimalPlaces(0));
   #else
    object.writeAsJSON(out, 0, false, 0);
   #endif
}

/** A font on the given typeface at the given height. */
inline juce::Font makeFont(const juce::Typeface::Ptr& typeface, float height)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions(typeface).withHeight(height));
   #else
    juce::Font font(typeface);
    font.setHeight(height);
    return font;
   #endif
}
} // namespace QMA::Compat
