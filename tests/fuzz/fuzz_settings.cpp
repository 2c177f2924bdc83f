// Feeds arbitrary bytes to the user settings reader, as a damaged or hand-edited settings file.
#include "product/TarnwickEditor.h"
#include "product/TarnwickProcessor.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: JUCE's shutdown runs from its own static destructors.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new QMA::TarnwickProcessor();
    static auto* editor = new QMA::TarnwickEditor(*processor);
    static const auto file = juce::File::createTempFile(".json");
    juce::ignoreUnused(juce);

    file.replaceWithData(data, size);
    editor->menu.settingsPath = file.getFullPathName();
    editor->menu.loadSettings();

    if (editor->menu.knobMode == QMA::Menu::noChoice || editor->menu.uiSize == QMA::Menu::noChoice)
        __builtin_trap();
    return 0;
}
