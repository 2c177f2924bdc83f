// Feeds arbitrary bytes to the plug-in's state restore, as a damaged host project would.
#include "product/TarnwickProcessor.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static QMA::TarnwickProcessor processor;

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
