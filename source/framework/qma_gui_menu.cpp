#include "framework/qma_gui_menu.h"

#include "framework/qma_gui_about.h"
#include "framework/qma_gui_editor.h"
#include "framework/qma_gui_presets.h"
#include "framework/qma_gui_product_info.h"
#include "framework/qma_juce_compat.h"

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
} // namespace

Menu::Menu(BaseEditor& owner)
    : openPopup([](juce::PopupMenu popup, std::function<void(int)> onResult)
                { popup.showMenuAsync(juce::PopupMenu::Options(), std::move(onResult)); }),
      editor(owner), settings(new juce::DynamicObject()), settingsPath(getDefaultSettingsFile().getFullPathName())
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
        juce::URL(ProductInfo::updateUrl).launchInDefaultBrowser();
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

void Menu::openManualFile()
{
    const auto localManual = juce::File::getSpecialLocation(juce::File::globalApplicationsDirectory)
                                 .getChildFile(ProductInfo::makerFolderName)
                                 .getChildFile("Manuals")
                                 .getChildFile(juce::String(ProductInfo::displayName) + ".pdf");

    if (localManual.existsAsFile())
        localManual.startAsProcess();
    else
        juce::URL(ProductInfo::onlineManualUrl).launchInDefaultBrowser();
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
