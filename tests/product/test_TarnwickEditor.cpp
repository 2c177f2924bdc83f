/*
 * Tests the Tarnwick editor against a real processor: where each control sits, which parameter it
 * follows, which artwork frame it draws, and the right-drag coupling of Gain and Output. The
 * fixture builds a processor and an editor on it, replaces the menu's popup with a no-op, and
 * finds controls by component ID. shownToggleRow and shownMeterFrame render the whole editor and
 * look up which frame of the control's own image best matches the pixels inside its bounds. So
 * they check what is drawn, not only the control's state.
 */
#include "framework/test_qma_gui_support.h"
#include "product/TarnwickEditor.h"
#include "product/TarnwickProcessor.h"

#include <memory>

using namespace QMA;
using namespace QMA::TestSupport;

namespace
{
class TarnwickEditorTest : public testing::Test
{
protected:
    TarnwickEditorTest()
    {
        // With this in place, any menu request the tests trigger returns at once and opens no real
        // popup.
        editor->menu.openPopup = [](juce::PopupMenu, std::function<void(int)>) {};
    }

    juce::RangedAudioParameter& parameter(const char* id) { return *processor.valueTreeState.getParameter(id); }

    Knob& knob(const char* id)
    {
        for (auto* k : editor->knobs)
            if (k->getComponentID() == id)
                return *k;
        // Throwing fails the test at once instead of returning a reference to nothing.
        throw std::runtime_error("no knob");
    }

    Toggle& toggle(const char* id)
    {
        for (auto* t : editor->toggles)
            if (t->getComponentID() == id)
                return *t;
        throw std::runtime_error("no toggle");
    }

    /** The frame the whole editor shows inside a control's rectangle. */
    int shownToggleRow(Toggle& t)
    {
        const auto drawn = snapshot(*editor, t.getBounds());
        // Toggle images hold two rows. The column offset picks the toggle's column, and black is
        // the colour behind the frames.
        return closestFrame(drawn, t.image, 2, t.frameWidth, t.frameHeight, t.getColumn() * t.frameWidth,
                            juce::Colours::black);
    }

    int shownMeterFrame(int meterIndex)
    {
        auto* meter = dynamic_cast<ImageMeter*>(editor->meters[meterIndex]);
        const auto drawn = snapshot(*editor, meter->getBounds());
        return closestFrame(drawn, meter->image, meter->numFrames, meter->frameWidth, meter->frameHeight, 0,
                            juce::Colours::black);
    }

    TarnwickProcessor processor;
    // Declared after the processor, so it is built from a complete processor and destroyed before
    // it.
    std::unique_ptr<TarnwickEditor> editor = std::make_unique<TarnwickEditor>(processor);
};
} // namespace

TEST(TarnwickProcessorEditor, IsTheProductWindow)
{
    TarnwickProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    EXPECT_NE(dynamic_cast<TarnwickEditor*>(editor.get()), nullptr);
}

TEST_F(TarnwickEditorTest, EveryControlSitsAtItsBoundsBoundToItsParameter)
{
    struct Case
    {
        juce::Component* control;
        const char* id;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        { editor->toggles[0], "Power", { 30, 33, 88, 51 } },  { editor->toggles[1], "Limit", { 157, 30, 40, 40 } },
        { editor->toggles[2], "Link", { 194, 30, 40, 40 } },  { editor->knobs[0], "Gain", { 242, 33, 74, 74 } },
        { editor->knobs[1], "Ratio", { 345, 33, 74, 74 } },   { editor->knobs[2], "Attack", { 447, 33, 74, 74 } },
        { editor->knobs[3], "Release", { 549, 33, 74, 74 } }, { editor->knobs[4], "Output", { 649, 33, 74, 74 } },
        { editor->meters[0], "", { 735, 52, 110, 29 } },      { editor->meters[1], "", { 845, 52, 27, 30 } },
    };

    // Registration order is the table's, on top of the five shared parts, and nothing else.
    const int firstControl = 5;
    // Five shared parts plus the ten controls in the table give 15 children.
    EXPECT_EQ(editor->getNumChildComponents(), firstControl + (int) std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        EXPECT_EQ(c.control->getBounds(), c.bounds) << c.id;
        EXPECT_EQ(c.control->getComponentID(), c.id);
        EXPECT_TRUE(c.control->isVisible()) << c.id;
        // Power is child 5, and the last meter is child 14.
        EXPECT_EQ(editor->getIndexOfChildComponent(c.control), firstControl + (int) i) << c.id;
    }

    EXPECT_EQ(editor->aboutButton.getBounds(), juce::Rectangle<int>(890, 10, 100, 100));
    EXPECT_EQ(editor->about.versionLabel.getPosition(), juce::Point<int>(860, 15));

    // Each knob follows its own parameter and no other.
    for (const char* id : { "Gain", "Ratio", "Attack", "Release", "Output" })
    {
        // The value is normalised, and the knob shows the same normalised value.
        parameter(id).setValueNotifyingHost(0.25f);
        EXPECT_NEAR(knob(id).getValue(), 0.25, 1.0e-6) << id;
        parameter(id).setValueNotifyingHost(0.75f);
        EXPECT_NEAR(knob(id).getValue(), 0.75, 1.0e-6) << id;
    }
    for (const char* id : { "Power", "Limit", "Link" })
    {
        parameter(id).setValueNotifyingHost(0.0f);
        EXPECT_FALSE(toggle(id).getToggleState()) << id;
        parameter(id).setValueNotifyingHost(1.0f);
        EXPECT_TRUE(toggle(id).getToggleState()) << id;
    }
}

