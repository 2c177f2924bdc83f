#pragma once

// No JUCE here: the engine and its tests share these indices with the processor and the window.

namespace QMA::TarnwickParameter
{
/** The product's parameter indices, as the engine, the presets and the controls use them;
    the host's numbering puts the "Gain Reduction" meter first. */
enum Index
{
    power = 0,
    limit,
    link,
    gain,
    ratio,
    attack,
    release,
    output,
    numInputParameters
};
} // namespace QMA::TarnwickParameter
