/*
 * Image-strip controls for the editor: a knob, a meter, a two-row toggle and a push button, each
 * drawing one frame of a resource image scaled into an area through drawFrame. Images are looked
 * up by name in the plug-in's or the shared binary resources; an unknown name yields a null image,
 * which draws nothing. Knob picks its frame from its value and reports right-button drags through
 * optional callbacks. Meter keeps a value clamped to 0..1 that ImageMeter maps to a frame, and
 * Toggle picks its row from its state and its column from its owner.
 */
#include "framework/qma_gui_widgets.h"
#include "framework/qma_dsp.h"

#include <CommonBinaryData.h>
#include <PluginBinaryData.h>

#include <cmath>
#include <limits>

namespace QMA
{
bool approximatelyEqual(double a, double b) noexcept
{
    // For an infinity or NaN the relative test below cannot be used, so the pair goes to
    // DSP::exactlyEqual instead.
    if (!std::isfinite(a) || !std::isfinite(b))
        return DSP::exactlyEqual(a, b);

    // Equal when the gap is at most the smallest normal double or within one epsilon of the larger
    // magnitude: 1.0 and 1.0 + 1e-17 match, 1.0 and 1.0001 do not.
    const auto difference = std::abs(a - b);
    return difference <= std::numeric_limits<double>::min() ||
           difference <= std::numeric_limits<double>::epsilon() * std::max(std::abs(a), std::abs(b));
}

static juce::Image imageFromResource(const char* data, int size)
{
    // A resource that was not found gives a null Image, which drawFrame skips.
    return data != nullptr ? juce::ImageCache::getFromMemory(data, size) : juce::Image();
}

juce::Image loadPluginImage(const juce::String& resourceName)
{
    int size = 0;
    const auto* data = PluginBinaryData::getNamedResource(resourceName.toRawUTF8(), size);
    return imageFromResource(data, size);
}

juce::Image loadCommonImage(const juce::String& resourceName)
{
    int size = 0;
    const auto* data = CommonBinaryData::getNamedResource(resourceName.toRawUTF8(), size);
    return imageFromResource(data, size);
}

/** Draws one frame of a strip scaled into the area; nothing for a null image or empty frame. */
static void drawFrame(juce::Graphics& g, const juce::Image& image, int sourceX, int sourceY, int frameWidth,
                      int frameHeight, int width, int height)
{
    if (image.isNull() || frameWidth <= 0 || frameHeight <= 0)
        return;

    // The chosen source rectangle is stretched to fill the area from the component's top-left
    // corner.
    g.drawImage(image, 0, 0, width, height, sourceX, sourceY, frameWidth, frameHeight);
}

//==============================================================================
Knob::Knob(juce::String imageName, int numFramesInStrip, juce::Rectangle<int> knobBounds)
    : juce::Slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox), bounds(knobBounds),
      image(loadPluginImage(imageName)), numFrames(numFramesInStrip), frameWidth(image.getWidth()),
      frameHeight(numFramesInStrip > 0 ? image.getHeight() / numFramesInStrip : 0)
{
    // Frames are stacked vertically: a 640-pixel strip of 64 frames gives 10-pixel frames, and
    // rows the division leaves over are never drawn.
    setBounds(bounds);
}

Knob::~Knob() = default;

void Knob::mouseDown(const juce::MouseEvent& e)
{
    // Before the slider: a coupling switched on here must already act on the drag this press starts.
    if (e.mods.isRightButtonDown() && onRightMouseDown)
        onRightMouseDown();

    // Each handler keeps the value from before the slider sees the event, so reportRightDragMove
    // can tell whether this event moved it.
    const auto before = getValue();
    juce::Slider::mouseDown(e);
    reportRightDragMove(e, before);
}

void Knob::mouseDrag(const juce::MouseEvent& e)
{
    const auto before = getValue();
    juce::Slider::mouseDrag(e);
    reportRightDragMove(e, before);
}

void Knob::mouseDoubleClick(const juce::MouseEvent& e)
{
    const auto before = getValue();
    juce::Slider::mouseDoubleClick(e);
    // A double-click that changes the value under the right button is reported like a drag.
    reportRightDragMove(e, before);
}

void Knob::mouseUp(const juce::MouseEvent& e)
{
    // Before the slider ends the gesture, so the coupling is off by the time the host hears of it.
    if (e.mods.isRightButtonDown() && onRightMouseUp)
        onRightMouseUp();

    juce::Slider::mouseUp(e);
}

void Knob::reportRightDragMove(const juce::MouseEvent& e, double before)
{
    // After the slider has told its listeners, so the knob's parameter already holds the new value.
    if (e.mods.isRightButtonDown() && onRightDragMoved && !DSP::exactlyEqual(before, getValue()))
        onRightDragMoved(before, getValue());
}

