#pragma once

// Headless helpers for the editor tests: components are painted into images, and mouse events
// are built by hand and handed straight to the component under test.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>

namespace QMA::TestSupport
{
/** Paints the component at twice its logical size, the resolution the artwork is drawn at. */
inline juce::Image snapshot(juce::Component& component, juce::Rectangle<int> area = {})
{
    if (area.isEmpty())
        area = component.getLocalBounds();
    return component.createComponentSnapshot(area, true, 2.0f);
}

/** Mean absolute difference per channel of two equally sized images, 0 to 255. */
inline double meanDifference(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.isNull())
        return 255.0;

    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb(b, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour(x, y);
            const auto cb = pb.getPixelColour(x, y);
            sum += std::abs(ca.getRed() - cb.getRed()) + std::abs(ca.getGreen() - cb.getGreen()) +
                   std::abs(ca.getBlue() - cb.getBlue()) + std::abs(ca.getAlpha() - cb.getAlpha());
        }
    }
    return sum / (4.0 * a.getWidth() * a.getHeight());
}

/** A region of a strip scaled to the given size, composited over an opaque background the way a
    component snapshot composites it. */
inline juce::Image stripRegion(const juce::Image& strip, juce::Rectangle<int> region, int width, int height,
                               juce::Colour background = juce::Colours::transparentBlack)
{
    juce::Image result(juce::Image::ARGB, width, height, true);
    juce::Graphics g(result);
    g.fillAll(background);
    g.drawImage(strip, 0, 0, width, height, region.getX(), region.getY(), region.getWidth(), region.getHeight());
    return result;
}

/** Index of the frame of a vertical strip (one column of frameWidth at columnX) that the image
    looks most like. */
inline int closestFrame(const juce::Image& drawn, const juce::Image& strip, int numFrames, int frameWidth,
                        int frameHeight, int columnX = 0, juce::Colour background = juce::Colours::transparentBlack)
{
    int best = -1;
    double bestDifference = 1.0e9;
    for (int frame = 0; frame < numFrames; ++frame)
    {
        const auto expected = stripRegion(strip, { columnX, frame * frameHeight, frameWidth, frameHeight },
                                          drawn.getWidth(), drawn.getHeight(), background);
        const auto difference = meanDifference(drawn, expected);
        if (difference < bestDifference)
        {
            bestDifference = difference;
            best = frame;
        }
    }
    return best;
}

/** A mouse event on the component at a local position, with the given buttons held. */
inline juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position,
                                   juce::ModifierKeys modifiers, juce::Point<float> mouseDownPosition,
                                   bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                            now, mouseDownPosition, now, 1, dragged);
}

inline const juce::ModifierKeys leftButton{ juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton{ juce::ModifierKeys::rightButtonModifier };

/** Press, drag by (dx, dy) and release with one button, as JUCE would deliver it. */
inline void drag(juce::Component& component, juce::ModifierKeys button, float dx, float dy)
{
    const auto start = component.getLocalBounds().getCentre().toFloat();
    const auto end = start + juce::Point<float>(dx, dy);
    component.mouseDown(mouseEvent(component, start, button, start));
    component.mouseDrag(mouseEvent(component, end, button, start, true));
    component.mouseUp(mouseEvent(component, end, button, start, true));
}

/** A file's bytes as text, exactly as written (no line-ending conversion). */
inline juce::String bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes.toString();
}

/** A new, empty folder that no other test process can be handed, even when ctest runs them in
    parallel. */
inline juce::File createUniqueTemporaryFolder(const juce::String& prefix)
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getChildFile(prefix + "-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}

/** Points HOME at a fresh folder for the whole test run, so that no test reads or writes the real
    user's settings or documents. */
class TemporaryHome : public testing::Environment
{
public:
    void SetUp() override
    {
        home = createUniqueTemporaryFolder("tarnwick-gui-tests-home");
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override { home.deleteRecursively(); }

private:
    juce::File home;
};
} // namespace QMA::TestSupport

namespace QMA::TestSupport
{
/** Registered once for the whole test binary, before any test constructs an editor. */
inline testing::Environment* const temporaryHome = testing::AddGlobalTestEnvironment(new TemporaryHome);
} // namespace QMA::TestSupport
