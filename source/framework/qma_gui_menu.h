#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace QMA
{
class BaseEditor;

#if JUCE_LINUX
/** Opens a file or a web address with the desktop's opener, spawned without a shell. */
void openWithDesktop(const juce::String& target);
#endif

/** The settings menu: knob mode, knob sensitivity and interface size, remembered per user in a
    small JSON file, plus the update page, the manual, About, host information and the preset dump. */
class Menu
{
public:
    /** Item ids of the pop-up; 0 is a dismissed menu. */
    enum MenuChoice : int
    {
        noChoice = 0,
        knobModeLinear = 1,
        knobModeCircular,
        sensitivityNormal,
        sensitivityMedium,
        sensitivityLow,
        uiSizeXS,
        uiSizeS,
        uiSizeM,
        uiSizeL,
        uiSizeXL,
        uiSizeXXL,
        checkForUpdates,
        openManual,
        showAbout,
        showPluginInfo,
        saveCurrentPreset
    };

    explicit Menu(BaseEditor& owner);
    virtual ~Menu();

    /** Builds the pop-up anew, so its ticks follow the current choices, and opens it without
        blocking. */
    void show();
    /** The pop-up with ticks for the current choices. */
    juce::PopupMenu buildPopupMenu() const;
    /** What the pop-up's result callback does with the chosen item id. */
    void handleResult(int result);

    void setKnobMode(int mode);
    void setKnobSensitivity(int sensitivity);
    void setUiSize(int size);

    /** Writes the three settings; a plain file where the settings folder belongs is replaced. */
    void saveSettings();
    /** Reads and applies the three settings; anything unreadable falls back to its default. */
    void loadSettings();

    /** Opens the save dialog for the preset dump and returns at once. */
    void savePreset();
    /** JUCE's own dialogs (Linux, Windows) replace an existing file without asking unless told to. */
    static constexpr int presetChooserFlags = juce::FileBrowserComponent::saveMode
                                              | juce::FileBrowserComponent::canSelectFiles
                                              | juce::FileBrowserComponent::warnAboutOverwriting;
    /** What happens once the save dialog returns a file (empty when cancelled). It holds only a
        weak reference, so a dialog outliving its editor writes nothing. */
    std::function<void(const juce::File&)> makePresetSaveHandler();

    /** settings.json in the maker's folder of the user's application data folder. */
    static juce::File getDefaultSettingsFile();

    /** Where Open Manual looks for the installed manual, best first, for a program or plug-in
        whose binary is the given file; the online copy opens when none of them exists. */
    static juce::Array<juce::File> manualLocations(const juce::File& binary);

    /** Opens the built pop-up and later reports the chosen id. Replaceable so that tests can see
        what would open without a display. */
    std::function<void(juce::PopupMenu, std::function<void(int)>)> openPopup;
    /** Open a local document and a web page; replaceable for the same reason. */
    std::function<void(const juce::File&)> openDocument;
    std::function<void(const juce::URL&)> openWebPage;
    /** manualLocations() of the binary this code runs in. */
    juce::Array<juce::File> manualFiles;

    BaseEditor& editor;
    MenuChoice knobMode = noChoice;
    MenuChoice knobSensitivity = noChoice;
    MenuChoice uiSize = noChoice;
    juce::DynamicObject::Ptr settings;
    juce::String settingsPath;

private:
    void openManualFile();

    std::unique_ptr<juce::FileChooser> presetChooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Menu)
    JUCE_DECLARE_NON_COPYABLE(Menu)
};
} // namespace QMA