int Knob::getFrameIndex() const
{
    const auto start = getMinimum();
    const auto end = getMaximum();
    // An empty or reversed range, or no frames, shows the first frame and avoids dividing by zero.
    if (!(end > start) || numFrames <= 0)
        return 0;

    // Linear in the value, not in the slider's proportion, and truncated: only the exact maximum
    // reaches the last frame.
    const auto frame = (numFrames - 1) / (end - start) * (getValue() - start);
    // Values outside the range stay on the end frames.
    return juce::jlimit(0, numFrames - 1, (int) frame);
}

void Knob::paint(juce::Graphics& g)
{
    // Scaled to the size given at construction, not to the component's current size.
    drawFrame(g, image, 0, getFrameIndex() * frameHeight, frameWidth, frameHeight, bounds.getWidth(),
              bounds.getHeight());
}

double Knob::snapValue(double attemptedValue, juce::Slider::DragMode)
{
    // Hands the attempted value back unchanged; this override adds no snapping of its own.
    return attemptedValue;
}

//==============================================================================
Meter::Meter(juce::Rectangle<int> bounds)
{
    setBounds(bounds);
}

Meter::~Meter() = default;

void Meter::setValue(double newValue)
{
    // Compared before limiting, so a value held above 1 repaints at every call.
    if (approximatelyEqual(value, newValue))
        return;

    // NaN shows as an empty meter; for example, 2.0 is stored as 1.0.
    value = std::isnan(newValue) ? 0.0 : juce::jlimit(0.0, 1.0, newValue);
    repaint();
}

//==============================================================================
ImageMeter::ImageMeter(const juce::String& imageName, int numFramesInStrip, juce::Rectangle<int> bounds)
    : Meter(bounds), image(loadPluginImage(imageName)), numFrames(numFramesInStrip), frameWidth(image.getWidth()),
      frameHeight(numFramesInStrip > 0 ? image.getHeight() / numFramesInStrip : 0)
{
}

ImageMeter::~ImageMeter() = default;

int ImageMeter::getFrameIndex() const
{
    if (numFrames <= 0)
        return 0;

    // For 20 frames, a value of 0.5 gives 19 × 0.5 = 9.5, so frame 9, and 1.0 gives frame 19;
    // inverted, these become frames 10 and 0.
    const auto f = (int) ((double) (float) (numFrames - 1) * value);
    return inverted ? numFrames - 1 - f : f;
}

void ImageMeter::paint(juce::Graphics& g)
{
    // Unlike Knob, this is drawn to the component's current size.
    drawFrame(g, image, 0, getFrameIndex() * frameHeight, frameWidth, frameHeight, getWidth(), getHeight());
}

//==============================================================================
Toggle::Toggle(const juce::String& imageName, juce::Rectangle<int> bounds)
    : juce::ToggleButton(juce::String()), image(loadPluginImage(imageName)), frameWidth(image.getWidth()),
      frameHeight(image.getHeight() / 2)
{
    // Two rows of half the image's height each; the width stays a single column until
    // setNumColumns divides it.
    setBounds(bounds);
}

Toggle::~Toggle() = default;

void Toggle::setNumColumns(int newNumColumns)
{
    // A count of zero or less is ignored, so the division below never divides by zero.
    if (newNumColumns == numColumns || newNumColumns <= 0)
        return;

    numColumns = newNumColumns;
    // For example, a 300-pixel-wide image split into 3 columns gives 100-pixel frames.
    frameWidth = image.getWidth() / numColumns;
}

void Toggle::setColumn(int newColumn)
{
    // Only a change of column repaints.
    if (newColumn == column)
        return;

    column = newColumn;
    repaint();
}

bool Toggle::showsTopRow() const
{
    // When on, the top row shows; with inverted set, the off state shows the top row instead.
    return getToggleState() != inverted;
}

void Toggle::paint(juce::Graphics& g)
{
    // The column moves the source horizontally and the state picks the row.
    drawFrame(g, image, column * frameWidth, showsTopRow() ? 0 : frameHeight, frameWidth, frameHeight, getWidth(),
              getHeight());
}

//==============================================================================
ImageButton::ImageButton(juce::Image newImage, int newNumFrames, juce::Rectangle<int> bounds)
    : juce::Button("ImageButton")
{
    setBounds(bounds);
    setImage(std::move(newImage), newNumFrames);
}

ImageButton::~ImageButton() = default;

void ImageButton::setImage(juce::Image newImage, int newNumFrames)
{
    image = std::move(newImage);
    numFrames = newNumFrames;
    // A null image leaves both frame sizes at 0, so the button draws nothing until a real image is
    // set.
    frameWidth = image.isValid() ? image.getWidth() : 0;
    frameHeight = image.isValid() && numFrames > 0 ? image.getHeight() / numFrames : 0;
    repaint();
}

void ImageButton::paintButton(juce::Graphics& g, bool, bool isButtonDown)
{
    // Both frame numbers count frames from the top of the strip.
    const auto frame = isButtonDown ? downFrame : normalFrame;
    drawFrame(g, image, 0, frame * frameHeight, frameWidth, frameHeight, getWidth(), getHeight());
}

//==============================================================================
TransparentButton::TransparentButton() : juce::Button("TransparentButton") {}

TransparentButton::~TransparentButton() = default;
} // namespace QMA
