#include "product/TarnwickEditor.h"

#include "product/TarnwickProcessor.h"

namespace QMA
{
namespace
{
struct ToggleRow
{
    const char* image;
    int parameterIndex;
    juce::Rectangle<int> bounds;
    bool inverted;
    int numColumns;
};

const ToggleRow toggleRows[] = {
    { "PowerSwitch_png", TarnwickParameter::power, { 30, 33, 88, 51 }, false, 1 },
    // Limit and Link are drawn pressed in when on, which is the bottom row of their strips.
    { "ButtonLimit_png", TarnwickParameter::limit, { 157, 30, 40, 40 }, true, 1 },
    // The right column holds a darker tint that this product never shows.
    { "ButtonLink_png", TarnwickParameter::link, { 194, 30, 40, 40 }, true, 2 },
};

struct KnobRow
{
    const char* image;
    int parameterIndex;
    juce::Rectangle<int> bounds;
    bool linked;
};

const KnobRow knobRows[] = {
    { "KnobGain_png", TarnwickParameter::gain, { 242, 33, 74, 74 }, true },
    { "KnobRatio_png", TarnwickParameter::ratio, { 345, 33, 74, 74 }, false },
    { "KnobAttack_png", TarnwickParameter::attack, { 447, 33, 74, 74 }, false },
    { "KnobRelease_png", TarnwickParameter::release, { 549, 33, 74, 74 }, false },
    { "KnobOutput_png", TarnwickParameter::output, { 649, 33, 74, 74 }, true },
};

struct MeterRow
{
    const char* image;
    int numFrames;
    int meterIndex;
    juce::Rectangle<int> bounds;
};

constexpr int gainReductionMeter = 0;
constexpr int thresholdMeter = 1;

// Both strips run from dark to lit, while the engine reports 1 for no gain reduction.
const MeterRow meterRows[] = {
    { "GRMeter_png", 9, gainReductionMeter, { 735, 52, 110, 29 } },
    { "ThreshMeter_png", 11, thresholdMeter, { 845, 52, 27, 30 } },
};

constexpr int knobFrames = 101;
} // namespace

TarnwickEditor::TarnwickEditor(TarnwickProcessor& processorToEdit) : BaseEditor(processorToEdit)
{
    for (const auto& row : toggleRows)
    {
        auto* toggle = new Toggle(row.image, row.bounds);
        toggle->inverted = row.inverted;
        toggle->setNumColumns(row.numColumns);
        toggle->setColumn(0);
        addToggle(toggle, row.parameterIndex);
    }

    for (const auto& row : knobRows)
    {
        auto* knob = new Knob(row.image, knobFrames, row.bounds);
        auto* link = processorToEdit.link.get();
        if (row.linked && link != nullptr)
        {
            // The link acts only on the user's own right-button drag of Gain or Output.
            const auto id = processorToEdit.parameterIds[(size_t) row.parameterIndex];
            knob->onRightMouseDown = [link, id] { link->beginUserGesture(id); };
            knob->onRightDragMoved = [link](double from, double to) { link->followUserMove((float) from, (float) to); };
            knob->onRightMouseUp = [link] { link->endUserGesture(); };
        }
        addKnob(knob, row.parameterIndex);
    }

    for (const auto& row : meterRows)
    {
        auto* meter = new ImageMeter(row.image, row.numFrames, row.bounds);
        meter->inverted = true;
        addMeter(meter, row.meterIndex);
    }

    aboutButton.setBounds(890, 10, 100, 100);
    about.versionLabel.setTopLeftPosition(baseWidth - 140, 15);

    applyUserSettings();
}

TarnwickEditor::~TarnwickEditor()
{
    // A window closed while the right button is still held ends the user's gesture with it.
    if (auto* link = static_cast<TarnwickProcessor&>(processor).link.get())
        link->endUserGesture();
}
} // namespace QMA
