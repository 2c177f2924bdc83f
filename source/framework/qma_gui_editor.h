#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "framework/qma_gui_about.h"
#include "framework/qma_gui_menu.h"
#include "framework/qma_gui_presets.h"
#include "framework/qma_gui_widgets.h"

namespace QMA
{
class BaseProcessor;

/** The framework's fixed-size plug-in window: panel artwork, footer with banner and settings
    button, the About hot spot, the settings menu, and the registry that binds a product's knobs,
    toggles and meters to its processor. */
class BaseEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit BaseEditor(BaseProcessor& processorToEdit);
    ~BaseEditor() override;

    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    int getControlParameterIndex(juce::Component& control) override;
    void timerCallback() override;

    /** Takes ownership and binds the knob to the parameter with this framework index. */
    void addKnob(Knob* knob, int parameterIndex);
    /** Takes ownership and binds the toggle to the switch parameter with this framework index. */
    void addToggle(Toggle* toggle, int parameterIndex);
    /** Takes ownership and feeds the meter from the engine meter with this index every 41 ms. */
    void addMeter(Meter* meter, int meterIndex);
    /** Applies the stored knob mode, sensitivity and size; call once every knob is added. */
    void applyUserSettings();

    static constexpr int meterIntervalMs = 41;

    // Declaration order is destruction order in reverse: attachments go before their controls.
    BaseProcessor& processor;
    const int bottomBarHeight = 29;
    Menu menu;
    int baseWidth = 0;
    int baseHeight = 0;
    juce::ImageComponent background;
    ImageButton settingsButton{ juce::Image(), 1, {} };
    TransparentButton aboutButton;
    ImageButton bannerButton{ juce::Image(), 1, {} };
    PresetManager presetManager;
    About about;
    juce::OwnedArray<Knob> knobs;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::OwnedArray<Toggle> toggles;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;
    juce::HashMap<int, Meter*> meters{ 101 };

private:
    juce::String parameterIdFor(int parameterIndex) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BaseEditor)
};
} // namespace QMA
