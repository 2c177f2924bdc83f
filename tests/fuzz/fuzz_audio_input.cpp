// Feeds arbitrary bytes to the renderer's audio file reader: every file must give audio or a
// clear error, never a crash or a hang.
#include "AudioFiles.h"

#include <juce_events/juce_events.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static const juce::File files[] = { juce::File::createTempFile(".wav"), juce::File::createTempFile(".aiff"),
                                        juce::File::createTempFile(".flac") };
    juce::ignoreUnused(juce);
    if (size == 0)
        return 0;

    // The first byte picks the extension, and with it the reader the file is offered to, and
    // whether the bytes come as a file or as a stream on standard input.
    Render::InputFile input;
    if ((data[0] / 3) % 2 == 0)
    {
        const auto& file = files[data[0] % 3];
        file.replaceWithData(data + 1, size - 1);
        if (input.open(file).failed())
            return 0;
    }
    else
    {
        juce::MemoryInputStream stream(data + 1, size - 1, false);
        if (input.openStream(stream, "standard input", {}).failed())
            return 0;
    }

    juce::AudioBuffer<float> buffer(input.getNumChannels(), 4096);
    const auto length = std::min<juce::int64>(input.getLengthInSamples(), 1 << 20);
    for (juce::int64 done = 0; done < length; done += 4096)
        if (input.read(buffer, (int) std::min<juce::int64>(4096, length - done)).failed())
            break;
    return 0;
}
