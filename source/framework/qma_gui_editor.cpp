/*
 * Implements the base editor: a fixed-size window holding the panel image, a bottom bar with
 * banner, preset and settings controls, and the hidden About panel. Knobs and toggles are bound to
 * parameters by ID through value-tree attachments. That ID is also their component ID, which
 * getControlParameterIndex maps back to an index. A timer started with the first meter polls the
 * meters, and the editor owns and deletes them.
 */
#include "framework/qma_gui_editor.h"

#include "framework/qma_base_processor.h"
#include "framework/qma_gui_product_info.h"

#include <PluginBinaryData.h>

namespace QMA
{
BaseEditor::BaseEditor(BaseProcessor& processorToEdit)
    : juce::AudioProcessorEditor(processorToEdit), processor(processorToEdit), menu(*this),
      presetManager(processorToEdit)
{
    setOpaque(true);

    const auto panel =
        juce::ImageCache::getFromMemory(PluginBinaryData::Background_png, PluginBinaryData::Background_pngSize);
    // The artwork is drawn at twice the logical resolution.
    baseWidth = panel.getWidth() / 2;
    // Example: a 1200 by 800 image gives a 600-wide editor that is 400 plus the bottom bar tall.
    baseHeight = panel.getHeight() / 2 + bottomBarHeight;
    setBounds(0, 0, baseWidth, baseHeight);

    addAndMakeVisible(background);
    background.addMouseListener(this, false);
    background.setImage(panel);

    addAndMakeVisible(bannerButton);
    bannerButton.setImage(loadCommonImage("banner_png"), 2);
    bannerButton.onClick = [this] { menu.openWebPage(juce::URL(ProductInfo::makerUrl)); };

    addAndMakeVisible(settingsButton);
    settingsButton.setImage(loadCommonImage("settings_png"), 2);
    settingsButton.onClick = [this] { menu.show(); };

    aboutButton.setBounds(115, 105, 75, 75);
    addAndMakeVisible(aboutButton);
    aboutButton.onClick = [this] { about.toFront(true); };

    // Hidden behind the opaque panel until asked for.
    addAndMakeVisible(about);
    // toBack puts it below the opaque background, which covers the same area; the About button's
    // toFront shows it, and About's own mouseUp sends it back.
    about.toBack();
}

BaseEditor::~BaseEditor()
{
    // Polling stops before the meters it reads are deleted.
    stopTimer();
    for (juce::HashMap<int, Meter*>::Iterator i(meters); i.next();)
        delete i.getValue();
    meters.clear();

    background.removeMouseListener(this);
}

void BaseEditor::paint(juce::Graphics& g)
{
    // The whole editor, also where a wrapper has placed it away from its window's origin.
    g.fillAll(juce::Colours::black);
}

void BaseEditor::resized()
{
    // Setting our own size first undoes any resize the host attempts.
    setBounds(0, 0, baseWidth, baseHeight);

    const auto w = baseWidth;
    const auto h = baseHeight;
    const auto b = bottomBarHeight;
    // The panel image fills all but the bottom bar, where the banner, preset manager and settings
    // button are laid out from the editor's bottom edge.
    background.setBounds(0, 0, w, h - b);
    bannerButton.setBounds(2, h - b + 2, 171, 27);
    presetManager.setBounds(w - 500, h - 28, 120, 20);
    settingsButton.setBounds(w - 46, h - 28, 23, 27);
    about.setBounds(0, 0, w, h - b);
}

void BaseEditor::mouseUp(const juce::MouseEvent& e)
{
    // Right clicks on the background reach here through the mouse listener added in the
    // constructor.
    if (e.mods.isRightButtonDown())
        menu.show();
}

int BaseEditor::getControlParameterIndex(juce::Component& control)
{
    const auto id = control.getComponentID();
    // A control without an ID, or whose ID names no parameter, gives -1.
    if (id.isEmpty())
        return -1;

    if (auto* parameter = processor.valueTreeState.getParameter(id))
        return parameter->getParameterIndex();

    return -1;
}

void BaseEditor::timerCallback()
{
    // Without an engine there is nothing to read, and the meters are not updated.
    if (processor.dsp == nullptr)
        return;

    for (juce::HashMap<int, Meter*>::Iterator i(meters); i.next();)
        i.getValue()->setValue(processor.dsp->getMeterValue(i.getKey()));
}

juce::String BaseEditor::parameterIdFor(int parameterIndex) const
{
    // An out-of-range index and a slot that was never filled both yield an empty ID.
    if (parameterIndex < 0 || parameterIndex >= BaseProcessor::maxParameters)
        return {};

    return processor.parameterIds[(size_t) parameterIndex];
}

void BaseEditor::addKnob(Knob* knob, int parameterIndex)
{
    jassert(knob != nullptr);
    addAndMakeVisible(knob);
    knobs.add(knob);

    const auto id = parameterIdFor(parameterIndex);
    knob->setComponentID(id);
    // Without a parameter of that ID the attachment does nothing and the knob stays unbound.
    sliderAttachments.add(
        new juce::AudioProcessorValueTreeState::SliderAttachment(processor.valueTreeState, id, *knob));
}

void BaseEditor::addToggle(Toggle* toggle, int parameterIndex)
{
    jassert(toggle != nullptr);
    addAndMakeVisible(toggle);
    toggles.add(toggle);

    const auto id = parameterIdFor(parameterIndex);
    toggle->setComponentID(id);
    buttonAttachments.add(
        new juce::AudioProcessorValueTreeState::ButtonAttachment(processor.valueTreeState, id, *toggle));
}

void BaseEditor::addMeter(Meter* meter, int meterIndex)
{
    jassert(meter != nullptr);
    addAndMakeVisible(meter);

    // A second meter under the same index replaces the first; the old one is no longer polled.
    if (meters.contains(meterIndex) && meters[meterIndex] != meter)
        delete meters[meterIndex];
    meters.set(meterIndex, meter);

    if (!isTimerRunning())
        startTimer(meterIntervalMs);
}

void BaseEditor::applyUserSettings()
{
    menu.loadSettings();
}
} // namespace QMA
