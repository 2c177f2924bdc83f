// Hosts open and close the window at any moment while audio runs: with the menu open, with a
// meter update due. Nothing may crash, and a menu answer arriving after the close does nothing.
#include "framework/test_qma_gui_support.h"
#include "product/TarnwickEditor.h"
#include "product/TarnwickProcessor.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

TEST(TarnwickEditorLifetime, OpenAndCloseRepeatedlyWhileAudioRuns)
{
    QMA::TarnwickProcessor processor;
    processor.prepareToPlay(48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        for (int n = 0; running.load() || n < 10; ++n)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample(c, i, 1.5f * std::sin(0.02f * (float) (n * 256 + i)));
            processor.processBlock(buffer, midi);
            blocks = n + 1;
        }
    });

    std::function<void(int)> lateMenuAnswer;
    for (int round = 0; round < 20; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        ASSERT_NE(dynamic_cast<QMA::TarnwickEditor*>(editor.get()), nullptr);
        auto& window = static_cast<QMA::TarnwickEditor&>(*editor);

        // A meter update falls due while the audio thread writes the envelope.
        static_cast<juce::Timer&>(window).timerCallback();

        if (round % 2 == 0)
        {
            // The menu is open when the window closes; its answer comes afterwards.
            window.menu.openPopup = [&lateMenuAnswer](juce::PopupMenu, std::function<void(int)> onResult)
            { lateMenuAnswer = std::move(onResult); };
            window.menu.show();
        }
        editor.reset();
        EXPECT_EQ(processor.getActiveEditor(), nullptr);

        if (lateMenuAnswer)
        {
            lateMenuAnswer(QMA::Menu::uiSizeXL);
            lateMenuAnswer = nullptr;
        }
    }

    running = false;
    audio.join();
    EXPECT_GE(blocks.load(), 10);
}
