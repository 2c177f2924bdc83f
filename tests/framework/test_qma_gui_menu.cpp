/*
 * Checks the settings menu of the product editor. It covers loading, applying and saving knob
 * mode, knob sensitivity and GUI size through a JSON file, the popup's items and ticks, and the
 * items that open the About overlay, the manual and web pages. The SettingsTest fixture makes a
 * unique temporary folder, points the menu's settings path into it, and captures each popup and
 * its result callback instead of showing it, so a test fires results itself. Teardown resets the
 * process-wide scale factor and deletes the folder. applied() reads the first knob's style and
 * drag distance and the desktop scale, where the three settings take effect.
 */
#include "framework/qma_gui_editor.h"
#include "framework/qma_juce_compat.h"
#include "framework/test_qma_gui_support.h"
#include "product/TarnwickEditor.h"
#include "product/TarnwickProcessor.h"

#include <memory>

using namespace QMA;
using namespace QMA::TestSupport;

namespace
{
// The exact bytes saved when all three settings are at their defaults: CRLF line ends, two-space
// indent and the keys in the order knob_mode, knob_sensitivity, gui_size.
const char* const defaultsJson = "{\r\n  \"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"normal\",\r\n"
                                 "  \"gui_size\": \"m\"\r\n}";

class SettingsTest : public testing::Test
{
protected:
    SettingsTest()
    {
        folder.createDirectory();
        // The editor member is already built when this body runs, so the first-start test also
        // checks that building it created no file at the default location.
        editor->menu.settingsPath = settingsFile().getFullPathName();
        editor->menu.openPopup = [this](juce::PopupMenu popup, std::function<void(int)> onResult)
        {
            shownMenus.push_back(std::move(popup));
            pendingResult = std::move(onResult);
        };
    }

    ~SettingsTest() override
    {
        // The scale factor belongs to the whole process, so a size choice left in place would
        // carry into later tests.
        juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
        root.deleteRecursively();
    }

    juce::File settingsFile() const { return folder.getChildFile("QuellmarkAudio").getChildFile("settings.json"); }

    void writeSettings(const juce::String& text)
    {
        settingsFile().getParentDirectory().createDirectory();
        // Written without a byte-order mark, so the file holds the given text as is, including an
        // empty file.
        settingsFile().replaceWithText(text, false, false, "\n");
    }

    juce::String fileBytes() const { return bytesOf(settingsFile()); }

    struct Applied
    {
        juce::Slider::SliderStyle style;
        int dragDistance;
        float scale;
    };

    Applied applied() const
    {
        return { editor->knobs[0]->getSliderStyle(), editor->knobs[0]->getMouseDragSensitivity(),
                 juce::Desktop::getInstance().getGlobalScaleFactor() };
    }

    // The two slider styles that the linear and circular knob modes apply.
    static constexpr auto linear = juce::Slider::RotaryHorizontalVerticalDrag;
    static constexpr auto circular = juce::Slider::Rotary;

    // Members are built in declaration order: the folder path needs root, and the editor needs the
    // processor.
    juce::File root = createUniqueTemporaryFolder("tarnwick-settings");
    juce::File folder = root.getChildFile("config");
    TarnwickProcessor processor;
    std::unique_ptr<TarnwickEditor> editor = std::make_unique<TarnwickEditor>(processor);
    std::vector<juce::PopupMenu> shownMenus;
    std::function<void(int)> pendingResult;
};
} // namespace

TEST_F(SettingsTest, SettingsFileLivesInTheMakersFolderOfTheUserConfiguration)
{
    const auto expected = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                              .getChildFile("QuellmarkAudio/settings.json");
    EXPECT_EQ(Menu::getDefaultSettingsFile(), expected);
    EXPECT_TRUE(expected.isAChildOf(juce::File::getSpecialLocation(juce::File::userHomeDirectory)));
}

