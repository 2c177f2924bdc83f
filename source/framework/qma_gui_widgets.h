#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QMA
{
/** Equal when the difference is at most the smallest normal double or at most epsilon times the
    larger magnitude; non-finite numbers only when identical. Unlike JUCE 7's own helper this holds
    for negative numbers too. */
bool approximatelyEqual(double a, double b) noexcept;

/** A product image decoded through the image cache; null when no resource has that name. */
juce::Image loadPluginImage(const juce::String& resourceName);
/** A framework image decoded through the image cache; null when no resource has that name. */
juce::Image loadCommonImage(const juce::String& resourceName);

/** Rotary slider drawn from a vertical filmstrip, minimum at the top frame. */
class Knob : public juce::Slider
{
public:
    Knob(juce::String imageName, int numFrames, juce::Rectangle<int> bounds);
    ~Knob() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    double snapValue(double attemptedValue, juce::Slider::DragMode) override;

    /** The strip frame for the current value, truncated rather than rounded. */
    int getFrameIndex() const;

    std::function<void()> onRightMouseDown;
    std::function<void()> onRightMouseUp;
    /** Each move of the value while the right button is held (a drag's steps, a double-click's
        return to the default), from one value to the next. */
    std::function<void(double from, double to)> onRightDragMoved;
    juce::Rectangle<int> bounds;
    juce::Image image;
    int numFrames;
    int frameWidth;
    int frameHeight;

private:
    void reportRightDragMove(const juce::MouseEvent& e, double valueBefore);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Knob)
};

/** A display of one engine meter value in 0..1; subclasses draw it. */
class Meter : public juce::Component
{
public:
    explicit Meter(juce::Rectangle<int> bounds);
    ~Meter() override;

    void paint(juce::Graphics& g) override = 0;

    /** Stores the value limited to 0..1 and repaints, unless it is approximately the stored one. */
    virtual void setValue(double newValue);

    double value = 0.0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Meter)
};

/** Meter drawn as one frame of a vertical filmstrip. */
class ImageMeter : public Meter
{
public:
    ImageMeter(const juce::String& imageName, int numFrames, juce::Rectangle<int> bounds);
    ~ImageMeter() override;

    void paint(juce::Graphics& g) override;

    /** The strip frame for the current value. */
    int getFrameIndex() const;

    bool inverted = false;
    juce::Image image;
    int numFrames;
    int frameWidth;
    int frameHeight;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ImageMeter)
};

/** Two-state switch drawn from one column of a two-row strip. */
class Toggle : public juce::ToggleButton
{
public:
    Toggle(const juce::String& imageName, juce::Rectangle<int> bounds);
    ~Toggle() override;

    void paint(juce::Graphics& g) override;

    void setNumColumns(int newNumColumns);
    int getNumColumns() const noexcept { return numColumns; }
    void setColumn(int newColumn);
    int getColumn() const noexcept { return column; }

    /** True while the top row is drawn. */
    bool showsTopRow() const;

    bool inverted = false;
    juce::Image image;
    int frameWidth;
    int frameHeight;

private:
    int numColumns = 1;
    int column = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Toggle)
};

/** Push button with a resting and a pressed frame. */
class ImageButton : public juce::Button
{
public:
    ImageButton(juce::Image image, int numFrames, juce::Rectangle<int> bounds);
    ~ImageButton() override;

    void setImage(juce::Image newImage, int newNumFrames);
    void paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

    int normalFrame = 0;
    int downFrame = 1;
    juce::Image image;
    int numFrames = 1;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ImageButton)
};

/** Invisible clickable area laid over artwork. */
class TransparentButton : public juce::Button
{
public:
    TransparentButton();
    ~TransparentButton() override;

    void paintButton(juce::Graphics&, bool, bool) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TransparentButton)
};
} // namespace QMA
