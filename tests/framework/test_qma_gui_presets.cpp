/*
 * Tests the text preset dump, the number format it uses, the save handler that writes it and the
 * combo box that switches programs. The dump is expected to hold a header, a blank line and one
 * "Name: value" line per parameter, ending in CRLF once written to disk. Each fixture test builds
 * a fresh processor and editor and writes into its own temporary folder, which the destructor
 * deletes. The save handler is taken from the editor's menu and must do nothing for an empty file
 * or once the editor is gone.
 */
#include "framework/qma_gui_editor.h"
#include "framework/test_qma_gui_support.h"
#include "product/TarnwickEditor.h"
#include "product/TarnwickProcessor.h"

#include <locale>
#include <memory>

using namespace QMA;
using namespace QMA::TestSupport;

namespace
{
// Bytes written for untouched parameters; switches add their choice name after the value, and
// Output shows the float 0.611 cut to six significant digits.
const char* const defaultDump = "Preset for Tarnwick\r\n\r\nGain: 0.5\r\nRatio: 0\r\nAttack: 0.5\r\nRelease: 0.5\r\n"
                                "Output: 0.611\r\nPower: 1 On\r\nLimit: 1 On\r\nLink: 1 On\r\n";

class PresetDumpTest : public testing::Test
{
protected:
    PresetDumpTest()
    {
        folder.createDirectory();
        // The popup hook is replaced by one that does nothing, so the menu code can run without
        // showing a menu.
        editor->menu.openPopup = [](juce::PopupMenu, std::function<void(int)>) {};
    }

    ~PresetDumpTest() override { folder.deleteRecursively(); }

    // Declared before the processor and editor, so the folder exists before either is built.
    juce::File folder = createUniqueTemporaryFolder("tarnwick-presets");
    TarnwickProcessor processor;
    // Held by pointer so a test can destroy the editor while the processor and a save handler live
    // on.
    std::unique_ptr<TarnwickEditor> editor = std::make_unique<TarnwickEditor>(processor);
};
} // namespace

TEST(PresetNumbers, GeneralFormatWithSixSignificantDigitsAndAPoint)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Expected %g-style output: 1/3 keeps six significant digits, 1234567 needs seven and so
    // switches to an exponent, and 0.00001234 falls below 1e-4 and does too.
    const Case cases[] = {
        { 0.5, "0.5" },
        { 0.0, "0" },
        { 1.0, "1" },
        { (double) 0.611f, "0.611" },
        { 1.0 / 3.0, "0.333333" },
        { 0.00001234, "1.234e-05" },
        { 0.0001, "0.0001" },
        { 123456.0, "123456" },
        { 1234567.0, "1.23457e+06" },
        { -0.25, "-0.25" },
    };

    // A host that made a decimal-comma locale global must not change the file.
    struct DecimalComma : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };
    // Installs a global locale whose decimal point is a comma; EXPECT_EQ does not abort, so the
    // restore below always runs.
    const auto previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    for (const auto& c : cases)
        EXPECT_EQ(formatPresetNumber(c.value), c.text) << c.value;
    std::locale::global(previous);
}

TEST_F(PresetDumpTest, DefaultsGiveTheNineListedLines)
{
    const auto target = folder.getChildFile("defaults.h");
    writePresetDump(*editor, target);
    EXPECT_EQ(bytesOf(target), defaultDump);
}

TEST_F(PresetDumpTest, SwitchesShowTheirStateAndChoiceName)
{
    processor.valueTreeState.getParameter("Power")->setValueNotifyingHost(0.0f);
    processor.valueTreeState.getParameter("Gain")->setValueNotifyingHost(1.0f);
    // The text is checked with bare newlines, while the file holds CRLF, so the line endings
    // change only when the dump is written.
    const auto text = makePresetDumpText(*editor);
    EXPECT_TRUE(text.contains("\nPower: 0 Off\n")) << text;
    EXPECT_TRUE(text.contains("\nGain: 1\n")) << text;
}

TEST_F(PresetDumpTest, SavingOverAnExistingFileLeavesOnlyTheNewDump)
{
    const auto target = folder.getChildFile("existing.h");
    // The old content is far longer than the dump, so any old bytes left past the new end would
    // break the equality below.
    target.replaceWithText(juce::String::repeatedString("old preset line\n", 200));

    editor->menu.makePresetSaveHandler()(target);
    EXPECT_EQ(bytesOf(target), defaultDump);
    // A single child shows that no backup or temporary file is left beside the target.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST(PresetDumpDialog, AsksBeforeReplacingAnExistingFile)
{
    // Only the native dialogs of macOS ask by themselves; JUCE's ask only when told to.
    EXPECT_NE(QMA::Menu::presetChooserFlags & juce::FileBrowserComponent::warnAboutOverwriting, 0);
    EXPECT_NE(QMA::Menu::presetChooserFlags & juce::FileBrowserComponent::saveMode, 0);
}

TEST_F(PresetDumpTest, CancellingOrClosingTheEditorWritesNothing)
{
    auto onSaved = editor->menu.makePresetSaveHandler();
    // An empty File is what a cancelled chooser hands back.
    onSaved(juce::File());
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    // The dialog can outlive the window: its answer must not reach the destroyed menu.
    editor.reset();
    // This handler outlives the editor; the test expects it to write nothing.
    onSaved(folder.getChildFile("late.h"));
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

//==============================================================================
TEST(PresetManager, ListsTheProgramsAndSwitchesToThePickedOne)
{
    TarnwickProcessor processor;
    processor.ignoreNextProgramChange = false;
    PresetManager manager(processor);

    auto& box = manager.presetBox;
    // ASSERT ends the test on a mismatch, since the loop below indexes items by program number.
    ASSERT_EQ(box.getNumItems(), processor.getNumPrograms());
    EXPECT_EQ(box.getNumItems(), 7);
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        // Item IDs start at 1 because a ComboBox uses ID 0 for no selection.
        EXPECT_EQ(box.getItemId(i), i + 1);
        EXPECT_EQ(box.getItemText(i), processor.getProgramName(i));
    }
    EXPECT_EQ(box.getSelectedItemIndex(), -1);
    EXPECT_EQ(box.getTextWhenNothingSelected(), "No preset Selected");

    // Synchronous notification makes the program change happen before the next line checks it.
    box.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(processor.getCurrentProgram(), 2);

    // Program changes made elsewhere do not move the list.
    processor.setCurrentProgram(5);
    EXPECT_EQ(box.getSelectedItemIndex(), 2);

    manager.setBounds(0, 0, 120, 20);
    // The box fills the whole manager.
    EXPECT_EQ(box.getBounds(), manager.getLocalBounds());
}
