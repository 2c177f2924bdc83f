/*
 * Checks the shared editor base, both on a bare editor and on the product editor, each built over
 * the product processor. Both fixture structs declare the processor before the editor, so the
 * processor exists when the editor is built and outlives it. ProductEditor replaces the menu's
 * popup opener with a counter, so right clicks and the settings button can be counted without
 * showing a menu. The tests cover size and layout, child order, binding controls to parameters,
 * meter refresh, the About overlay and teardown.
 */
#include "framework/qma_gui_editor.h"
#include "framework/test_qma_gui_support.h"
#include "product/TarnwickEditor.h"
#include "product/TarnwickProcessor.h"

#include <memory>

using namespace QMA;
using namespace QMA::TestSupport;

namespace
{
struct BareEditor
{
    TarnwickProcessor processor;
    BaseEditor editor{ processor };
};

struct ProductEditor
{
    ProductEditor()
    {
        editor->menu.openPopup = [this](juce::PopupMenu, std::function<void(int)>) { ++menusOpened; };
    }

    TarnwickProcessor processor;
    std::unique_ptr<TarnwickEditor> editor = std::make_unique<TarnwickEditor>(processor);
    int menusOpened = 0;
};
} // namespace

TEST(BaseEditor, SizeComesFromThePanelArtworkAndTheFooter)
{
    BareEditor bare;
    EXPECT_EQ(bare.editor.baseWidth, 1000);
    EXPECT_EQ(bare.editor.baseHeight, 148);
    // Height 148 is the 119-pixel panel plus a 29-pixel footer, which ends where the 27-pixel
    // footer buttons at y 121 end.
    EXPECT_EQ(bare.editor.getBounds(), juce::Rectangle<int>(0, 0, 1000, 148));
    EXPECT_TRUE(bare.editor.isOpaque());
}

