/*
 * Tests image loading from the plugin's and the shared embedded resource tables, the relative
 * comparison approximatelyEqual, and the strip-based widgets. Each widget draws one frame cut from
 * a strip image held at twice the logical size. Drawn output is checked by snapshotting the widget
 * at scale 2 and asking closestFrame which strip frame it resembles. The frame index each widget
 * reports is checked against the same expected numbers.
 */
#include "framework/qma_gui_widgets.h"
#include "framework/test_qma_gui_support.h"

#include <CommonBinaryData.h>
#include <PluginBinaryData.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace QMA;
using namespace QMA::TestSupport;

//==============================================================================
TEST(EmbeddedResources, ProductAndFrameworkImagesDecodeAtTheirStripSizes)
{
    struct Case
    {
        const char* name;
        bool common;
        int width, height;
    };
    // Pixel sizes of each strip; a knob strip is 101 frames of 148 by 148, so 101 × 148 = 14948
    // high.
    const Case cases[] = {
        { "Background_png", false, 2000, 238 }, { "About_png", false, 2000, 236 },
        { "KnobGain_png", false, 148, 14948 },  { "KnobOutput_png", false, 148, 14948 },
        { "PowerSwitch_png", false, 176, 204 }, { "ButtonLimit_png", false, 80, 162 },
        { "ButtonLink_png", false, 160, 162 },  { "GRMeter_png", false, 220, 522 },
        { "ThreshMeter_png", false, 54, 660 },  { "banner_png", true, 342, 108 },
        { "settings_png", true, 46, 108 },
    };

    for (const auto& c : cases)
    {
        // The flag picks which of the two tables the name is looked up in.
        const auto image = c.common ? loadCommonImage(c.name) : loadPluginImage(c.name);
        EXPECT_EQ(image.getWidth(), c.width) << c.name;
        EXPECT_EQ(image.getHeight(), c.height) << c.name;
    }
}

