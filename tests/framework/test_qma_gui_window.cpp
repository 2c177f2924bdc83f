// The editor in a real window, with mouse events going through JUCE's own dispatch: hit testing,
// mouse listeners and the buttons' click logic. These need an X display and skip without one;
// run them with `xvfb-run -a tarnwick_tests --gtest_filter='EditorWindow*'`.

#include "framework/test_qma_gui_support.h"
#include "product/TarnwickEditor.h"
#include "product/TarnwickProcessor.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>

using namespace QMA;
using namespace QMA::TestSupport;

namespace
{
/** Without a window manager some of JUCE's window property requests fail, and Xlib's default
    handler ends the process on any error. Looked up at run time, as JUCE itself loads Xlib. */
void ignoreXErrors()
{
    using ErrorHandler = int (*)(void*, void*);
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);

    // The handler type is spelled with void pointers, so no X headers are needed. A handler that
    // returns 0 lets the process carry on after an X error. If libX11 or the symbol cannot be
    // found, nothing is installed and Xlib's default handler stays.
    if (auto* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<SetErrorHandler>(dlsym(xlib, "XSetErrorHandler")))
            setHandler([](void*, void*) { return 0; });
}

// Each test gets a fresh processor and an editor shown as its own desktop window. Mouse events
// enter through the window's peer, so hit testing starts at the top of the window rather than at a
// chosen component.
class EditorWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip returns from SetUp before the editor exists, and TearDown still runs, which is
        // why TearDown checks the editor for null.
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display";

        // Installed before addToDesktop, because creating the window is what makes the property
        // requests that can fail.
        ignoreXErrors();
        editor = std::make_unique<TarnwickEditor>(processor);
        // A real popup menu would block the test. Each request for one only increments the count,
        // which the tests compare.
        editor->menu.openPopup = [this](juce::PopupMenu, std::function<void(int)>) { ++menusOpened; };
        editor->addToDesktop(0);
        editor->setVisible(true);
        // The peer exists only after addToDesktop.
        peer = editor->getPeer();
        ASSERT_NE(peer, nullptr);
        // Timestamps start from the wall clock; each call to mouse() then advances them.
        time = juce::Time::currentTimeMillis();
    }

    void TearDown() override
    {
        // The desktop scale factor is process-wide, so it is put back to 1 before the next test
        // opens its window.
        juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
    }

    /** Moves the pointer to an editor position with the given buttons held, as the window would. */
    void mouse(juce::Point<int> position, juce::ModifierKeys buttons)
    {
        // Each event comes 30 ms after the last. The two clicks of a double click therefore fall
        // close enough together for JUCE to pair them, which the tests rely on.
        time += 30;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), buttons,
                               juce::MouseInputSource::defaultPressure, 0.0f, time);
    }

    void click(juce::Point<int> position, juce::ModifierKeys button)
    {
        // A button-free event at the same spot moves the pointer there first. The press and
        // release that follow then hit the component under it.
        mouse(position, {});
        mouse(position, button);
        mouse(position, {});
    }

    // Four moves of a quarter offset each, using integer division. For offset {0, -43}, y moves by
    // -10, -21, -32, then -43, so the last move lands exactly on the end point.
    void dragBy(juce::Point<int> start, juce::Point<int> offset, juce::ModifierKeys button)
    {
        mouse(start, {});
        mouse(start, button);
        for (int step = 1; step <= 4; ++step)
            mouse(start + offset * step / 4, button);
        mouse(start + offset, {});
    }

    // Normalised 0..1 value, not the value in display units.
    float value(const char* id) { return processor.valueTreeState.getParameter(id)->getValue(); }

    TarnwickProcessor processor;
    std::unique_ptr<TarnwickEditor> editor;
    juce::ComponentPeer* peer = nullptr;
    juce::int64 time = 0;
    int menusOpened = 0;
};
} // namespace

TEST_F(EditorWindow, RightClickOnThePanelOrFooterOpensTheMenuButNotOnAKnob)
{
    // A left click on the panel opens nothing. Right clicks on the panel and footer open the menu,
    // and so does a left click on the settings button.
    click({ 140, 100 }, leftButton);
    EXPECT_EQ(menusOpened, 0);
    click({ 140, 100 }, rightButton);
    EXPECT_EQ(menusOpened, 1) << "the panel image passes its clicks to the editor";
    click({ 300, 135 }, rightButton);
    EXPECT_EQ(menusOpened, 2) << "the footer is the editor itself";
    // The same point serves as Gain's centre in the later tests.
    click({ 279, 70 }, rightButton);
    EXPECT_EQ(menusOpened, 2) << "a knob keeps its own clicks";
    click({ 965, 133 }, leftButton);
    EXPECT_EQ(menusOpened, 3) << "the settings button";
}

TEST_F(EditorWindow, LogoOpensAboutAndAClickOnItClosesIt)
{
    // Whether About is shown is read from child order: index 0 is behind every other child, and
    // the last index is in front of them all.
    auto& about = editor->about;
    click({ 888, 60 }, leftButton);
    EXPECT_EQ(editor->getIndexOfChildComponent(&about), 0) << "just outside the hot spot";

    click({ 940, 60 }, leftButton);
    EXPECT_EQ(editor->getIndexOfChildComponent(&about), editor->getNumChildComponents() - 1);

    // The label's bounds are relative to About; this is correct as an editor point only if About
    // sits at the editor's origin.
    const auto onVersion = about.versionLabel.getBounds().getCentre();
    click(onVersion, leftButton);
    EXPECT_EQ(editor->getIndexOfChildComponent(&about), editor->getNumChildComponents() - 1)
        << "the version text keeps its clicks";

    click({ 400, 60 }, leftButton);
    EXPECT_EQ(editor->getIndexOfChildComponent(&about), 0);
}

