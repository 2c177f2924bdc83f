/*
 * Checks the text that describes the host and processor, and the About overlay. The host text
 * starts with the plug-in name, version and wrapper format, then lists OS, CPU and host. It ends
 * with channel configuration, block size and sample rate, all zero until the processor is
 * prepared. The overlay tests cover the version label's text, font, size and position, and show
 * that a left click on the image sends the overlay behind its siblings.
 */
#include "framework/qma_gui_about.h"
#include "framework/test_qma_gui_support.h"
#include "product/TarnwickProcessor.h"

#include <cmath>

using namespace QMA;
using namespace QMA::TestSupport;

TEST(HostInformation, UnpreparedProcessorReportsZeros)
{
    TarnwickProcessor processor;
    const auto text = makeHostInformationText(processor);

    EXPECT_TRUE(text.startsWith("Plugin: Tarnwick\nVersion: 3.0.0 BUILD 336\nFormat: Undefined\n\nOS: ")) << text;
    EXPECT_TRUE(text.contains(" (" + juce::SystemStats::getCpuModel() + " " + juce::SystemStats::getCpuVendor() +
                              ")\n\nHost: "));
    EXPECT_TRUE(text.endsWith("\n\nChannel Config: 0-0\nBlocksize: 0 Samples\nSamplerate: 0 Hz")) << text;
}

TEST(HostInformation, PreparedProcessorReportsItsConfigurationWithWholeHertz)
{
    TarnwickProcessor processor;
    // A rate just below 44101 is reported as 44100, so the rate is truncated to whole hertz rather
    // than rounded.
    processor.prepareToPlay(std::nextafter(44101.0, 0.0), 512);
    const auto text = makeHostInformationText(processor);
    EXPECT_TRUE(text.endsWith("\n\nChannel Config: 2-2\nBlocksize: 512 Samples\nSamplerate: 44100 Hz")) << text;

    // A non-finite rate prints as 0 Hz.
    processor.prepareToPlay(std::numeric_limits<double>::infinity(), 64);
    EXPECT_TRUE(makeHostInformationText(processor).endsWith("Samplerate: 0 Hz"));
}

TEST(About, ShowsTheVersionInTheEmbeddedFontSizedToItsText)
{
    About about;
    EXPECT_EQ(about.getName(), "About");
    EXPECT_TRUE(about.isOpaque());
    EXPECT_EQ(about.versionText, "VERSION 3.0.0 BUILD 336");
    EXPECT_EQ(about.versionLabel.getText(), about.versionText);
    EXPECT_EQ(about.versionLabel.getHeight(), 14);
    EXPECT_FLOAT_EQ(about.versionLabel.getFont().getHeight(), 14.0f);
    EXPECT_EQ(about.versionLabel.getFont().getTypefaceName(), "Source Sans Pro");

    // Wide enough for the text at the drawn height, measured at a larger one.
    juce::GlyphArrangement drawn;
    drawn.addLineOfText(about.versionLabel.getFont(), about.versionText, 0.0f, 0.0f);
    const auto drawnWidth = drawn.getBoundingBox(0, -1, true).getWidth();
    EXPECT_GT((float) about.versionLabel.getWidth(), drawnWidth);
    // For a drawn width of 140 the label must be wider than 140 and narrower than 162.
    EXPECT_LT((float) about.versionLabel.getWidth(), drawnWidth * 16.0f / 14.0f + 2.0f);

    about.setBounds(0, 0, 1000, 119);
    EXPECT_EQ(about.background.getBounds(), juce::Rectangle<int>(0, 0, 1000, 119));
    // The label's right edge sits 115 pixels in from the overlay's right edge, at y 115.
    EXPECT_EQ(about.versionLabel.getPosition(), juce::Point<int>(1000 - about.versionLabel.getWidth() - 115, 115));
    EXPECT_EQ(about.background.getName(), "AboutBackground");
}

TEST(About, AClickOnTheImageHidesItButTheVersionTextKeepsItsClicks)
{
    juce::Component parent;
    parent.setBounds(0, 0, 1000, 119);
    parent.setVisible(true);
    juce::Component panel;
    About about;
    parent.addAndMakeVisible(about);
    parent.addAndMakeVisible(panel);
    about.setBounds(parent.getLocalBounds());
    // Moved so that the point 862,20 lands on its text.
    about.versionLabel.setTopLeftPosition(860, 15);
    about.toFront(false);
    ASSERT_EQ(parent.getIndexOfChildComponent(&about), 1);

    // The label takes clicks on the text; everywhere else the image gets them, and the overlay
    // hears the image's events as its mouse listener.
    EXPECT_EQ(about.getComponentAt(862, 20), &about.versionLabel);
    EXPECT_EQ(about.getComponentAt(500, 60), &about.background);

    const juce::Point<float> onImage{ 500.0f, 60.0f };
    about.mouseUp(mouseEvent(about.background, onImage, leftButton, onImage));
    // Hiding means dropping the overlay to index 0, behind the other child.
    EXPECT_EQ(parent.getIndexOfChildComponent(&about), 0);
    about.mouseUp(mouseEvent(about.background, onImage, leftButton, onImage));
    EXPECT_EQ(parent.getIndexOfChildComponent(&about), 0) << "already hidden stays hidden";
}
