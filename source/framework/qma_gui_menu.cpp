#include "framework/qma_gui_menu.h"

#include "framework/qma_gui_about.h"
#include "framework/qma_gui_editor.h"
#include "framework/qma_gui_presets.h"
#include "framework/qma_gui_product_info.h"
#include "framework/qma_juce_compat.h"

#if JUCE_LINUX
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace QMA
{
namespace
{
struct SizeChoice
{
    Menu::MenuChoice choice;
    const char* text;
    const char* value;
    double scale;
};

const SizeChoice sizeChoices[] = {
    { Menu::uiSizeXS, "XS (80%)", "xs", 0.8 },  { Menu::uiSizeS, "S (90%)", "s", 0.9 },
    { Menu::uiSizeM, "M (100%)", "m", 1.0 },    { Menu::uiSizeL, "L (110%)", "l", 1.1 },
    { Menu::uiSizeXL, "XL (150%)", "xl", 1.5 }, { Menu::uiSizeXXL, "XXL (200%)", "xxl", 2.0 },
};

struct SensitivityChoice
{
    Menu::MenuChoice choice;
    const char* text;
    const char* value;
    int pixelsForFullTurn;
};

const SensitivityChoice sensitivityChoices[] = {
    { Menu::sensitivityNormal, "Normal", "normal", 215 },
    { Menu::sensitivityMedium, "Medium", "medium", 290 },
    { Menu::sensitivityLow, "Low", "low", 370 },
};

const juce::Identifier knobModeKey{ "knob_mode" };
const juce::Identifier knobSensitivityKey{ "knob_sensitivity" };
const juce::Identifier guiSizeKey{ "gui_size" };

#if JUCE_LINUX
/** The prefix a binary is installed under: the parent of the nearest bin or lib folder above it
    (bin/Tarnwick, lib/vst3/Tarnwick.vst3/Contents/x86_64-linux/Tarnwick.so,
    lib/lv2/Tarnwick.lv2/libTarnwick.so). None for a build folder or ~/.vst3. */
juce::File installPrefixOf(const juce::File& binary)
{
    for (auto folder = binary.getParentDirectory(); !folder.isRoot(); folder = folder.getParentDirectory())
        if (folder.getFileName() == "bin" || folder.getFileName() == "lib")
            return folder.getParentDirectory();
    return {};
}
#endif
} // namespace

#if JUCE_LINUX
/** Hands a file or an address to the desktop's opener without a shell in between (JUCE's own
    way builds a shell command from the path, and runs the file itself when it is executable), so
    no character of a folder's name can act as a command. Spawned, never forked: a plug-in must not
    copy its host's process. setsid(1) starts the opener in a session of its own and returns at
    once, so the opener never lingers as a zombie of the host; without it, the opener is started
    directly. */
void openWithDesktop(const juce::String& target)
{
    const auto text = target.toStdString();
    const char* const detached[] = { "setsid", "-f", "xdg-open", text.c_str(), nullptr };
    const char* const direct[] = { "xdg-open", text.c_str(), nullptr };

    pid_t child = 0;
    if (posix_spawnp(&child, detached[0], nullptr, nullptr, const_cast<char* const*>(detached), environ) == 0)
    {
        int status = 0;
        waitpid(child, &status, 0);
        // A setsid that knows no -f fails; the opener then starts directly.
        if (!(WIFEXITED(status) && WEXITSTATUS(status) != 0))
            return;
    }
    posix_spawnp(&child, direct[0], nullptr, nullptr, const_cast<char* const*>(direct), environ);
}
#endif

Menu::Menu(BaseEditor& owner)
    : openPopup([](juce::PopupMenu popup, std::function<void(int)> onResult)
                { popup.showMenuAsync(juce::PopupMenu::Options(), std::move(onResult)); }),
#if JUCE_LINUX
      openDocument([](const juce::File& file) { openWithDesktop(file.getFullPathName()); }),
      openWebPage([](const juce::URL& url) { openWithDesktop(url.toString(true)); }),
#else
      openDocument([](const juce::File& file) { file.startAsProcess(); }),
      openWebPage([](const juce::URL& url) { url.launchInDefaultBrowser(); }),
#endif
      manualFiles(manualLocations(juce::File::getSpecialLocation(juce::File::currentExecutableFile))), editor(owner),
      settings(new juce::DynamicObject()), settingsPath(getDefaultSettingsFile().getFullPathName())
{
}

Menu::~Menu() = default;

juce::File Menu::getDefaultSettingsFile()
{
    return juce::File(juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getFullPathName() + "/" +
                      ProductInfo::settingsFolderName + "/settings.json");
}

//==============================================================================
juce::PopupMenu Menu::buildPopupMenu() const
{
    juce::PopupMenu modeMenu;
    modeMenu.addItem(knobModeLinear, "Linear", true, knobMode == knobModeLinear);
    modeMenu.addItem(knobModeCircular, "Circular", true, knobMode == knobModeCircular);

    juce::PopupMenu sensitivityMenu;
    for (const auto& s : sensitivityChoices)
        sensitivityMenu.addItem(s.choice, s.text, true, knobSensitivity == s.choice);

    juce::PopupMenu sizeMenu;
    for (const auto& s : sizeChoices)
        sizeMenu.addItem(s.choice, s.text, true, uiSize == s.choice);

    juce::PopupMenu popup;
    popup.addSubMenu("Knob Mode", modeMenu);
    popup.addSubMenu("Knob Sensitivity", sensitivityMenu);
    popup.addSubMenu("GUI Size", sizeMenu);
    popup.addSeparator();
    popup.addItem(checkForUpdates, "Check for Updates...");
    popup.addItem(openManual, "Open Manual...");
    popup.addItem(showAbout, "About...");
    popup.addSeparator();
    popup.addItem(showPluginInfo, "Plugin/DAW Info...");
    popup.addItem(saveCurrentPreset, "Save Preset...");
    return popup;
}

void Menu::show()
{
    // The pop-up can outlive the editor (a host may close it while the menu is open).
    openPopup(buildPopupMenu(),
              [weak = juce::WeakReference<Menu>(this)](int result)
              {
                  if (auto* menu = weak.get())
                      menu->handleResult(result);
              });
}

void Menu::handleResult(int result)
{
    if (result == knobModeLinear || result == knobModeCircular)
    {
        setKnobMode(result);
        saveSettings();
    }
    else if (result >= sensitivityNormal && result <= sensitivityLow)
    {
        setKnobSensitivity(result);
        saveSettings();
    }
    else if (result >= uiSizeXS && result <= uiSizeXXL)
    {
        setUiSize(result);
        saveSettings();
    }
    else if (result == checkForUpdates)
    {
        openWebPage(juce::URL(ProductInfo::updateUrl));
    }
    else if (result == openManual)
    {
        openManualFile();
    }
    else if (result == showAbout)
    {
        editor.about.toFront(true);
    }
    else if (result == showPluginInfo)
    {
        showHostInformation(editor.processor, &editor);
    }
    else if (result == saveCurrentPreset)
    {
        savePreset();
    }
}

juce::Array<juce::File> Menu::manualLocations(const juce::File& binary)
{
    juce::Array<juce::File> locations;
#if JUCE_LINUX
    // The package's copy beside the binary's own prefix first. A plug-in run from ~/.vst3 or a
    // build folder has none, and a program started through PATH may not know its own path, so
    // the prefixes of a per-user, a local and a packaged install follow.
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    for (const auto& prefix :
         { installPrefixOf(binary), home.getChildFile(".local"), juce::File("/usr/local"), juce::File("/usr") })
        if (prefix != juce::File())
            locations.addIfNotAlreadyThere(
                prefix.getChildFile(ProductInfo::linuxDocumentationFolder).getChildFile(ProductInfo::manualFileName));
#else
    juce::ignoreUnused(binary);
#endif
    locations.add(juce::File::getSpecialLocation(juce::File::globalApplicationsDirectory)
                      .getChildFile(ProductInfo::makerFolderName)
                      .getChildFile("Manuals")
                      .getChildFile(ProductInfo::manualFileName));
    return locations;
}

void Menu::openManualFile()
{
    for (const auto& manual : manualFiles)
        if (manual.existsAsFile())
        {
            openDocument(manual);
            return;
        }
    openWebPage(juce::URL(ProductInfo::onlineManualUrl));
}

//==============================================================================
void Menu::setKnobMode(int mode)
{
    knobMode = static_cast<MenuChoice>(mode);

    const auto circular = mode == knobModeCircular;
    if (mode == knobModeLinear || circular)
    {
        const auto style = circular ? juce::Slider::Rotary : juce::Slider::RotaryHorizontalVerticalDrag;
        for (auto* knob : editor.knobs)
            if (knob->getSliderStyle() != juce::Slider::LinearVertical)
                knob->setSliderStyle(style);
    }

    settings->setProperty(knobModeKey, circular ? "circular" : "linear");
}

void Menu::setKnobSensitivity(int sensitivity)
{
    knobSensitivity = static_cast<MenuChoice>(sensitivity);

    for (const auto& s : sensitivityChoices)
    {
        if (s.choice != sensitivity)
            continue;

        for (auto* knob : editor.knobs)
            knob->setMouseDragSensitivity(s.pixelsForFullTurn);

        settings->setProperty(knobSensitivityKey, s.value);
    }
}

void Menu::setUiSize(int size)
{
    uiSize = static_cast<MenuChoice>(size);

    double scale = 1.0;
    const char* value = "m";
    for (const auto& s : sizeChoices)
    {
        if (s.choice == size)
        {
            scale = s.scale;
            value = s.value;
        }
    }

    juce::Desktop::getInstance().setGlobalScaleFactor((float) scale);
    settings->setProperty(guiSizeKey, value);
}

//==============================================================================
void Menu::loadSettings()
{
    const juce::File file(settingsPath);
    if (!file.existsAsFile())
    {
        setKnobMode(knobModeLinear);
        setKnobSensitivity(sensitivityNormal);
        setUiSize(uiSizeM);
        return;
    }

    // Anything but an object (an array, malformed text, nothing) leaves every key at its default.
    const auto parsed = juce::JSON::parse(file.loadFileAsString());
    auto property = [&parsed](const juce::Identifier& key, const char* fallback)
    { return parsed.getProperty(key, fallback).toString(); };

    setKnobMode(property(knobModeKey, "linear") == "circular" ? knobModeCircular : knobModeLinear);

    const auto sensitivity = property(knobSensitivityKey, "normal");
    setKnobSensitivity(sensitivity == "low"      ? sensitivityLow
                       : sensitivity == "medium" ? sensitivityMedium
                                                 : sensitivityNormal);

    const auto size = property(guiSizeKey, "m");
    auto sizeChoice = uiSizeM;
    for (const auto& s : sizeChoices)
        if (size == s.value)
            sizeChoice = s.choice;
    setUiSize(sizeChoice);
}

void Menu::saveSettings()
{
    const juce::File file(settingsPath);
    const auto folder = file.getParentDirectory();

    if (!folder.isDirectory())
    {
        folder.deleteFile();
        if (!folder.createDirectory())
            return;
    }

    // An empty folder in the file's place gives way; one with content is left alone.
    if (file.isDirectory())
        file.deleteFile();

    // Written beside the target and moved over it, so a failed write never leaves a half file.
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream out(temporary.getFile(), 32768);
        if (out.failedToOpen())
            return;

        Compat::writeJsonObject(out, *settings);
        out.flush();
        if (out.getStatus().failed())
            return;
    }
    temporary.overwriteTargetFileWithTemporary();
}

//==============================================================================
void Menu::savePreset()
{
    presetChooser = std::make_unique<juce::FileChooser>(
        "Save Preset...", juce::File::getSpecialLocation(juce::File::userDocumentsDirectory), "*.h", true);

    presetChooser->launchAsync(presetChooserFlags,
                               [onDone = makePresetSaveHandler()](const juce::FileChooser& chooser)
                               { onDone(chooser.getResult()); });
}

std::function<void(const juce::File&)> Menu::makePresetSaveHandler()
{
    return [weak = juce::WeakReference<Menu>(this)](const juce::File& target)
    {
        auto* menu = weak.get();
        if (menu == nullptr || target == juce::File())
            return;

        writePresetDump(menu->editor, target);
    };
}
} // namespace QMA