TEST_F(EditorWindow, RightDragOnGainCouplesOutputAndADoubleClickOnASwitchFlipsItTwice)
{
    const auto gainBefore = value("Gain");
    const auto outputBefore = value("Output");
    // A right drag of 43 pixels upward moves Gain by 0.2 normalised and Output down by exactly the
    // same amount, while the Link parameter stays off. The coupling comes from the right button,
    // not from Link.
    dragBy({ 279, 70 }, { 0, -43 }, rightButton);
    const auto moved = value("Gain") - gainBefore;
    EXPECT_NEAR(moved, 0.2f, 1.0e-4f);
    EXPECT_NEAR(value("Output"), outputBefore - moved, 1.0e-4f);
    EXPECT_FALSE(processor.link->enabled.load());

    const auto outputAfter = value("Output");
    // A left drag on the same knob afterwards moves Gain alone.
    dragBy({ 279, 70 }, { 0, 20 }, leftButton);
    EXPECT_EQ(value("Output"), outputAfter);

    // Counts value changes and finished gestures. Each click on the switch must change the value
    // once and close its own gesture.
    struct Changes : juce::AudioProcessorParameter::Listener
    {
        int values = 0, gestureEnds = 0;
        void parameterValueChanged(int, float) override { ++values; }
        void parameterGestureChanged(int, bool starting) override { gestureEnds += starting ? 0 : 1; }
    } changes;
    auto* limit = processor.valueTreeState.getParameter("Limit");
    limit->addListener(&changes);
    const auto limitBefore = value("Limit");
    click({ 177, 50 }, leftButton);
    click({ 177, 50 }, leftButton);
    // Two toggles bring Limit back to its starting value.
    EXPECT_EQ(value("Limit"), limitBefore) << "a double click is two clicks";
    EXPECT_EQ(changes.values, 2);
    EXPECT_EQ(changes.gestureEnds, 2);
    limit->removeListener(&changes);
}

TEST_F(EditorWindow, InterfaceSizeScalesTheWindowButNotItsLayout)
{
    // At XL the window is 1.5 times 1000 by 148. The editor's own bounds and the knob positions
    // stay the same, so the layout is scaled, not redone.
    editor->menu.setUiSize(Menu::uiSizeXL);
    EXPECT_EQ(peer->getBounds().getWidth(), 1500);
    EXPECT_EQ(peer->getBounds().getHeight(), 222);
    EXPECT_EQ(editor->getBounds().withZeroOrigin(), juce::Rectangle<int>(0, 0, 1000, 148));
    EXPECT_EQ(editor->knobs[0]->getBounds(), juce::Rectangle<int>(242, 33, 74, 74));

    editor->menu.setUiSize(Menu::uiSizeM);
    EXPECT_EQ(peer->getBounds().getWidth(), 1000);
}

TEST_F(EditorWindow, ClosingTheWindowWithTheSaveDialogOpenWritesNothing)
{
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    const auto before = documents.getNumberOfChildFiles(juce::File::findFilesAndDirectories);

    // Asking to save the preset puts up a modal dialog that waits for a file name.
    editor->menu.handleResult(Menu::saveCurrentPreset);
    EXPECT_GT(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "the dialog is up";

    // Destroying the editor while the dialog is up must dismiss it. The Documents folder keeps the
    // entry count it had before, so no preset file was created.
    editor->removeFromDesktop();
    editor.reset();
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ(documents.getNumberOfChildFiles(juce::File::findFilesAndDirectories), before);
}

TEST_F(EditorWindow, DoubleClickReturnsAKnobToItsDefaultAndMovesNoOther)
{
    const std::pair<const char*, juce::Point<int>> knobs[] = {
        { "Gain", { 279, 70 } },   { "Ratio", { 382, 70 } },  { "Attack", { 484, 70 } },
        { "Release", { 586, 70 } }, { "Output", { 686, 70 } },
    };
    for (const auto& [id, centre] : knobs)
    {
        // A 30-pixel upward drag must move the knob more than 0.05 from its default. Otherwise the
        // reset checked below could pass without doing anything.
        dragBy(centre, { 0, -30 }, leftButton);
        ASSERT_GT(std::abs(value(id) - processor.valueTreeState.getParameter(id)->getDefaultValue()), 0.05f) << id;

        const auto gain = value("Gain"), output = value("Output");
        time += 1000; // well apart from the drag, so the two clicks alone make the double click
        click(centre, leftButton);
        click(centre, leftButton);
        EXPECT_EQ(value(id), processor.valueTreeState.getParameter(id)->getDefaultValue()) << id;
        // Gain and Output are checked for every other knob as well, since a right drag can couple
        // them. The knob under test is skipped because it was just reset.
        if (juce::String(id) != "Gain")
        {
            EXPECT_EQ(value("Gain"), gain) << id;
        }
        if (juce::String(id) != "Output")
        {
            EXPECT_EQ(value("Output"), output) << id;
        }
    }
}