TEST_F(TarnwickEditorTest, SwitchesShowTheirStateInTheArtwork)
{
    struct Case
    {
        const char* id;
        float value;
        int row;
    };
    // Power lights its top row when on; Limit and Link are pressed in (bottom row) when on.
    const Case cases[] = {
        { "Power", 1.0f, 0 }, { "Power", 0.0f, 1 }, { "Limit", 1.0f, 1 },
        { "Limit", 0.0f, 0 }, { "Link", 1.0f, 1 },  { "Link", 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        parameter(c.id).setValueNotifyingHost(c.value);
        EXPECT_EQ(shownToggleRow(toggle(c.id)), c.row) << c.id << " at " << c.value;
    }
    EXPECT_EQ(toggle("Link").getNumColumns(), 2);
}

TEST_F(TarnwickEditorTest, KnobsShowTheFrameOfTheirParameter)
{
    // Normalised 0, 0.5 and 1 must give frames 0, 50 and 100, both in the knob's state and in the
    // drawn pixels.
    for (const auto& [value, frame] : { std::pair{ 0.0f, 0 }, std::pair{ 0.5f, 50 }, std::pair{ 1.0f, 100 } })
    {
        parameter("Ratio").setValueNotifyingHost(value);
        auto& ratio = knob("Ratio");
        const auto drawn = snapshot(*editor, ratio.getBounds());
        const auto shown = closestFrame(drawn, ratio.image, ratio.numFrames, ratio.frameWidth, ratio.frameHeight);
        EXPECT_EQ(ratio.getFrameIndex(), frame);
        EXPECT_EQ(shown, frame) << value;
    }
}

TEST_F(TarnwickEditorTest, LampsShowTheEngineMeterInvertedStrips)
{
    struct Case
    {
        double value;
        int grFrame, thresholdFrame;
    };
    // A higher meter value shows a lower frame. 1.0 gives frame 0 on both meters, and 0.0 gives
    // frame 8 on the first and frame 10 on the second.
    for (const auto& c : { Case{ 0.5, 4, 5 }, Case{ 1.0, 0, 0 }, Case{ 0.0, 8, 10 } })
    {
        editor->meters[0]->setValue(c.value);
        editor->meters[1]->setValue(c.value);
        EXPECT_EQ(shownMeterFrame(0), c.grFrame) << c.value;
        EXPECT_EQ(shownMeterFrame(1), c.thresholdFrame) << c.value;
    }
}

TEST_F(TarnwickEditorTest, RightDragOnGainMovesOutputTheOppositeWay)
{
    auto& gain = parameter("Gain");
    auto& output = parameter("Output");
    const auto gainBefore = gain.getValue();
    const auto outputBefore = output.getValue();

    // An upward drag of 43 pixels at 215 pixels per full turn raises Gain by 0.2. Output must fall
    // by the same amount.
    drag(knob("Gain"), rightButton, 0.0f, -43.0f);
    const auto moved = gain.getValue() - gainBefore;
    EXPECT_NEAR(moved, 43.0f / 215.0f, 1.0e-5f) << "215 pixels for a full turn by default";
    EXPECT_NEAR(output.getValue(), outputBefore - moved, 1.0e-5f);
    EXPECT_FALSE(processor.link->enabled.load()) << "the release switches the coupling off";

    const auto outputAfterRightDrag = output.getValue();
    // A downward drag of 20 pixels lowers Gain and leaves the link off.
    drag(knob("Gain"), leftButton, 0.0f, 20.0f);
    EXPECT_LT(gain.getValue(), gainBefore + moved);
    EXPECT_EQ(output.getValue(), outputAfterRightDrag) << "a left drag leaves Output alone";

    // 21.5 pixels of 215 is 0.1. A right drag on Output moves only Output itself, upward.
    drag(knob("Output"), rightButton, 0.0f, -21.5f);
    EXPECT_NEAR(output.getValue() - outputAfterRightDrag, 0.1f, 1.0e-5f);
}

TEST_F(TarnwickEditorTest, OtherKnobsNeverCoupleAndTheLinkIsOffAfterClosing)
{
    const auto outputBefore = parameter("Output").getValue();
    // Ratio is dragged with the right button, and Output must not move.
    drag(knob("Ratio"), rightButton, 0.0f, -40.0f);
    EXPECT_EQ(parameter("Output").getValue(), outputBefore);

    // Closed with the right button still held on Gain.
    auto& gain = knob("Gain");
    const auto centre = gain.getLocalBounds().getCentre().toFloat();
    // Pressing the right button on Gain turns the link on. Destroying the editor with the button
    // still down must turn it off again.
    gain.mouseDown(mouseEvent(gain, centre, rightButton, centre));
    EXPECT_TRUE(processor.link->enabled.load());
    editor.reset();
    EXPECT_FALSE(processor.link->enabled.load());
}