TEST_F(SettingsTest, FirstStartUsesTheDefaultsAndCreatesNoFile)
{
    editor->menu.loadSettings();
    const auto a = applied();
    // The defaults are the linear style, a drag distance of 215 for every knob and scale 1.0.
    EXPECT_EQ(a.style, linear);
    EXPECT_EQ(a.dragDistance, 215);
    EXPECT_EQ(a.scale, 1.0f);
    for (auto* knob : editor->knobs)
        EXPECT_EQ(knob->getMouseDragSensitivity(), 215);
    EXPECT_FALSE(settingsFile().exists());
    EXPECT_FALSE(Menu::getDefaultSettingsFile().exists()) << "opening the editor writes nothing";
}

TEST_F(SettingsTest, UnusableFilesFallBackPerKeyAndStayUntouched)
{
    struct Case
    {
        const char* name;
        const char* text;
        juce::Slider::SliderStyle style;
        int dragDistance;
        float scale;
    };
    // A file that is not a JSON object gives every default. In an object, a key is used only when
    // its value is a string matching a known lower-case name. A missing, non-string, wrong-case or
    // unknown value resets that key alone to its default, not to the circular, medium, XS state
    // set before loading. For example, xxl, medium and circular give 2.0, 290 and circular, and
    // low with s gives 370 and 0.9.
    const Case cases[] = {
        { "empty file", "", linear, 215, 1.0f },
        { "array", "[\"circular\", \"low\", \"xl\"]", linear, 215, 1.0f },
        { "malformed", "{\"knob_mode\": \"circular\"", linear, 215, 1.0f },
        { "plain string", "\"circular\"", linear, 215, 1.0f },
        { "wrong case", "{\"knob_mode\": \"Circular\", \"gui_size\": \"XL\"}", linear, 215, 1.0f },
        { "missing keys", "{\"knob_mode\": \"circular\"}", circular, 215, 1.0f },
        { "not strings", "{\"knob_mode\": 2, \"knob_sensitivity\": [\"low\"], \"gui_size\": 1.5}", linear, 215, 1.0f },
        { "unknown values", "{\"knob_sensitivity\": \"fast\", \"gui_size\": \"huge\"}", linear, 215, 1.0f },
        { "all three", "{\"gui_size\": \"xxl\", \"knob_sensitivity\": \"medium\", \"knob_mode\": \"circular\"}",
          circular, 290, 2.0f },
        { "two of three", "{\"knob_sensitivity\": \"low\", \"gui_size\": \"s\"}", linear, 370, 0.9f },
    };

    for (const auto& c : cases)
    {
        // Start each case away from the defaults so that a value left unapplied shows.
        editor->menu.setKnobMode(Menu::knobModeCircular);
        editor->menu.setKnobSensitivity(Menu::sensitivityMedium);
        editor->menu.setUiSize(Menu::uiSizeXS);

        writeSettings(c.text);
        const auto before = fileBytes();
        editor->menu.loadSettings();

        const auto a = applied();
        EXPECT_EQ(a.style, c.style) << c.name;
        EXPECT_EQ(a.dragDistance, c.dragDistance) << c.name;
        EXPECT_FLOAT_EQ(a.scale, c.scale) << c.name;
        // Loading never rewrites or adds files, however unusable the contents.
        EXPECT_EQ(fileBytes(), before) << c.name;
        EXPECT_EQ(settingsFile().getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
            << c.name;
    }
}

TEST_F(SettingsTest, AFolderWhereTheFileBelongsGivesTheDefaults)
{
    // A directory at the file's path reads as no settings, and loading leaves it in place.
    settingsFile().createDirectory();
    editor->menu.loadSettings();
    EXPECT_EQ(applied().style, linear);
    EXPECT_TRUE(settingsFile().isDirectory());
}

TEST_F(SettingsTest, AChoiceRewritesTheFileWithExactlyTheseBytes)
{
    writeSettings("{\"knob_mode\": \"circular\"}");
    editor->menu.loadSettings();
    // A choice saves all three keys: circular kept from the file, the new low, and m filled in as
    // the default.
    editor->menu.handleResult(Menu::sensitivityLow);

    const auto expected = "{\r\n  \"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"low\",\r\n"
                          "  \"gui_size\": \"m\"\r\n}";
    EXPECT_EQ(fileBytes(), expected);
    EXPECT_EQ(applied().dragDistance, 370);

    // The same choice again writes the same bytes; the compat JSON helper agrees with the file.
    editor->menu.handleResult(Menu::sensitivityLow);
    EXPECT_EQ(fileBytes(), expected);
    // The saved file is exactly the compat JSON text of the in-memory settings object.
    EXPECT_EQ(Compat::toJsonText(juce::var(editor->menu.settings.get())), expected);

    // Going back to linear and normal makes the file byte-for-byte the defaults.
    editor->menu.handleResult(Menu::knobModeLinear);
    editor->menu.handleResult(Menu::sensitivityNormal);
    EXPECT_EQ(fileBytes(), defaultsJson);
    EXPECT_EQ(settingsFile().getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
        << "no temporary file is left behind";
}

TEST_F(SettingsTest, APlainFileWhereTheFolderBelongsIsReplaced)
{
    // The settings folder's path holds a plain file; saving replaces it with a folder and writes
    // the file inside, and XL applies scale 1.5.
    settingsFile().getParentDirectory().replaceWithText("in the way");
    editor->menu.loadSettings();
    editor->menu.handleResult(Menu::uiSizeXL);

    EXPECT_TRUE(settingsFile().getParentDirectory().isDirectory());
    EXPECT_EQ(fileBytes(), juce::String(defaultsJson).replace("\"m\"", "\"xl\""));
    EXPECT_FLOAT_EQ(applied().scale, 1.5f);
}

TEST_F(SettingsTest, AnEmptyFolderWhereTheFileBelongsGivesWayOnSave)
{
    // An empty directory at the file's path is replaced by the file when a choice is saved.
    settingsFile().createDirectory();
    editor->menu.loadSettings();
    editor->menu.handleResult(Menu::knobModeLinear);
    EXPECT_EQ(fileBytes(), defaultsJson);
}

TEST_F(SettingsTest, AFolderWithContentWhereTheFileBelongsIsLeftAloneOnSave)
{
    // A directory with content at the file's path survives the save, and the choice still takes
    // effect in memory.
    settingsFile().getChildFile("keep").create();
    editor->menu.loadSettings();
    editor->menu.handleResult(Menu::knobModeCircular);
    EXPECT_TRUE(settingsFile().getChildFile("keep").existsAsFile());
    EXPECT_EQ(applied().style, circular) << "the choice still applies";
}

TEST_F(SettingsTest, DismissingTheMenuChangesAndWritesNothing)
{
    editor->menu.loadSettings();
    editor->menu.show();
    ASSERT_TRUE(pendingResult);
    // Result 0 is a dismissed menu: no setting changes and no file appears.
    pendingResult(0);
    EXPECT_FALSE(settingsFile().exists());
    EXPECT_EQ(applied().style, linear);
}

TEST_F(SettingsTest, MenuIsBuiltAnewWithTicksForTheCurrentChoices)
{
    editor->menu.loadSettings();
    editor->menu.show();
    // The changes made between the two shows must appear only in the second menu's ticks; the
    // first keeps the ticks it was built with.
    editor->menu.setKnobMode(Menu::knobModeCircular);
    editor->menu.setUiSize(Menu::uiSizeXXL);
    editor->menu.show();
    ASSERT_EQ(shownMenus.size(), 2u);

    struct Item
    {
        juce::String text;
        int id;
        bool ticked;
        bool separator;
    };
    auto describe = [](const juce::PopupMenu& menu)
    {
        std::vector<Item> items;
        for (juce::PopupMenu::MenuItemIterator i(menu); i.next();)
        {
            const auto& item = i.getItem();
            items.push_back({ item.text, item.itemID, item.isTicked, item.isSeparator });
            // Every item in every checked menu must be enabled.
            EXPECT_TRUE(item.isEnabled) << item.text;
        }
        return items;
    };
    auto subMenu = [](const juce::PopupMenu& menu, const juce::String& name)
    {
        for (juce::PopupMenu::MenuItemIterator i(menu); i.next();)
            if (i.getItem().text == name && i.getItem().subMenu != nullptr)
                return *i.getItem().subMenu;
        return juce::PopupMenu();
    };

    const auto& latest = shownMenus[1];
    const auto top = describe(latest);
    // Separators appear as items with empty text; no top-level item is ticked, including the three
    // submenu headers.
    const std::vector<juce::String> topTexts{
        "Knob Mode", "Knob Sensitivity",   "GUI Size",      "", "Check for Updates...", "Open Manual...", "About...",
        "",          "Plugin/DAW Info...", "Save Preset..."
    };
    ASSERT_EQ(top.size(), topTexts.size());
    for (size_t i = 0; i < top.size(); ++i)
    {
        EXPECT_EQ(top[i].text, topTexts[i]);
        EXPECT_EQ(top[i].separator, topTexts[i].isEmpty());
        EXPECT_FALSE(top[i].ticked);
    }
    // Item IDs continue past the submenus: Check for Updates is 12 and Save Preset is 16.
    EXPECT_EQ(top[4].id, 12);
    EXPECT_EQ(top[9].id, 16);

    const std::pair<const char*, std::vector<std::pair<const char*, int>>> subMenus[] = {
        { "Knob Mode", { { "Linear", 1 }, { "Circular", 2 } } },
        { "Knob Sensitivity", { { "Normal", 3 }, { "Medium", 4 }, { "Low", 5 } } },
        { "GUI Size",
          { { "XS (80%)", 6 },
            { "S (90%)", 7 },
            { "M (100%)", 8 },
            { "L (110%)", 9 },
            { "XL (150%)", 10 },
            { "XXL (200%)", 11 } } },
    };
    // For each submenu, the ticked ID after choosing circular and XXL with sensitivity still
    // Normal, and the ticked ID before, at the defaults Linear, Normal and M.
    const std::vector<int> tickedNow{ 2, 3, 11 };
    const std::vector<int> tickedBefore{ 1, 3, 8 };
    for (size_t s = 0; s < std::size(subMenus); ++s)
    {
        const auto& [name, expectedItems] = subMenus[s];
        const auto items = describe(subMenu(latest, name));
        const auto itemsBefore = describe(subMenu(shownMenus[0], name));
        ASSERT_EQ(items.size(), expectedItems.size()) << name;
        for (size_t i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ(items[i].text, expectedItems[i].first);
            EXPECT_EQ(items[i].id, expectedItems[i].second);
            EXPECT_EQ(items[i].ticked, items[i].id == tickedNow[s]) << items[i].text;
            EXPECT_EQ(itemsBefore[i].ticked, itemsBefore[i].id == tickedBefore[s]) << items[i].text;
        }
    }
}

TEST_F(SettingsTest, KnobModeSparesLinearSlidersAndSizeActsOnTheWholeProcess)
{
    // A knob set to a linear slider style keeps it through both knob modes; only rotary knobs
    // switch.
    editor->knobs[1]->setSliderStyle(juce::Slider::LinearVertical);
    editor->menu.setKnobMode(Menu::knobModeCircular);
    EXPECT_EQ(editor->knobs[0]->getSliderStyle(), circular);
    EXPECT_EQ(editor->knobs[1]->getSliderStyle(), juce::Slider::LinearVertical);
    editor->menu.setKnobMode(Menu::knobModeLinear);
    EXPECT_EQ(editor->knobs[1]->getSliderStyle(), juce::Slider::LinearVertical);

    TarnwickProcessor otherProcessor;
    TarnwickEditor other(otherProcessor);
    // The size is applied through the desktop's global scale, so another editor in the process is
    // scaled too while its logical bounds stay 1000 by 148.
    editor->menu.setUiSize(Menu::uiSizeXXL);
    EXPECT_FLOAT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f);
    EXPECT_EQ(other.getBounds(), juce::Rectangle<int>(0, 0, 1000, 148)) << "logical size never changes";
}

TEST_F(SettingsTest, AboutItemShowsTheOverlayAndAClosedEditorIgnoresALateResult)
{
    editor->menu.loadSettings();
    editor->menu.handleResult(Menu::showAbout);
    EXPECT_EQ(editor->getIndexOfChildComponent(&editor->about), editor->getNumChildComponents() - 1);
    // Choosing About again keeps the overlay on top instead of toggling it.
    editor->menu.handleResult(Menu::showAbout);
    EXPECT_EQ(editor->getIndexOfChildComponent(&editor->about), editor->getNumChildComponents() - 1);

    editor->menu.show();
    // The result callback is copied before the editor is destroyed; firing it afterwards writes no
    // file and leaves the scale at 1.0.
    auto lateResult = pendingResult;
    editor.reset();
    lateResult(Menu::uiSizeXL);
    EXPECT_FALSE(settingsFile().exists());
    EXPECT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
}

TEST_F(SettingsTest, OpenManualOpensTheFirstManualThatExistsElseTheOnlineCopy)
{
    std::vector<juce::String> opened;
    editor->menu.openDocument = [&opened](const juce::File& file) { opened.push_back(file.getFullPathName()); };
    editor->menu.openWebPage = [&opened](const juce::URL& url) { opened.push_back(url.toString(false)); };
    const auto first = root.getChildFile("first/Tarnwick.pdf");
    const auto second = root.getChildFile("second/Tarnwick.pdf");
    // The candidates are tried in list order, and the first that exists as a file is opened as a
    // document; with none, the online manual is opened as a web page.
    editor->menu.manualFiles = { first, second };

    struct Case
    {
        const char* name;
        bool firstExists, secondExists;
        juce::String expected;
    };
    const Case cases[] = {
        { "none installed", false, false, "https://quellmark-audio.example/manuals/Tarnwick.pdf" },
        { "only the second", false, true, second.getFullPathName() },
        { "both", true, true, first.getFullPathName() },
    };
    for (const auto& c : cases)
    {
        // Each case starts with both folders gone; File::create makes the missing parent folder.
        root.getChildFile("first").deleteRecursively();
        root.getChildFile("second").deleteRecursively();
        if (c.firstExists)
            first.create();
        if (c.secondExists)
            second.create();
        opened.clear();
        editor->menu.handleResult(Menu::openManual);
        EXPECT_EQ(opened, std::vector<juce::String>{ c.expected }) << c.name;
    }

    // A folder by the manual's name is not a manual.
    root.getChildFile("first").deleteRecursively();
    root.getChildFile("second").deleteRecursively();
    // A directory at the first candidate's path is skipped, and with no file the online copy
    // opens.
    first.createDirectory();
    opened.clear();
    editor->menu.handleResult(Menu::openManual);
    EXPECT_EQ(opened, std::vector<juce::String>{ "https://quellmark-audio.example/manuals/Tarnwick.pdf" });

    // The banner and the update item open their pages through the same opener.
    opened.clear();
    // The banner and the update item each open their own page through openWebPage, in the order
    // used.
    editor->bannerButton.onClick();
    editor->menu.handleResult(Menu::checkForUpdates);
    EXPECT_EQ(opened, (std::vector<juce::String>{ "https://quellmark-audio.example/",
                                                  "https://quellmark-audio.example/account/updates" }));
}

#if JUCE_LINUX
TEST_F(SettingsTest, EachFormatFindsTheManualItsPackageInstallsBeforeTheMakersFolder)
{
    const auto prefix = root.getChildFile("usr");
    const auto installed = prefix.getChildFile("share/doc/tarnwick/Tarnwick.pdf");
    installed.create();
    const auto makersManual = juce::File::getSpecialLocation(juce::File::globalApplicationsDirectory)
                                  .getChildFile("Quellmark Audio/Manuals/Tarnwick.pdf");

    for (const auto* binary : { "bin/Tarnwick", "lib/vst3/Tarnwick.vst3/Contents/x86_64-linux/Tarnwick.so",
                                "lib/lv2/Tarnwick.lv2/libTarnwick.so" })
    {
        // For a standalone binary, a VST3 bundle or an LV2 bundle under the same prefix, the first
        // candidate is the manual in that prefix's share/doc folder and the last is the one in the
        // maker's folder under the global applications directory.
        const auto locations = Menu::manualLocations(prefix.getChildFile(binary));
        ASSERT_FALSE(locations.isEmpty());
        EXPECT_EQ(locations.getFirst(), installed) << binary;
        EXPECT_EQ(locations.getLast(), makersManual) << binary;
        // indexOf gives -1 when the system-wide path is absent, so this only requires that, if it
        // is listed, it comes before the last candidate.
        EXPECT_LT(locations.indexOf(juce::File("/usr/share/doc/tarnwick/Tarnwick.pdf")), locations.size() - 1)
            << binary;

        juce::File opened;
        editor->menu.manualFiles = locations;
        // With these locations the open item reaches the copy installed under the prefix, since it
        // is the first candidate that exists.
        editor->menu.openDocument = [&opened](const juce::File& file) { opened = file; };
        editor->menu.handleResult(Menu::openManual);
        EXPECT_EQ(opened, installed) << binary;
    }

    // A plug-in in the user's ~/.vst3 is under no prefix; the per-user install comes first.
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // A binary under the home directory's .vst3 folder gets the home .local/share/doc manual as
    // its first candidate.
    EXPECT_EQ(
        Menu::manualLocations(home.getChildFile(".vst3/Tarnwick.vst3/Contents/x86_64-linux/Tarnwick.so")).getFirst(),
        home.getChildFile(".local/share/doc/tarnwick/Tarnwick.pdf"));
}

TEST_F(SettingsTest, TheManualsPathNeverReachesAShell)
{
    // A stand-in opener records what it was given; a folder name that a shell would run must
    // arrive as plain text and run nothing.
    const auto bin = root.getChildFile("bin");
    bin.createDirectory();
    const auto record = root.getChildFile("opened.txt");
    const auto opener = bin.getChildFile("xdg-open");
    const auto recordPath = record.getFullPathName().quoted();
    // The opener writes its first argument to a .part file and renames it, so the record appears
    // whole and the polling loop never reads half of it.
    opener.replaceWithText("#!/bin/sh\nprintf '%s' \"$1\" > " + recordPath + ".part && mv " + recordPath + ".part " +
                               recordPath + "\n",
                           false, false, "\n");
    opener.setExecutePermission(true);
    // The manual's name holds command substitution, backticks and a variable, each of which a
    // shell would expand or run.
    const auto manual = root.getChildFile("a \"$(touch ran)\" `touch ran` $HOME/Tarnwick.pdf");
    manual.create();
    manual.setExecutePermission(true);

    // The folder with the recording opener goes first on PATH for this one call, and the previous
    // PATH is restored right after it.
    const juce::String savedPath = std::getenv("PATH");
    ::setenv("PATH", (bin.getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
    Menu fresh(*editor);
    fresh.openDocument(manual);
    ::setenv("PATH", savedPath.toRawUTF8(), 1);

    // The opener may finish after openDocument returns, so the record is polled for up to 500
    // tries of 10 ms.
    for (int i = 0; i < 500 && !record.existsAsFile(); ++i)
        juce::Thread::sleep(10);
    // The recorded argument is the path exactly as given, and no file named ran appears in either
    // the working directory or the temporary folder.
    EXPECT_EQ(bytesOf(record), manual.getFullPathName());
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("ran").exists());
    EXPECT_FALSE(root.getChildFile("ran").exists());
}
#endif