TEST(EmbeddedResources, LookupByNameFindsOnlyTheTablesOwnResources)
{
    // Set to -1 before each lookup so the test sees that the lookup writes the size, 0 when the
    // name is not found.
    int size = -1;
    EXPECT_EQ(PluginBinaryData::getNamedResource("KnobGain_png", size), PluginBinaryData::KnobGain_png);
    EXPECT_EQ(size, PluginBinaryData::KnobGain_pngSize);

    // banner_png exists only in the common table, so the plugin table must not return it.
    for (const char* name : { "Nothing_png", "", "banner_png", "source_sans_pro_LICENSE_md" })
    {
        size = -1;
        EXPECT_EQ(PluginBinaryData::getNamedResource(name, size), nullptr) << name;
        EXPECT_EQ(size, 0) << name;
    }

    size = -1;
    EXPECT_EQ(CommonBinaryData::getNamedResource("source_sans_pro_LICENSE_md", size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_NE(CommonBinaryData::getNamedResource("source_sans_pro_otf", size), nullptr);
    EXPECT_GT(size, 0);

    // The original filename is looked up by resource name; the file name itself is not a key.
    EXPECT_STREQ(CommonBinaryData::getNamedResourceOriginalFilename("banner_png"), "banner.png");
    EXPECT_EQ(CommonBinaryData::getNamedResourceOriginalFilename("banner.png"), nullptr);
}

TEST(EmbeddedResources, UnknownImageNameGivesANullImage)
{
    EXPECT_TRUE(loadPluginImage("Missing_png").isNull());
    EXPECT_TRUE(loadCommonImage("").isNull());
}

//==============================================================================
TEST(ApproximatelyEqual, ToleranceScalesWithMagnitudeForBothSigns)
{
    const auto eps = std::numeric_limits<double>::epsilon();
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        double a, b;
        bool equal;
    };
    // Cases show the tolerance grows with magnitude: 1 and 1 + eps match but 1 and 1 + 4 eps do
    // not. Near zero only values down to the smallest normal double count as zero, so 1e-300
    // differs. Infinities match only their own sign, and NaN matches nothing.
    const Case cases[] = {
        { 0.5, 0.5, true },
        { 1.0, 1.0 + eps, true },
        { -1.0, -1.0 - eps, true },
        { -1000.0, -1000.0 * (1.0 + eps / 2), true },
        { 0.0, std::numeric_limits<double>::min(), true },
        { 0.0, 1.0e-300, false },
        { 1.0, 1.0 + 4 * eps, false },
        { -0.5, 0.5, false },
        { inf, inf, true },
        { inf, -inf, false },
        { nan, nan, false },
        { 1.0, nan, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ(approximatelyEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

//==============================================================================
class KnobTest : public testing::Test
{
protected:
    KnobTest() { knob.setRange(0.0, 1.0); }

    int drawnFrame()
    {
        // The snapshot is taken at scale 2, so each drawn pixel lines up with one strip pixel of a
        // 148-pixel frame.
        return closestFrame(snapshot(knob), knob.image, knob.numFrames, knob.frameWidth, knob.frameHeight);
    }

    // 101 frames over a 74 by 74 area, half the 148-pixel frame size.
    Knob knob{ "KnobGain_png", 101, { 242, 33, 74, 74 } };
};

TEST_F(KnobTest, TakesItsBoundsAndStripGeometry)
{
    EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(242, 33, 74, 74));
    EXPECT_EQ(knob.frameWidth, 148);
    EXPECT_EQ(knob.frameHeight, 148);
    EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(knob.getTextBoxPosition(), juce::Slider::NoTextBox);
}

TEST_F(KnobTest, DrawsTheTruncatedFrameForTheValue)
{
    struct Case
    {
        double value;
        int frame;
    };
    // Frame is the value times 100 truncated: 0.0149 gives 1.49 and so frame 1, and the largest
    // double below 1 gives 99, not 100.
    const Case cases[] = {
        { 0.0, 0 }, { 0.5, 50 }, { 0.99, 99 }, { std::nextafter(1.0, 0.0), 99 }, { 1.0, 100 }, { 0.0149, 1 },
    };

    for (const auto& c : cases)
    {
        // The slider ignores a move within epsilon of where it stands.
        knob.setValue(0.25, juce::dontSendNotification);
        // Moving first to 0.25 makes this call a real move, even when the case value equals the
        // previous one.
        knob.setValue(c.value, juce::dontSendNotification);
        EXPECT_EQ(knob.getFrameIndex(), c.frame) << c.value;
        EXPECT_EQ(drawnFrame(), c.frame) << c.value;
    }
}

TEST_F(KnobTest, FrameIsLinearInTheValueEvenOnASkewedRange)
{
    // A skew of 0.3 would put 5 well away from the middle of the slider's travel, yet the frame is
    // (5 − 0) / (10 − 0) × 100 = 50.
    knob.setRange(0.0, 10.0);
    knob.setSkewFactor(0.3);
    knob.setValue(5.0, juce::dontSendNotification);
    EXPECT_EQ(knob.getFrameIndex(), 50);
}

TEST_F(KnobTest, RightButtonCallbacksRunBeforeTheSliderSeesTheEvent)
{
    struct Recorder : juce::Slider::Listener
    {
        std::vector<juce::String>& events;
        explicit Recorder(std::vector<juce::String>& e) : events(e) {}
        void sliderValueChanged(juce::Slider*) override {}
        void sliderDragStarted(juce::Slider*) override { events.push_back("drag started"); }
        void sliderDragEnded(juce::Slider*) override { events.push_back("drag ended"); }
    };

    std::vector<juce::String> events;
    Recorder recorder(events);
    knob.addListener(&recorder);
    knob.onRightMouseDown = [&] { events.push_back("right down"); };
    knob.onRightMouseUp = [&] { events.push_back("right up"); };
    // Each move callback receives the value before and after the move.
    knob.onRightDragMoved = [&](double from, double to)
    { events.push_back("right moved " + juce::String(from, 2) + " to " + juce::String(to, 2)); };

    knob.setValue(0.5, juce::dontSendNotification);
    // 25 pixels upward from 0.5 reaches 0.6, so one full range spans 250 pixels of drag.
    drag(knob, rightButton, 0.0f, -25.0f);
    // Right down comes before the slider's drag start, and right up comes before its drag end.
    EXPECT_EQ(events, (std::vector<juce::String>{ "right down", "drag started", "right moved 0.50 to 0.60", "right up",
                                                  "drag ended" }))
        << "a move is reported after the slider has told its listeners";
    EXPECT_NEAR(knob.getValue(), 0.5 + 25.0 / 250.0, 1.0e-9) << "a right drag moves the knob like a left drag";

    events.clear();
    knob.setDoubleClickReturnValue(true, 0.2);
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    // A double-click with the right button should jump to the return value 0.2 and report it as a
    // move from 0.6.
    knob.mouseDoubleClick(mouseEvent(knob, centre, rightButton, centre));
    EXPECT_EQ(events, (std::vector<juce::String>{ "drag started", "drag ended", "right moved 0.60 to 0.20" }))
        << "a right double-click's return to the default is a move too";

    events.clear();
    // A left drag fires none of the right-button callbacks.
    drag(knob, leftButton, 0.0f, 10.0f);
    EXPECT_EQ(events, (std::vector<juce::String>{ "drag started", "drag ended" }));
    knob.removeListener(&recorder);
}

TEST_F(KnobTest, RightDragWithoutCallbacksActsLikeALeftDrag)
{
    knob.setValue(0.2, juce::dontSendNotification);
    // A horizontal drag of 50 pixels also moves the value: 0.2 + 50 / 250 = 0.4.
    drag(knob, rightButton, 50.0f, 0.0f);
    EXPECT_NEAR(knob.getValue(), 0.4, 1.0e-9);
}

TEST(KnobWithoutImage, PaintsNothingButStillDrags)
{
    // A name missing from the table leaves a null image and zero frame sizes.
    Knob knob("NoSuchStrip_png", 101, { 0, 0, 74, 74 });
    knob.setRange(0.0, 1.0);
    EXPECT_EQ(knob.frameWidth, 0);
    EXPECT_EQ(knob.frameHeight, 0);

    const auto drawn = snapshot(knob);
    EXPECT_EQ(meanDifference(drawn, juce::Image(juce::Image::ARGB, drawn.getWidth(), drawn.getHeight(), true)), 0.0);

    drag(knob, leftButton, 0.0f, -25.0f);
    // The value starts at 0, so a 25-pixel upward drag gives 25 / 250 = 0.1.
    EXPECT_NEAR(knob.getValue(), 0.1, 1.0e-9);
}

//==============================================================================
TEST(ImageMeter, InvertedStripsShowTheListedFrames)
{
    struct Case
    {
        const char* image;
        int numFrames;
        double value;
        int frame;
    };
    // Inverted frame is (numFrames − 1) − trunc(value × (numFrames − 1)): for 9 frames 2/3 gives 8
    // − trunc(5.33) = 3, and 7/8 gives 8 − 7 = 1.
    const Case cases[] = {
        { "GRMeter_png", 9, 1.0, 0 },
        { "GRMeter_png", 9, 2.0 / 3.0, 3 },
        { "GRMeter_png", 9, 0.5, 4 },
        { "GRMeter_png", 9, 1.0 / 3.0, 6 },
        { "GRMeter_png", 9, 0.0, 8 },
        { "GRMeter_png", 9, 7.0 / 8.0, 1 },
        { "GRMeter_png", 9, std::nextafter(1.0, 0.0), 1 },
        { "ThreshMeter_png", 11, 1.0, 0 },
        { "ThreshMeter_png", 11, 2.0 / 3.0, 4 },
        { "ThreshMeter_png", 11, 0.5, 5 },
        { "ThreshMeter_png", 11, 1.0 / 3.0, 7 },
        { "ThreshMeter_png", 11, 0.0, 10 },
    };

    for (const auto& c : cases)
    {
        ImageMeter meter(c.image, c.numFrames, { 0, 0, 0, 0 });
        // Half the frame size makes the scale-2 snapshot match the strip pixel for pixel.
        meter.setSize(meter.frameWidth / 2, meter.frameHeight / 2);
        meter.inverted = true;
        meter.setValue(c.value);
        EXPECT_EQ(meter.getFrameIndex(), c.frame) << c.image << " at " << c.value;
        EXPECT_EQ(closestFrame(snapshot(meter), meter.image, meter.numFrames, meter.frameWidth, meter.frameHeight),
                  c.frame)
            << c.image << " at " << c.value;
    }
}

TEST(ImageMeter, StartsAtZeroAndLimitsValuesToTheUnitRange)
{
    ImageMeter meter("GRMeter_png", 9, { 735, 52, 110, 29 });
    EXPECT_EQ(meter.getBounds(), juce::Rectangle<int>(735, 52, 110, 29));
    EXPECT_EQ(meter.value, 0.0);
    EXPECT_EQ(meter.getFrameIndex(), 0);
    meter.inverted = true;
    // Value 0 inverted maps to 8 − 0 = 8.
    EXPECT_EQ(meter.getFrameIndex(), 8) << "a new inverted meter shows its bottom frame";

    meter.setValue(1.5);
    EXPECT_EQ(meter.value, 1.0);
    meter.setValue(-0.2);
    EXPECT_EQ(meter.value, 0.0);
    meter.setValue(std::numeric_limits<double>::quiet_NaN());
    // NaN is stored as 0, like a value below the range.
    EXPECT_EQ(meter.value, 0.0);
}

TEST(ImageMeter, RepaintsOnlyWhenTheValueMoves)
{
    // Counts the repaints a visible component asks for, without a screen to paint on.
    struct RepaintCounter : juce::CachedComponentImage
    {
        int repaints = 0;
        void paint(juce::Graphics&) override {}
        // Each invalidation is counted as one repaint request.
        bool invalidateAll() override { return ++repaints, false; }
        bool invalidate(const juce::Rectangle<int>&) override { return ++repaints, false; }
        void releaseResources() override {}
    };

    ImageMeter meter("ThreshMeter_png", 11, { 0, 0, 27, 30 });
    meter.setVisible(true);
    auto* counter = new RepaintCounter();
    // The component takes ownership of the counter, which is why it is created with new and never
    // deleted here.
    meter.setCachedComponentImage(counter);
    // Counting starts from here, whatever installing the counter or showing the meter requested.
    counter->repaints = 0;

    struct Step
    {
        double value;
        int repaintsSoFar;
    };
    // 0.5 + 1e-17 rounds to exactly 0.5 as a double, so it is no move. -0.2 repaints because it
    // differs from the stored 1, but the 0 that follows matches the stored 0.
    const Step steps[] = {
        { 0.0, 0 },
        { 0.5, 1 },
        { 0.5, 1 },
        { 0.5 + 1.0e-17, 1 },
        { 0.6, 2 },
        // Held above the range: stored as 1 each time, compared unlimited, so it repaints each time.
        { 1.5, 3 },
        { 1.5, 4 },
        { 1.0, 4 },
        { -0.2, 5 },
        { 0.0, 5 },
    };
    for (const auto& step : steps)
    {
        meter.setValue(step.value);
        EXPECT_EQ(counter->repaints, step.repaintsSoFar) << step.value;
    }
}

//==============================================================================
TEST(Toggle, DrawsTheRowForItsStateAndInversion)
{
    struct Case
    {
        bool inverted, on, topRow;
    };
    // The top row shows when the state differs from the inversion: on and not inverted, or off and
    // inverted.
    const Case cases[] = {
        { false, true, true }, { false, false, false }, { true, true, false }, { true, false, true }
    };

    for (const auto& c : cases)
    {
        Toggle toggle("PowerSwitch_png", { 30, 33, 88, 51 });
        toggle.inverted = c.inverted;
        toggle.setToggleState(c.on, juce::dontSendNotification);
        EXPECT_EQ(toggle.showsTopRow(), c.topRow);

        const auto drawn = snapshot(toggle);
        const auto frame = closestFrame(drawn, toggle.image, 2, toggle.frameWidth, toggle.frameHeight);
        EXPECT_EQ(frame, c.topRow ? 0 : 1) << "inverted " << c.inverted << ", on " << c.on;
    }
}

TEST(Toggle, TwoColumnStripDrawsOnlyTheChosenColumn)
{
    Toggle toggle("ButtonLink_png", { 194, 30, 40, 40 });
    EXPECT_EQ(toggle.frameWidth, 160);
    // Two columns halve the 160-pixel strip to 80-pixel frames, and the 162-pixel height gives two
    // rows of 81.
    toggle.setNumColumns(2);
    EXPECT_EQ(toggle.frameWidth, 80);
    EXPECT_EQ(toggle.frameHeight, 81);

    const auto drawn = snapshot(toggle);
    // The toggle is off and not inverted, so it should draw the bottom row of the first column,
    // which starts at y 81.
    const auto left = stripRegion(toggle.image, { 0, 81, 80, 81 }, drawn.getWidth(), drawn.getHeight());
    const auto right = stripRegion(toggle.image, { 80, 81, 80, 81 }, drawn.getWidth(), drawn.getHeight());
    EXPECT_LT(meanDifference(drawn, left), meanDifference(drawn, right));
    EXPECT_LT(meanDifference(drawn, left), 1.0);
}

//==============================================================================
TEST(ImageButton, ShowsTheDownFrameOnlyWhilePressed)
{
    // A null image with one frame gives zero frame sizes.
    ImageButton button(juce::Image(), 1, {});
    EXPECT_EQ(button.getName(), "ImageButton");
    EXPECT_EQ(button.frameWidth, 0);

    // The 46 by 108 settings image holds two frames of 46 by 54, twice the 23 by 27 bounds.
    button.setImage(loadCommonImage("settings_png"), 2);
    button.setBounds(0, 0, 23, 27);
    EXPECT_EQ(button.frameWidth, 46);
    EXPECT_EQ(button.frameHeight, 54);

    struct Case
    {
        juce::Button::ButtonState state;
        int frame;
    };
    // Hovering keeps the up frame; only the pressed state shows frame 1.
    for (const auto& c : { Case{ juce::Button::buttonNormal, 0 }, Case{ juce::Button::buttonOver, 0 },
                           Case{ juce::Button::buttonDown, 1 } })
    {
        button.setState(c.state);
        EXPECT_EQ(closestFrame(snapshot(button), button.image, 2, button.frameWidth, button.frameHeight), c.frame)
            << "state " << (int) c.state;
    }
}

TEST(TransparentButton, DrawsNothingButTakesClicksOverItsWholeArea)
{
    juce::Component parent;
    parent.setSize(200, 200);
    parent.setVisible(true);
    TransparentButton button;
    EXPECT_EQ(button.getName(), "TransparentButton");
    button.setBounds(50, 50, 100, 100);
    parent.addAndMakeVisible(button);

    const auto drawn = snapshot(button);
    EXPECT_EQ(meanDifference(drawn, juce::Image(juce::Image::ARGB, drawn.getWidth(), drawn.getHeight(), true)), 0.0);

    // Hit testing covers all of the 100 by 100 bounds, 50 through 149, while 150 is past the edge
    // and falls to the parent.
    EXPECT_EQ(parent.getComponentAt(50, 50), &button);
    EXPECT_EQ(parent.getComponentAt(149, 149), &button);
    EXPECT_EQ(parent.getComponentAt(150, 150), &parent);
    EXPECT_EQ(parent.getComponentAt(49, 100), &parent);
}
