/*
 * Builds the About panel and the host information text. The About component stacks the About image
 * and a version label, and the image passes its mouse events to the component, whose mouseUp sends
 * it behind its siblings again. makeHostInformationText reads only the processor's atomic
 * configuration fields, so it can run on the message thread while audio runs. showHostInformation
 * shows that text in a box that returns at once.
 */
#include "framework/qma_gui_about.h"

#include "framework/qma_base_processor.h"
#include "framework/qma_gui_product_info.h"
#include "framework/qma_juce_compat.h"

#include <CommonBinaryData.h>
#include <PluginBinaryData.h>

#include <cmath>

namespace QMA
{
juce::String makeVersionText()
{
    return juce::String("VERSION ") + ProductInfo::version + " BUILD " + juce::String(ProductInfo::buildNumber);
}

About::About() : juce::Component("About")
{
    setOpaque(true);

    background.setImage(juce::ImageCache::getFromMemory(PluginBinaryData::About_png, PluginBinaryData::About_pngSize));
    background.addMouseListener(this, false);
    addAndMakeVisible(background);

    versionText = makeVersionText();

    const auto typeface = juce::Typeface::createSystemTypefaceFor(CommonBinaryData::source_sans_pro_otf,
                                                                  (size_t) CommonBinaryData::source_sans_pro_otfSize);

    // Measured two points larger than drawn, which leaves the label some slack.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(Compat::makeFont(typeface, 16.0f), versionText, 0.0f, 0.0f);
    // The label is sized to the measured text width, so that resized can place its right edge at a
    // fixed inset.
    const auto width = (int) std::ceil(glyphs.getBoundingBox(0, -1, true).getWidth());
    versionLabel.setSize(width, 14);

    versionLabel.setText(versionText, juce::dontSendNotification);
    versionLabel.setFont(Compat::makeFont(typeface, 14.0f));
    addAndMakeVisible(versionLabel);
}

About::~About()
{
    // This pairs with the constructor's addMouseListener, so the image keeps no listener pointer
    // to this component while it is torn down.
    background.removeMouseListener(this);
}

void About::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void About::resized()
{
    background.setBounds(0, 0, getWidth(), getHeight());
    // The label is right-aligned 115 pixels in from the right edge and 115 down from the top; for
    // example, a 600-wide panel and a 150-wide label put it at x = 335.
    versionLabel.setTopLeftPosition(getWidth() - versionLabel.getWidth() - 115, 115);
}

void About::mouseUp(const juce::MouseEvent&)
{
    toBack();
}

//==============================================================================
/** Whole hertz, fraction dropped; a value no host can mean shows as 0. */
static juce::String wholeHertz(double sampleRate)
{
    // The 1e15 bound keeps the truncated value well inside int64 range; for example, 44100.9 shows
    // as 44100, and infinity or NaN shows as 0.
    if (!std::isfinite(sampleRate) || std::abs(sampleRate) >= 1.0e15)
        return "0";

    return juce::String((juce::int64) std::trunc(sampleRate));
}

juce::String makeHostInformationText(const BaseProcessor& processor)
{
    juce::String text;
    text << "Plugin: " << ProductInfo::displayName;
    text << "\nVersion: " << ProductInfo::version << " BUILD " << ProductInfo::buildNumber;
    text << "\nFormat: " << juce::AudioProcessor::getWrapperTypeDescription(processor.wrapperType);
    text << "\n\nOS: " << juce::SystemStats::getOperatingSystemName();
    text << " (" << juce::SystemStats::getCpuModel() << " " << juce::SystemStats::getCpuVendor() << ")";
    text << "\n\nHost: " << juce::PluginHostType().getHostDescription();
    text << "\n\nChannel Config: " << processor.numInputChannels.load() << "-" << processor.numOutputChannels.load();
    text << "\nBlocksize: " << processor.blockSize.load() << " Samples";
    text << "\nSamplerate: " << wholeHertz(processor.sampleRate.load()) << " Hz";
    return text;
}

void showHostInformation(const BaseProcessor& processor, juce::Component* associatedComponent)
{
    juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, ProductInfo::displayName,
                                                makeHostInformationText(processor), associatedComponent, nullptr);
}
} // namespace QMA
