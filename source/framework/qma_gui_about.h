#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QMA
{
class BaseProcessor;

/** The About image with the version text; hidden behind the panel until brought to the front,
    and sent back by a click anywhere but the version text. */
class About : public juce::Component
{
public:
    About();
    ~About() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseUp(const juce::MouseEvent&) override;

    juce::Label versionLabel;
    juce::ImageComponent background{ "AboutBackground" };
    juce::String versionText;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(About)
};

/** "VERSION 3.0.0 BUILD 336". */
juce::String makeVersionText();

/** The text of the host information box: product, version, format, system, host and the audio
    configuration the processor was last prepared with. */
juce::String makeHostInformationText(const BaseProcessor& processor);

/** Opens the host information box without blocking; the editor stays usable. */
void showHostInformation(const BaseProcessor& processor, juce::Component* associatedComponent);
} // namespace QMA