TEST(BaseEditor, LaysOutTheSharedPartsAndKeepsThePresetListOffScreen)
{
    BareEditor bare;
    auto& e = bare.editor;

    struct Case
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        { &e.background, { 0, 0, 1000, 119 } },      { &e.bannerButton, { 2, 121, 171, 27 } },
        { &e.presetManager, { 500, 120, 120, 20 } }, { &e.settingsButton, { 954, 120, 23, 27 } },
        { &e.about, { 0, 0, 1000, 119 } },           { &e.aboutButton, { 115, 105, 75, 75 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.component->getBounds(), c.bounds) << c.component->getName();

    // Back to front.
    const std::vector<juce::Component*> order{ &e.about, &e.background, &e.bannerButton, &e.settingsButton,
                                               &e.aboutButton };
    // The overlay starts at the back, behind the panel image; the preset manager is laid out but
    // never added as a child, so it is not counted.
    ASSERT_EQ(e.getNumChildComponents(), (int) order.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(e.getChildComponent((int) i), order[i]) << i;

    EXPECT_EQ(e.presetManager.getParentComponent(), nullptr);

    // Footer buttons: two-frame strips from the framework's table.
    EXPECT_EQ(e.bannerButton.numFrames, 2);
    EXPECT_EQ(e.bannerButton.frameHeight, 54);
    EXPECT_EQ(e.settingsButton.numFrames, 2);
    EXPECT_EQ(e.settingsButton.frameWidth, 46);
}

TEST(BaseEditor, RefusesAHostResize)
{
    BareEditor bare;
    // A resize request leaves both the editor and the panel image at their fixed sizes.
    bare.editor.setSize(1200, 300);
    EXPECT_EQ(bare.editor.getBounds(), juce::Rectangle<int>(0, 0, 1000, 148));
    EXPECT_EQ(bare.editor.background.getBounds(), juce::Rectangle<int>(0, 0, 1000, 119));
}

TEST(BaseEditor, TimerStartsWithTheFirstMeterOnly)
{
    BareEditor bare;
    EXPECT_FALSE(bare.editor.isTimerRunning());

    // The editor takes the raw pointer, and adding the first meter starts the refresh timer at 41
    // ms.
    bare.editor.addMeter(new ImageMeter("GRMeter_png", 9, { 0, 0, 110, 29 }), 0);
    EXPECT_TRUE(bare.editor.isTimerRunning());
    EXPECT_EQ(bare.editor.getTimerInterval(), 41);
}

TEST(BaseEditor, ControlsAreBoundAndNamedByTheirParameter)
{
    BareEditor bare;
    auto& e = bare.editor;
    auto* knob = new Knob("KnobGain_png", 101, { 242, 33, 74, 74 });
    e.addKnob(knob, TarnwickParameter::gain);
    auto* toggle = new Toggle("ButtonLimit_png", { 157, 30, 40, 40 });
    e.addToggle(toggle, TarnwickParameter::limit);
    auto* unbound = new Knob("KnobRatio_png", 101, { 345, 33, 74, 74 });
    // Index 63 matches no parameter: the knob is still added and shown, but its ID stays empty.
    e.addKnob(unbound, 63);

    EXPECT_EQ(knob->getComponentID(), "Gain");
    EXPECT_EQ(knob->getParentComponent(), &e);
    EXPECT_TRUE(knob->isVisible());
    EXPECT_EQ(knob->getMaximum(), 1.0) << "the attachment gives the knob its parameter's range";

    auto* gain = bare.processor.valueTreeState.getParameter("Gain");
    gain->setValueNotifyingHost(0.8f);
    EXPECT_NEAR(knob->getValue(), 0.8, 1.0e-6);

    auto* limit = bare.processor.valueTreeState.getParameter("Limit");
    limit->setValueNotifyingHost(0.0f);
    EXPECT_FALSE(toggle->getToggleState());
    // A synchronous notification lets the attachment write the parameter before the next line
    // reads it; on is 1.0.
    toggle->setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(limit->getValue(), 1.0f);

    EXPECT_EQ(unbound->getComponentID(), "");
    EXPECT_TRUE(unbound->isVisible());
}

TEST(BaseEditor, ControlParameterIndexIsTheHostIndexOrMinusOne)
{
    ProductEditor p;
    auto& e = *p.editor;
    auto* gainKnob = e.knobs[0];
    ASSERT_EQ(gainKnob->getComponentID(), "Gain");

    const auto hostIndex = p.processor.valueTreeState.getParameter("Gain")->getParameterIndex();
    EXPECT_EQ(hostIndex, 4) << "the host meter comes first";
    // The index is looked up from a component ID that names a parameter; a component with no ID or
    // an unknown one gives -1.
    EXPECT_EQ(e.getControlParameterIndex(*gainKnob), hostIndex);
    EXPECT_EQ(e.getControlParameterIndex(e.background), -1);
    EXPECT_EQ(e.getControlParameterIndex(e.settingsButton), -1);

    juce::Component stranger;
    stranger.setComponentID("NoSuchParameter");
    EXPECT_EQ(e.getControlParameterIndex(stranger), -1);
}

TEST(BaseEditor, RightButtonReleaseOnThePanelOrFooterOpensTheMenu)
{
    ProductEditor p;
    auto& e = *p.editor;
    const juce::Point<float> onPanel{ 500.0f, 60.0f };
    const juce::Point<float> onFooter{ 300.0f, 135.0f };

    // The editor hears the panel image's events through its mouse listener.
    e.mouseUp(mouseEvent(e.background, onPanel, leftButton, onPanel));
    // A left release does nothing; a right release on the panel image or the footer, or a settings
    // button click, each opens the menu once.
    EXPECT_EQ(p.menusOpened, 0);
    e.mouseUp(mouseEvent(e.background, onPanel, rightButton, onPanel));
    EXPECT_EQ(p.menusOpened, 1);
    e.mouseUp(mouseEvent(e, onFooter, rightButton, onFooter));
    EXPECT_EQ(p.menusOpened, 2);

    e.settingsButton.onClick();
    EXPECT_EQ(p.menusOpened, 3);
}

TEST(BaseEditor, MetersFollowTheEngineOnEveryTick)
{
    ProductEditor p;
    auto& e = *p.editor;
    ASSERT_TRUE(e.meters.contains(0));
    ASSERT_TRUE(e.meters.contains(1));
    EXPECT_EQ(e.meters[0]->value, 0.0);

    // With the power off the engine reports no gain reduction on both meters.
    p.processor.dsp->parameterChanged(TarnwickParameter::power, 0.0f);
    // The engine was changed directly, skipping the processor; one timer tick then copies each
    // engine meter value into its meter.
    e.timerCallback();
    EXPECT_EQ(e.meters[0]->value, p.processor.dsp->getMeterValue(0));
    EXPECT_EQ(e.meters[1]->value, p.processor.dsp->getMeterValue(1));
}

TEST(BaseEditor, AboutHotSpotBringsThePanelToTheFrontAndAClickSendsItBack)
{
    ProductEditor p;
    auto& e = *p.editor;
    EXPECT_EQ(e.getIndexOfChildComponent(&e.about), 0);

    // The hot spot brings the overlay to the top of the child order, and a click on it returns it
    // to index 0.
    e.aboutButton.onClick();
    EXPECT_EQ(e.getIndexOfChildComponent(&e.about), e.getNumChildComponents() - 1);

    e.about.mouseUp(mouseEvent(e.about, { 10.0f, 10.0f }, leftButton, { 10.0f, 10.0f }));
    EXPECT_EQ(e.getIndexOfChildComponent(&e.about), 0);
}

TEST(BaseEditor, ClosingDeletesTheMetersWithoutTouchingThemAgain)
{
    ProductEditor p;
    juce::Component::SafePointer<Meter> meter(p.editor->meters[0]);
    ASSERT_NE(meter.getComponent(), nullptr);
    // The safe pointer reads null once the editor is gone, so deleting the editor deletes the
    // meters it took in addMeter.
    p.editor.reset();
    EXPECT_EQ(meter.getComponent(), nullptr);
}
