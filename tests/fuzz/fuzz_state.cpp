// Feeds arbitrary bytes to the plug-in's state restore, as a damaged host project would.
#include "product/TarnwickProcessor.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: JUCE's shutdown runs from its own static destructors, in an order
    // that a function-local static of ours cannot be placed in.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto& processor = *new QMA::TarnwickProcessor();
    juce::ignoreUnused(juce);

    processor.setStateInformation(data, (int) size);

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        if (!std::isfinite(value) || value < 0.0f || value > 1.0f)
            __builtin_trap();
    }

    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    return 0;
}
