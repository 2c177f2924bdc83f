// Draws every image the plug-in embeds. All drawing is done in the editor's logical
// pixels on a context scaled by 2, because the product artwork is shipped at twice the
// logical resolution and scaled down when painted.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>
#include <functional>
#include <vector>

namespace
{
// The product art is drawn at twice the editor's logical size; every drawing context is scaled by
// this factor, and image sizes elsewhere are logical sizes times this value (the 1000 by 119 panel
// becomes 2000 by 238 pixels).
constexpr float artScale = 2.0f;
constexpr float pi = juce::MathConstants<float>::pi;

// Logical panel geometry; the control rectangles are those the product editor places.
constexpr float panelWidth = 1000.0f;
constexpr float panelHeight = 119.0f;
// Vertical centre of every knob scale in logical pixels; the knob frames placed in the preview are
// 74 logical pixels tall from y = 33, so their centre also falls on y = 70.
constexpr float knobCentreY = 70.0f;
// Baseline centre for the section headings; `drawLegend` centres the capitals on this height.
constexpr float legendY = 15.0f;

// Logical rectangles of the controls. Each is doubled in `composePreview` to give the pixel
// target, for example 88 by 51 becomes 176 by 102, the size of one power switch frame.
const juce::Rectangle<float> powerBounds { 30.0f, 33.0f, 88.0f, 51.0f };
const juce::Rectangle<float> limitBounds { 157.0f, 30.0f, 40.0f, 40.0f };
const juce::Rectangle<float> linkBounds { 194.0f, 30.0f, 40.0f, 40.0f };
// The lamp legends and the meter window in `drawPanelPrint` are laid out from this rectangle, so
// moving it moves the printed legends and the preview placement together.
const juce::Rectangle<float> grMeterBounds { 735.0f, 52.0f, 110.0f, 29.0f };
const juce::Rectangle<float> threshBounds { 845.0f, 52.0f, 27.0f, 30.0f };
// Centre of the full lettered logo printed at the right-hand end of the panel.
const juce::Point<float> logoCentre { 940.0f, 60.0f };

namespace Ink
{
    const juce::Colour panel { 0xff2b3237 };
    const juce::Colour legend { 0xffece2c6 };
    const juce::Colour legendDim { 0xffb9af96 };
    const juce::Colour red { 0xffd4452b };
    const juce::Colour amberLamp { 0xffffa424 };
    const juce::Colour redLamp { 0xffff3a1c };
    const juce::Colour ivory { 0xfff1e7cf };
} // namespace Ink

// Knob travel: about seven o'clock to about five o'clock, clockwise, 0 rad at twelve.
constexpr float knobStartAngle = -150.0f * pi / 180.0f;
constexpr float knobEndAngle = 150.0f * pi / 180.0f;
// 101 frames over 300 degrees of travel gives 3 degrees per frame; frame 50 is the pointer at
// twelve o'clock.
constexpr int knobFrames = 101;

// One row of the knob table; it drives the knob strip, its printed scale on the panel, and its
// file name in the output list and preview.
struct KnobArt
{
    juce::String fileName;
    juce::String legend;
    juce::String unit;
    // Horizontal centre of the printed scale, in logical panel pixels; the preview places the knob
    // frame 37 pixels left of it, for example 279 minus 37 gives 242.
    float centreX;
    std::vector<double> scale; // display table: its entries are spread evenly over the travel
    bool bipolar;              // print "+" on positive values
    // Colour of the pointer stroke on the skirt only; the engraving on the cap is drawn the same
    // for every knob.
    juce::Colour pointer;
};

// Built once on first call and returned by reference, so every caller sees the same entries in the
// same order; `composePreview` relies on that order for its parallel arrays of positions and
// frames.
const std::vector<KnobArt>& knobs()
{
    static const std::vector<KnobArt> table {
        { "KnobGain.png", "GAIN", "dB", 279.0f, { -36, -30, -20, -10, -5, -2, 0, 2, 5, 10, 20, 30, 36 }, true, Ink::red },
        { "KnobRatio.png", "RATIO", "", 382.0f, { 2, 2.5, 3, 5.5, 7, 10, 20, 30, 100 }, false, Ink::ivory },
        { "KnobAttack.png", "ATTACK", "ms", 484.0f,
          { 0.2, 0.44905, 1.19852, 1.69953, 2.05197, 2.83863, 4.7483, 8.19895, 12.18325, 16.00199, 20.0 }, false, Ink::ivory },
        { "KnobRelease.png", "RELEASE", "s", 586.0f,
          { 0.1, 0.17708, 0.20457, 0.33945, 0.63218, 1.0, 1.31465, 1.4794, 1.61879, 1.83506, 2.0 }, false, Ink::ivory },
        { "KnobOutput.png", "OUTPUT", "dB", 686.0f,
          { -24.0, -22.3, -15.3641, -11.2511, -9.3921, -7.3592, -3.601, 1.3972, 5.8795, 9.5135, 18.0 }, true, Ink::red },
    };
    return table;
}

//==============================================================================
juce::Typeface::Ptr typeface;

// Angle 0 points to twelve o'clock and grows clockwise on screen, because y runs down; for example
// radius 10 at pi/2 gives centre plus (10, 0), three o'clock.
juce::Point<float> polar (juce::Point<float> centre, float radius, float angle)
{
    return centre + juce::Point<float> (radius * std::sin (angle), -radius * std::cos (angle));
}

// Text as a path with its baseline at y = 0 and centred on x = 0. Paths rather than
// drawText, so glyphs stay crisp under the 2x transform and can be emboldened.
juce::Path textPath (const juce::String& text, float height, float tracking = 0.0f)
{
    // Uses the global typeface, so `main` must have loaded it before anything calls this.
    juce::Font font (typeface);
    font = font.withHeight (height);
    font.setExtraKerningFactor (tracking);

    juce::GlyphArrangement glyphs;
    // Lays the text out on a baseline at y = 0 starting from x = 0; the centring happens after the
    // path is built.
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    juce::Path path;
    glyphs.createPath (path);

    // Tracking adds space after the last glyph too; centre on the ink, not the advance.
    auto ink = path.getBounds();
    // Only x is shifted, so y = 0 stays the baseline and callers position text by its baseline.
    path.applyTransform (juce::AffineTransform::translation (-ink.getCentreX(), 0.0f));
    return path;
}

// Measures the ink height of a capital H at this size; callers add half of it to a centre point so
// the capitals, not the descenders, sit centred on that point.
float capHeight (float fontHeight)
{
    return textPath ("H", fontHeight).getBounds().getHeight();
}

// Draws text centred on `centre` (both axes, measured on the capitals).
void drawLegend (juce::Graphics& g, const juce::String& text, juce::Point<float> centre, float height,
                 juce::Colour colour, float tracking = 0.12f, float boldness = 0.0f)
{
    auto path = textPath (text, height, tracking);
    // Moving the baseline half a cap height below `centre.y` places the cap-height midline on
    // `centre`.
    path.applyTransform (juce::AffineTransform::translation (centre.x, centre.y + capHeight (height) * 0.5f));
    g.setColour (colour);
    g.fillPath (path);
    // Boldness is a stroke of that width over the filled outline, thickening each glyph by half
    // the width on every side.
    if (boldness > 0.0f)
        g.strokePath (path, juce::PathStrokeType (boldness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Text set along a circle, upright at the top (reading clockwise) or at the bottom.
void drawTextOnCircle (juce::Graphics& g, const juce::String& text, juce::Point<float> centre, float bandRadius,
                       bool atTop, float height, float tracking, juce::Colour colour, float boldness)
{
    // Same font setup as `textPath`, but the glyphs are kept separate so that each can be turned
    // onto the circle on its own.
    juce::Font font (typeface);
    font = font.withHeight (height);
    font.setExtraKerningFactor (tracking);

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    // The span from the left of the first glyph to the right of the last gives the text's mid
    // point, which is placed on the vertical axis of the circle.
    float first = glyphs.getGlyph (0).getLeft();
    float last = glyphs.getGlyph (glyphs.getNumGlyphs() - 1).getRight();
    float middle = 0.5f * (first + last);
    float cap = capHeight (height);
    // At the top the letters stand with their feet towards the centre, so the baseline sits half a
    // cap height inside the band; at the bottom they are upright with their tops towards the
    // centre, so the baseline goes half a cap height outside, and both cases centre the capitals
    // on `bandRadius`.
    float baselineRadius = atTop ? bandRadius - cap * 0.5f : bandRadius + cap * 0.5f;

    juce::Path all;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        auto glyph = glyphs.getGlyph (i);
        // Spaces take no ink but keep their advance, so the gaps still open up along the arc.
        if (glyph.isWhitespace())
            continue;

        juce::Path p;
        glyph.createPath (p);
        float glyphMiddle = 0.5f * (glyph.getLeft() + glyph.getRight());
        // Arc length divided by radius: a glyph 10 units right of the mid point on a baseline
        // radius of 20 sits 0.5 rad from the axis.
        float angle = (glyphMiddle - middle) / baselineRadius;
        auto toOrigin = juce::AffineTransform::translation (-glyphMiddle, 0.0f);

        if (atTop)
        {
            // At the top, positive angles run clockwise, so the text reads left to right across
            // the top and each glyph is turned to the tangent.
            auto at = polar (centre, baselineRadius, angle);
            p.applyTransform (toOrigin.rotated (angle).translated (at));
        }
        else
        {
            // At the bottom the cosine term is positive, mirroring the position below the centre
            // so positive angles still fall to the right; turning by -angle keeps the letters
            // upright, reading left to right.
            auto at = centre + juce::Point<float> (baselineRadius * std::sin (angle), baselineRadius * std::cos (angle));
            p.applyTransform (toOrigin.rotated (-angle).translated (at));
        }
        all.addPath (p);
    }

    g.setColour (colour);
    g.fillPath (all);
    if (boldness > 0.0f)
        g.strokePath (all, juce::PathStrokeType (boldness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Scale numbers the way a panel printer would set them: two significant figures, no
// leading zero, a sign only where the scale runs through zero.
juce::String scaleLabel (double value, bool bipolar)
{
    // The sign for negative values is this single character rather than the ASCII hyphen.
    const auto minus = juce::String::charToString ((juce::juce_wchar) 0x2212);
    double magnitude = std::abs (value);
    juce::String digits;

    // Values at or above 9.95 are printed as whole numbers, so 36 becomes "36" and 9.96 becomes
    // "10".
    if (magnitude >= 9.95)
        digits = juce::String (juce::roundToInt (magnitude));
    else if (magnitude >= 1.0)
        digits = std::abs (magnitude - std::round (magnitude)) < 0.05 ? juce::String (juce::roundToInt (magnitude))
                                                                       : juce::String (magnitude, 1);
    else if (magnitude > 0.0)
    {
        // Below 1 the value is taken to two decimals, trailing zeros are trimmed and the text is
        // cut from the point onwards, so 0.44905 prints ".45" and 0.2 prints ".2".
        digits = juce::String (magnitude, 2).trimCharactersAtEnd ("0").fromFirstOccurrenceOf (".", true, false);
    }
    else
        digits = "0";

    // Negative values always get the sign; positive values get "+" only on scales flagged bipolar,
    // and zero gets neither.
    if (value < 0.0)
        return minus + digits;
    if (bipolar && value > 0.0)
        return "+" + digits;
    return digits;
}

//==============================================================================
// Fine grain plus a slow mottle: the look of hammer-finish paint.
void applyHammerFinish (juce::Image& image, juce::Rectangle<int> area, int seed, float grain, float mottle)
{
    // A fixed seed gives the same finish on every run, so regenerated files differ only where the
    // drawing changed.
    juce::Random random (seed);

    // The coarse map has about one cell per 10 pixels, plus 2 so the scaled drawing reaches the
    // far edges.
    const int coarseW = area.getWidth() / 10 + 2, coarseH = area.getHeight() / 10 + 2;
    juce::Image coarse (juce::Image::SingleChannel, coarseW, coarseH, false);
    for (int y = 0; y < coarseH; ++y)
        for (int x = 0; x < coarseW; ++x)
            coarse.setPixelAt (x, y, juce::Colour::greyLevel (random.nextFloat()));

    juce::Image smooth (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics sg (smooth);
        sg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // The source rectangle stops one cell short of the coarse image, and high-quality
        // resampling blends between cells while enlarging it over the whole area.
        sg.drawImage (coarse, 0, 0, area.getWidth(), area.getHeight(), 0, 0, coarseW - 1, coarseH - 1);
    }

    // The pixels are edited in place, so the caller must have finished any drawing into the image
    // before this runs.
    juce::Image::BitmapData pixels (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                    juce::Image::BitmapData::readWrite);
    juce::Image::BitmapData mottleData (smooth, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            auto c = pixels.getPixelColour (x, y);
            // The smoothed value is mapped from 0..255 to -0.5..0.5 and scaled by `mottle`;
            // `grain` scales a fresh random value for each pixel in the same way.
            float m = (mottleData.getPixelColour (x, y).getAlpha() / 255.0f - 0.5f) * mottle;
            float n = (random.nextFloat() - 0.5f) * grain;
            // Both offsets are in fractions of full scale and go to each of red, green and blue
            // together, clamped to 0..255, so the paint gets lighter or darker without shifting
            // hue.
            auto shift = [&] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (v + (m + n) * 255.0f)); };
            // Alpha is written back unchanged.
            pixels.setPixelColour (x, y, juce::Colour (shift (c.getRed()), shift (c.getGreen()), shift (c.getBlue()), c.getAlpha()));
        }
}

// A slotted screw head: a soft offset shadow, a head lit from the upper left, then the slot turned
// by `slotAngle` about the centre.
void drawScrew (juce::Graphics& g, juce::Point<float> centre, float slotAngle)
{
    const float r = 4.2f;
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    // The shadow disc is 1.4 wider than the head and shifted down and right, so it shows mostly
    // below the head.
    g.fillEllipse (juce::Rectangle<float> (2 * r + 1.4f, 2 * r + 1.4f).withCentre (centre.translated (0.3f, 0.8f)));

    juce::ColourGradient head (juce::Colour (0xffd9d9d4), centre.x - r, centre.y - r, juce::Colour (0xff5d5f60), centre.x + r,
                               centre.y + r, false);
    g.setGradientFill (head);
    g.fillEllipse (juce::Rectangle<float> (2 * r, 2 * r).withCentre (centre));

    juce::Path slot;
    // The slot is built around the origin so the rotation turns it about its own middle before it
    // moves to `centre`.
    slot.addRectangle (-r * 0.85f, -0.55f, 2 * r * 0.85f, 1.1f);
    slot.applyTransform (juce::AffineTransform::rotation (slotAngle).translated (centre));
    g.setColour (juce::Colour (0xff202224));
    g.fillPath (slot);
}

// An engraved rule: a dark groove with a lit lower edge.
void drawGroove (juce::Graphics& g, juce::Line<float> line)
{
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.drawLine (line, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    // The light line is offset 0.6 right and down from the groove, giving the lit lower edge.
    g.drawLine (line.getStartX() + 0.6f, line.getStartY() + 0.6f, line.getEndX() + 0.6f, line.getEndY() + 0.6f, 0.6f);
}

// The maker's mark. Too small to letter (the footer banner), it keeps only ring and Q.
void drawLogo (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour ink, juce::Colour field, bool lettered = true)
{
    // Every ring of the mark is a circle of radius `r` about the logo centre.
    auto circle = [&] (float r) { return juce::Rectangle<float> (2 * r, 2 * r).withCentre (centre); };

    g.setColour (field);
    g.fillEllipse (circle (radius));
    g.setColour (ink);
    // The outer ring is drawn just inside the field's edge, with stroke width in proportion to the
    // radius, so the mark scales as a whole.
    g.drawEllipse (circle (radius - 0.6f), radius * 0.03f);
    if (lettered)
        g.drawEllipse (circle (radius * 0.66f), radius * 0.025f);

    // The Q: a ring cut by a tail that leaves the circle towards five o'clock.
    const float qRadius = radius * (lettered ? 0.36f : 0.5f), qStroke = radius * (lettered ? 0.1f : 0.13f);
    // A full circle started at the top forms the bowl of the letter; without lettering it is
    // larger and heavier, so the small footer mark still reads.
    juce::Path q;
    q.addCentredArc (centre.x, centre.y, qRadius, qRadius, 0.0f, 0.0f, 2.0f * pi, true);
    g.strokePath (q, juce::PathStrokeType (qStroke));

    juce::Path tail;
    // The tail runs from near the centre outwards past the bowl at about 2.4 rad clockwise from
    // twelve, crossing the ring towards the lower right.
    tail.startNewSubPath (polar (centre, qRadius * 0.25f, 2.45f));
    tail.lineTo (polar (centre, qRadius * 1.45f, 2.35f));
    g.strokePath (tail, juce::PathStrokeType (qStroke * 1.05f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    // The small mark stops here: no inner ring, circular lettering or dots.
    if (! lettered)
        return;

    // Both words are centred on the same band, between the outer ring and the inner ring at 0.66
    // of the radius.
    const float band = radius * 0.83f, height = radius * 0.23f;
    drawTextOnCircle (g, "QUELLMARK", centre, band, true, height, 0.22f, ink, radius * 0.012f);
    drawTextOnCircle (g, "AUDIO", centre, band, false, height, 0.3f, ink, radius * 0.012f);

    // Angles of minus and plus pi/2 put the two dots at nine and three o'clock, between the word
    // over the top and the word below.
    for (float side : { -1.0f, 1.0f })
    {
        g.fillEllipse (juce::Rectangle<float> (radius * 0.07f, radius * 0.07f).withCentre (polar (centre, band, side * pi * 0.5f)));
    }
}

//==============================================================================
// Renders `frames` frames stacked top to bottom (and `columns` side by side); the
// callback draws one frame in logical pixels.
juce::Image renderStrip (int frameWidth, int frameHeight, int frames, int columns,
                         const std::function<void (juce::Graphics&, int frame, int column)>& draw)
{
    // Frame sizes are in image pixels; the callback's logical frame is half that, for example 148
    // becomes 74.
    juce::Image image (juce::Image::ARGB, frameWidth * columns, frameHeight * frames, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    for (int column = 0; column < columns; ++column)
        for (int frame = 0; frame < frames; ++frame)
        {
            // Saving and restoring around each frame keeps one frame's clip and transform from
            // carrying into the next.
            juce::Graphics::ScopedSaveState state (g);
            // The clip keeps strokes, shadows and halos that reach past the frame edge out of the
            // neighbouring frames.
            g.reduceClipRegion (column * frameWidth, frame * frameHeight, frameWidth, frameHeight);
            // The offset is applied after the scale, so it is in image pixels: knob frame 50
            // starts 7400 pixels down, and the callback still draws from (0, 0) in logical units.
            g.addTransform (juce::AffineTransform::scale (artScale)
                                .translated ((float) (column * frameWidth), (float) (frame * frameHeight)));
            draw (g, frame, column);
        }

    return image;
}

//==============================================================================
// A lathe-turned aluminium disc at image resolution: fine concentric rings, and the
// light catching two opposite wedges as it does on a turned surface.
juce::Image renderTurnedCap (float logicalRadius)
{
    // The disc is rendered pixel by pixel at full image resolution rather than through the scaled
    // context, so the rings stay one image pixel fine; a logical radius of 19 gives 38 pixels and
    // a 76 pixel square.
    const float radius = logicalRadius * artScale;
    const int size = (int) std::ceil (2.0f * radius);
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Random random (7);
    // One random brightness per whole pixel of radius; the extra entry covers edge pixels whose
    // distance reaches the radius plus half a pixel.
    std::vector<float> rings ((size_t) size + 1);
    for (auto& ring : rings)
        ring = random.nextFloat() - 0.5f;

    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            float dx = (float) x + 0.5f - radius, dy = (float) y + 0.5f - radius;
            float distance = std::hypot (dx, dy);
            // Coverage ramps from 1 to 0 across the last pixel of the rim, antialiasing the edge;
            // pixels fully outside are skipped and stay transparent.
            float coverage = juce::jlimit (0.0f, 1.0f, radius - distance + 0.5f);
            if (coverage <= 0.0f)
                continue;

            // Same angle convention as `polar`: 0 at twelve, growing clockwise.
            float a = std::atan2 (dx, -dy);
            // The doubled angle gives two bright wedges opposite each other, as light catches a
            // turned surface; the single cosine adds a slight bias towards the top, and the ring
            // term adds the turning marks.
            float sheen = 0.6f + 0.2f * std::cos (2.0f * (a + 0.6f)) + 0.06f * std::cos (a)
                          + 0.05f * rings[(size_t) distance];
            sheen -= 0.16f * std::pow (distance / radius, 3.0f); // the edge rolls away from the light
            auto level = juce::jlimit (0.0f, 1.0f, sheen);
            image.setPixelAt (x, y, juce::Colour::fromFloatRGBA (level, level * 0.99f, level * 0.965f, coverage));
        }
    return image;
}

void drawKnob (juce::Graphics& g, const KnobArt& art, float angle)
{
    // One knob frame is 148 pixels, 74 logical, so the knob centre is the middle of the frame.
    const juce::Point<float> c { 37.0f, 37.0f };
    const float skirt = 27.5f, cap = 19.0f;
    auto disc = [&] (float r) { return juce::Rectangle<float> (2 * r, 2 * r).withCentre (c); };

    // Shadow of a light above the panel: it does not turn with the knob.
    {
        // The radial gradient is centred 2.5 below the knob and drawn before anything that turns
        // with `angle`, so the shadow is the same in all 101 frames.
        juce::ColourGradient shadow (juce::Colours::black.withAlpha (0.6f), c.x, c.y + 2.5f, juce::Colours::transparentBlack,
                                     c.x + skirt + 7.0f, c.y + 2.5f, true);
        // Holds the shadow dark out to the skirt edge, then lets it fade over the last 7 logical
        // pixels.
        shadow.addColour (skirt / (skirt + 7.0f), juce::Colours::black.withAlpha (0.5f));
        g.setGradientFill (shadow);
        g.fillEllipse (juce::Rectangle<float> (2 * (skirt + 7.0f), 2 * (skirt + 7.0f)).withCentre (c.translated (0.0f, 2.5f)));
    }

    // The skirt gradient does not depend on `angle`, so the skirt's shading stays put while only
    // the ridges turn.
    juce::ColourGradient skirtFill (juce::Colour (0xff45474a), c.x, c.y - skirt, juce::Colour (0xff0c0c0d), c.x, c.y + skirt, false);
    g.setGradientFill (skirtFill);
    g.fillEllipse (disc (skirt));

    // Knurled grip on the skirt: it turns with the knob.
    constexpr int ridges = 72;
    for (int i = 0; i < ridges; ++i)
    {
        // Ridges are spread evenly round the skirt and offset by the knob angle, so the grip
        // visibly turns from frame to frame.
        float a = angle + 2.0f * pi * (float) i / (float) ridges;
        float lit = 0.5f + 0.5f * std::cos (a); // brighter towards the top
        g.setColour (juce::Colours::white.withAlpha (0.05f + 0.11f * lit));
        g.drawLine (juce::Line<float> (polar (c, skirt - 3.4f, a), polar (c, skirt - 0.4f, a)), 0.55f);
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        // The dark line of each ridge sits half a ridge spacing after the light one, pi/72 rad.
        g.drawLine (juce::Line<float> (polar (c, skirt - 3.4f, a + pi / ridges), polar (c, skirt - 0.4f, a + pi / ridges)), 0.55f);
    }

    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.drawEllipse (disc (skirt - 0.25f), 0.5f);
    {
        juce::Path rim;
        // The lit rim covers about 1.1 rad either side of twelve o'clock, where light from above
        // strikes the skirt edge.
        rim.addCentredArc (c.x, c.y, skirt - 0.6f, skirt - 0.6f, 0.0f, -1.1f, 1.1f, true);
        g.setColour (juce::Colours::white.withAlpha (0.22f));
        g.strokePath (rim, juce::PathStrokeType (0.6f));
    }

    // Step between skirt and cap.
    g.setColour (juce::Colour (0xff1a1b1c));
    // A dark ring 2.2 wider than the cap shows as the step between cap and skirt.
    g.fillEllipse (disc (cap + 2.2f));

    // The turned cap's sheen is fixed by the light, so one rendering serves every frame.
    static const auto capImage = renderTurnedCap (cap);
    // The context is already scaled by 2, so scaling the pixel-sized cap image by one half maps
    // one image pixel to one output pixel; the translation places its top-left corner at the cap's
    // bounding square.
    g.drawImageTransformed (capImage, juce::AffineTransform::scale (1.0f / artScale).translated (c.x - cap, c.y - cap));

    {
        juce::ColourGradient bevel (juce::Colours::white.withAlpha (0.75f), c.x, c.y - cap, juce::Colours::black.withAlpha (0.6f), c.x,
                                    c.y + cap, false);
        g.setGradientFill (bevel);
        // White at the top and black at the bottom of this thin ring give the cap edge a bevel lit
        // from above.
        g.drawEllipse (disc (cap - 0.5f), 1.0f);
    }

    // Pointer: engraved on the cap, filled with colour on the skirt.
    {
        // The engraving runs from 6 logical pixels out from the centre to just inside the cap's
        // edge, along the knob angle.
        juce::Line<float> onCap (polar (c, 6.0f, angle), polar (c, cap - 1.6f, angle));
        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.drawLine (onCap.withShortenedStart (0.0f), 2.0f);
        g.setColour (juce::Colour (0xff161616));
        // The dark line lies 0.35 above the lighter, wider line, so the light shows as a lower lit
        // edge, like the engraved grooves on the panel.
        g.drawLine (juce::Line<float> (onCap.getStart().translated (0.0f, -0.35f), onCap.getEnd().translated (0.0f, -0.35f)), 1.5f);

        juce::Path mark;
        // The coloured mark starts 3 beyond the cap and ends just inside the skirt edge, so it
        // covers the skirt only.
        mark.startNewSubPath (polar (c, cap + 3.0f, angle));
        mark.lineTo (polar (c, skirt - 0.8f, angle));
        g.setColour (art.pointer);
        g.strokePath (mark, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

juce::Image drawKnobStrip (const KnobArt& art)
{
    return renderStrip (148, 148, knobFrames, 1, [&] (juce::Graphics& g, int frame, int) {
               // Frame 0 is the start of travel and the last frame the end; with 101 frames, frame
               // 35 is 105 degrees past the start.
               float proportion = (float) frame / (float) (knobFrames - 1);
               drawKnob (g, art, knobStartAngle + proportion * (knobEndAngle - knobStartAngle));
           });
}

//==============================================================================
// A jewel lamp in a chrome bezel; `glow` 0 is dark, 1 fully lit.
void drawLamp (juce::Graphics& g, juce::Point<float> c, juce::Colour lit, float glow)
{
    // Logical radii: the chrome bezel is 11, the glass lens 8, with a dark ring between them.
    const float bezel = 11.0f, lens = 8.0f;
    auto disc = [&] (float r) { return juce::Rectangle<float> (2 * r, 2 * r).withCentre (c); };

    // A dark lamp gets no halo at all; a lit one gets a halo reaching 5.5 past the bezel, its
    // opacity in proportion to `glow`.
    if (glow > 0.0f)
    {
        juce::ColourGradient halo (lit.withAlpha (0.55f * glow), c.x, c.y, lit.withAlpha (0.0f), c.x + bezel + 5.5f, c.y, true);
        g.setGradientFill (halo);
        g.fillEllipse (disc (bezel + 5.5f));
    }

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    // A drop shadow offset 0.8 downward sits under the bezel.
    g.fillEllipse (disc (bezel + 0.6f).translated (0.0f, 0.8f));

    juce::ColourGradient chrome (juce::Colour (0xffeeeeea), c.x - bezel * 0.5f, c.y - bezel, juce::Colour (0xff45484a), c.x + bezel * 0.3f,
                                 c.y + bezel, false);
    chrome.addColour (0.55, juce::Colour (0xff8d9092));
    g.setGradientFill (chrome);
    g.fillEllipse (disc (bezel));

    g.setColour (juce::Colour (0xff151515));
    g.fillEllipse (disc (lens + 1.1f));

    // Dark glass keeps a hint of its colour; lit glass runs hot towards the centre.
    auto dark = lit.withMultipliedBrightness (0.22f).withMultipliedSaturation (0.8f);
    // The body colour blends from the dimmed lamp colour at glow 0 to the full colour at glow 1.
    auto body = dark.interpolatedWith (lit, glow);
    // The centre moves towards a pale hot colour by up to 75 percent as glow rises, so a lit lamp
    // is whitest in the middle.
    auto core = body.interpolatedWith (juce::Colour (0xfffff6d8), 0.75f * glow);
    // The radial gradient runs from the core at the centre to a darker body at the lens edge.
    juce::ColourGradient glass (core, c.x, c.y, body.withMultipliedBrightness (0.75f + 0.1f * glow), c.x + lens, c.y, true);
    g.setGradientFill (glass);
    g.fillEllipse (disc (lens));

    // Facets of the jewel.
    for (int i = 0; i < 8; ++i)
    {
        // Eight facet lines, offset by half a step, pi/8, so none lies exactly on the vertical or
        // horizontal.
        float a = 2.0f * pi * (float) i / 8.0f + pi / 8.0f;
        g.setColour (juce::Colours::black.withAlpha (0.16f));
        g.drawLine (juce::Line<float> (polar (c, lens * 0.45f, a), polar (c, lens * 0.95f, a)), 0.35f);
    }
    g.setColour (juce::Colours::white.withAlpha (0.3f + 0.2f * glow));
    g.drawEllipse (disc (lens * 0.45f), 0.3f);

    g.setColour (juce::Colours::white.withAlpha (0.45f));
    // A fixed highlight up and to the left of the centre, at every glow level.
    g.fillEllipse (juce::Rectangle<float> (4.0f, 2.4f).withCentre (c.translated (-2.8f, -4.2f)));
}

// Gain-reduction lamps, frames 0 to 8: dark, then one lamp (or two at half light on the
// odd frames) stepping from the right-hand lamp to the left-hand one.
juce::Image drawGainReductionStrip()
{
    // The strip height is 9 frames of 58 pixels, 522 in all, as checked in `main`.
    constexpr int frames = 9;
    return renderStrip (220, 58, frames, 1, [] (juce::Graphics& g, int frame, int) {
               // `position` runs from 4 at frame 0 down to 0 at frame 8 in half steps; lamp 3 is
               // the right-hand lamp and lamp 0 the left-hand one.
               float position = (float) (frames - 1 - frame) * 0.5f;
               for (int lamp = 0; lamp < 4; ++lamp)
               {
                   // A lamp's glow falls off linearly with its distance from `position`: at frame
                   // 3, position 2.5, lamps 2 and 3 each get 0.5, and at frame 0, position 4,
                   // every lamp is dark.
                   float glow = juce::jlimit (0.0f, 1.0f, 1.0f - std::abs ((float) lamp - position));
                   glow = glow >= 1.0f ? 1.0f : glow * 1.2f; // the shared frames read as dimmer, not half dark
                   // The lamps are 27.5 apart, a quarter of the 110 logical width, each centred in
                   // its quarter; the panel's lamp legends use the same spacing.
                   drawLamp (g, { 13.75f + 27.5f * (float) lamp, 14.5f }, Ink::amberLamp, glow);
               }
           });
}

juce::Image drawThresholdStrip()
{
    // Eleven frames give glow steps of 0.1 from dark at frame 0 to full at frame 10.
    constexpr int frames = 11;
    return renderStrip (54, 60, frames, 1, [] (juce::Graphics& g, int frame, int) {
               drawLamp (g, { 13.5f, 14.5f }, Ink::redLamp, (float) frame / (float) (frames - 1));
           });
}

//==============================================================================
// Illuminated rocker: top row on (lit, "I" side down), bottom row off.
juce::Image drawPowerSwitchStrip()
{
    // Two frames of 176 by 102 pixels, the power bounds doubled.
    return renderStrip (176, 102, 2, 1, [] (juce::Graphics& g, int frame, int) {
               // Frame 0 is the on state and frame 1 the off state.
               const bool on = frame == 0;
               const juce::Rectangle<float> housing { 4.0f, 4.0f, 80.0f, 43.0f };

               g.setColour (juce::Colours::black.withAlpha (0.5f));
               g.fillRoundedRectangle (housing.translated (0.0f, 1.4f).expanded (0.8f), 6.0f);
               juce::ColourGradient rim (juce::Colour (0xff5a5d60), 0.0f, housing.getY(), juce::Colour (0xff101112), 0.0f,
                                         housing.getBottom(), false);
               g.setGradientFill (rim);
               g.fillRoundedRectangle (housing, 6.0f);
               g.setColour (juce::Colour (0xff0a0a0a));
               // The dark well is inset 5 horizontally and 4.5 vertically inside the housing; the
               // rocker is inset a further 1.6.
               auto well = housing.reduced (5.0f, 4.5f);
               g.fillRoundedRectangle (well, 3.0f);

               auto rocker = well.reduced (1.6f);
               auto lit = juce::Colour (0xffff4b26);
               auto body = on ? lit : juce::Colour (0xff5b1a12);

               // When on, a light spill is painted over the housing first, then the well is
               // darkened again at 0.8 so the glow shows only round the edge.
               if (on)
               {
                   juce::ColourGradient spill (lit.withAlpha (0.65f), well.getCentreX(), well.getCentreY(), lit.withAlpha (0.0f),
                                               well.getRight() + 6.0f, well.getCentreY(), true);
                   g.setGradientFill (spill);
                   g.fillRoundedRectangle (housing.reduced (1.5f), 5.0f);
                   g.setColour (juce::Colour (0xff0a0a0a).withAlpha (0.8f));
                   g.fillRoundedRectangle (well.reduced (0.6f), 3.0f);
               }

               // The pressed half tilts away from the light; the raised half catches it.
               auto left = rocker.withWidth (rocker.getWidth() * 0.5f);
               // The rocker is split at its middle; `pivot` is the x of that split, shared by both
               // halves.
               auto right = rocker.withLeft (left.getRight());
               // When on, the left half is pressed and the right raised; when off, the reverse.
               auto pressed = on ? left : right, raised = on ? right : left;
               float pivot = left.getRight();

               auto shade = [&] (juce::Rectangle<float> half, float edgeBrightness, float pivotBrightness) {
                   // A half starting well left of the pivot takes its left edge as the outer edge,
                   // otherwise its right edge, so each gradient runs from the outer edge in to the
                   // pivot.
                   float edgeX = half.getX() < pivot - 1.0f ? half.getX() : half.getRight();
                   juce::ColourGradient face (body.withMultipliedBrightness (edgeBrightness), edgeX, 0.0f,
                                              body.withMultipliedBrightness (pivotBrightness), pivot, 0.0f, false);
                   g.setGradientFill (face);
                   g.fillRect (half);
               };
               {
                   // The clip to the rounded rocker shape lets the halves and the lamp be filled
                   // as plain rectangles and still take the rounded outline; the saved state drops
                   // the clip afterwards.
                   juce::Graphics::ScopedSaveState clip (g);
                   juce::Path shape;
                   shape.addRoundedRectangle (rocker, 2.4f);
                   g.reduceClipRegion (shape);
                   shade (pressed, 0.55f, 0.95f);
                   shade (raised, 1.25f, 0.8f);

                   if (on)
                   {
                       juce::ColourGradient lamp (juce::Colour (0xffffe2b0).withAlpha (0.7f), rocker.getCentreX(), rocker.getCentreY(),
                                                  lit.withAlpha (0.0f), rocker.getRight(), rocker.getCentreY(), true);
                       g.setGradientFill (lamp);
                       g.fillRect (rocker);
                   }

                   g.setColour (juce::Colours::black.withAlpha (0.45f));
                   g.drawLine (pivot, rocker.getY(), pivot, rocker.getBottom(), 0.9f);
                   g.setColour (juce::Colours::white.withAlpha (on ? 0.35f : 0.12f));
                   // The highlight runs along the top of whichever half is raised, stronger when
                   // the switch is lit.
                   g.drawLine (raised.getX() + 1.0f, raised.getY() + 0.6f, raised.getRight() - 1.0f, raised.getY() + 0.6f, 0.7f);
               }

               // Moulded symbols, darker than the translucent body.
               auto symbolColour = on ? juce::Colour (0xff7a1608).withAlpha (0.85f) : juce::Colours::black.withAlpha (0.55f);
               g.setColour (symbolColour);
               // The bar symbol is always on the left half and the ring on the right, whichever
               // half is pressed.
               g.fillRoundedRectangle (juce::Rectangle<float> (2.2f, 13.0f).withCentre (left.getCentre()), 1.0f);
               g.drawEllipse (juce::Rectangle<float> (11.0f, 13.0f).withCentre (right.getCentre()), 2.0f);
           });
}

// Latching push buttons: top row standing out, bottom row pressed in and lit. A second
// column, when asked for, holds the same pair in a darker tint.
juce::Image drawPushButtonStrip (int columns)
{
    // Frames are 80 by 81 pixels; `columns` is 1 or 2, and `main` checks that 2 gives a 160 pixel
    // wide strip.
    return renderStrip (80, 81, 2, columns, [] (juce::Graphics& g, int frame, int column) {
               const bool pressed = frame == 1;
               // Column 0 is full brightness; any other column multiplies the cap brightness and
               // the pressed glow by 0.62.
               const float tint = column == 0 ? 1.0f : 0.62f;
               const juce::Point<float> c { 20.0f, 20.25f };

               auto well = juce::Rectangle<float> (31.0f, 31.0f).withCentre (c);
               g.setColour (juce::Colours::white.withAlpha (0.12f));
               g.drawRoundedRectangle (well.translated (0.0f, 0.7f).expanded (0.6f), 4.2f, 0.8f);
               g.setColour (juce::Colour (0xff090909));
               g.fillRoundedRectangle (well, 4.0f);

               auto capColour = Ink::ivory.withMultipliedBrightness (tint);
               // The cap moves 0.8 logical pixels up when out and 0.8 down when pressed, 1.6 in
               // all between the frames.
               auto cap = juce::Rectangle<float> (25.0f, 25.0f).withCentre (c.translated (0.0f, pressed ? 0.8f : -0.8f));

               // Only the raised cap casts a shadow into the well; the pressed cap gets the halo
               // instead.
               if (! pressed)
               {
                   g.setColour (juce::Colours::black.withAlpha (0.8f));
                   g.fillRoundedRectangle (cap.translated (0.0f, 2.0f).expanded (0.6f), 3.5f);
               }

               if (pressed)
               {
                   auto glow = juce::Colour (0xffffc46a);
                   juce::ColourGradient halo (glow.withAlpha (0.5f * tint), c.x, c.y, glow.withAlpha (0.0f), c.x + 16.0f, c.y, true);
                   g.setGradientFill (halo);
                   g.fillRoundedRectangle (cap.expanded (2.5f), 4.0f);
               }

               // Pressed, the face is blended 45 percent towards warm colours for the lit look;
               // raised, it is the ivory, brighter at the top and darker at the bottom.
               auto top = pressed ? capColour.interpolatedWith (juce::Colour (0xffffd08a), 0.45f) : capColour.withMultipliedBrightness (1.04f);
               auto bottom = pressed ? capColour.interpolatedWith (juce::Colour (0xffffa83c), 0.45f).withMultipliedBrightness (0.9f)
                                     : capColour.withMultipliedBrightness (0.72f);
               juce::ColourGradient face (top, c.x, cap.getY(), bottom, c.x, cap.getBottom(), false);
               g.setGradientFill (face);
               g.fillRoundedRectangle (cap, 3.0f);

               if (pressed)
               {
                   juce::ColourGradient lamp (juce::Colour (0xfffff3d6).withAlpha (0.8f * tint), c.x, cap.getCentreY(),
                                              juce::Colour (0x00ffd08a), cap.getRight(), cap.getCentreY(), true);
                   g.setGradientFill (lamp);
                   g.fillRoundedRectangle (cap.reduced (1.0f), 2.5f);
               }

               // Dished top: a soft inner shading and a highlight on the upper lip.
               juce::ColourGradient dish (juce::Colours::black.withAlpha (0.0f), c.x, cap.getCentreY(), juce::Colours::black.withAlpha (0.12f),
                                          cap.getRight(), cap.getCentreY(), true);
               g.setGradientFill (dish);
               g.fillRoundedRectangle (cap.reduced (2.0f), 2.5f);
               g.setColour (juce::Colours::white.withAlpha (pressed ? 0.25f : 0.55f));
               g.drawLine (cap.getX() + 3.0f, cap.getY() + 0.7f, cap.getRight() - 3.0f, cap.getY() + 0.7f, 0.8f);
               g.setColour (juce::Colours::black.withAlpha (0.35f));
               g.drawRoundedRectangle (cap, 3.0f, 0.6f);
           });
}

//==============================================================================
void drawKnobScale (juce::Graphics& g, const KnobArt& art)
{
    // The scale is drawn in panel coordinates, so `centreX` from the table positions it directly.
    const juce::Point<float> c { art.centreX, knobCentreY };
    // Ticks run from radius 29.6 to 32.6; labels start 1.8 beyond the ticks plus the reach
    // computed below.
    const float tickInner = 29.6f, tickOuter = 32.6f, numberGap = 1.8f, numberHeight = 7.6f;
    // With n table entries there are n - 1 equal steps over the 300 degree travel: 13 gain entries
    // give 12 steps of 25 degrees, 9 ratio entries give 8 steps of 37.5 degrees.
    const int steps = (int) art.scale.size() - 1;
    const float numberCap = capHeight (numberHeight);

    auto angleAt = [&] (float proportion) { return knobStartAngle + proportion * (knobEndAngle - knobStartAngle); };

    g.setColour (Ink::legend);
    // Ticks fall at every half step, 2 steps + 1 in all; the even ones coincide with labels.
    for (int i = 0; i <= 2 * steps; ++i)
    {
        float a = angleAt ((float) i / (float) (2 * steps));
        // Major ticks are drawn heavier, and minor ticks start 0.9 further out so they are
        // shorter.
        bool major = i % 2 == 0;
        g.drawLine (juce::Line<float> (polar (c, tickInner + (major ? 0.0f : 0.9f), a), polar (c, tickOuter, a)), major ? 0.9f : 0.5f);
    }

    for (int i = 0; i <= steps; ++i)
    {
        // Label i sits at proportion i / steps, so the table values are spread evenly over the
        // travel whatever they are.
        float a = angleAt ((float) i / (float) steps);
        auto label = textPath (scaleLabel (art.scale[(size_t) i], art.bipolar), numberHeight, 0.02f);
        auto ink = label.getBounds();
        // Push the label out until its box clears the tick circle in that direction.
        float reach = 0.5f * ink.getWidth() * std::abs (std::sin (a)) + 0.5f * numberCap * std::abs (std::cos (a));
        // Half the label width counts as the sine of the angle and half its cap height as the
        // cosine: at twelve o'clock only half the cap height is added, at three o'clock only half
        // the width, so the label's edge facing the knob clears the ticks by the gap.
        auto at = polar (c, tickOuter + numberGap + reach, a);
        // The half-cap offset puts the label's cap midline, not its baseline, on the point just
        // found.
        label.applyTransform (juce::AffineTransform::translation (at.x, at.y + numberCap * 0.5f));
        g.setColour (Ink::legend);
        g.fillPath (label);
        // A hairline stroke thickens the small numbers slightly.
        g.strokePath (label, juce::PathStrokeType (0.12f));
    }

    // The heading uses the same size, tracking and boldness as the other section headings so every
    // heading matches.
    drawLegend (g, art.legend, { c.x, legendY }, 9.5f, Ink::legend, 0.16f, 0.35f);
    // Only knobs with a unit get the dimmed unit line below the scale.
    if (art.unit.isNotEmpty())
        drawLegend (g, art.unit, { c.x, 104.0f }, 6.5f, Ink::legendDim, 0.05f);
}

void drawPanelPrint (juce::Graphics& g)
{
    // Drawn in logical coordinates; `drawPanel` supplies the 2x scale.
    const juce::Rectangle<float> panel { 0.0f, 0.0f, panelWidth, panelHeight };

    // Light from above: a faint fall-off down the panel, lit top edge, shaded bottom edge.
    juce::ColourGradient light (juce::Colours::white.withAlpha (0.06f), 0.0f, 0.0f, juce::Colours::black.withAlpha (0.12f), 0.0f,
                                panelHeight, false);
    g.setGradientFill (light);
    g.fillRect (panel);
    g.setColour (juce::Colours::white.withAlpha (0.22f));
    g.fillRect (0.0f, 0.0f, panelWidth, 0.8f);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillRect (0.0f, panelHeight - 1.0f, panelWidth, 1.0f);

    // The four corner screws sit 10.5 in from each side.
    for (auto screw : { juce::Point<float> { 10.5f, 13.0f }, { 10.5f, 106.0f }, { 989.5f, 13.0f }, { 989.5f, 106.0f } })
        drawScrew (g, screw, 0.3f + screw.x * 0.013f + screw.y * 0.021f);

    // Power section: the switch sits in a printed frame, with the product name below.
    auto frame = powerBounds.expanded (6.0f, 5.5f);
    g.setColour (Ink::legend);
    g.drawRoundedRectangle (frame, 4.5f, 1.1f);
    drawLegend (g, "POWER", { powerBounds.getCentreX(), legendY }, 9.5f, Ink::legend, 0.16f, 0.35f);
    drawLegend (g, "TARNWICK", { frame.getCentreX(), 103.0f }, 15.0f, Ink::legend, 0.14f, 0.7f);

    drawGroove (g, { 139.0f, 8.0f, 139.0f, 111.0f });

    // The heading centres over the union of the two button rectangles, so it sits between them.
    drawLegend (g, "MODE", { limitBounds.getUnion (linkBounds).getCentreX(), legendY }, 9.5f, Ink::legend, 0.16f, 0.35f);
    // Each button gets its name below it, at y = 79, under the 40 pixel tall button starting at
    // 30.
    for (auto [bounds, name] : { std::pair { limitBounds, "LIMIT" }, std::pair { linkBounds, "LINK" } })
        drawLegend (g, name, { bounds.getCentreX(), 79.0f }, 7.5f, Ink::legend, 0.12f, 0.2f);

    for (auto& knob : knobs())
        drawKnobScale (g, knob);

    // Meter section: a recessed window holding the lamps, their legends above them.
    auto window = grMeterBounds.getUnion (threshBounds).withTop (35.0f).withBottom (87.0f).expanded (3.0f, 0.0f);
    // The window spans the union of the two meter rectangles, from y 35 to 87 and 3 wider either
    // side, for example x 732 to 875, and is darkened translucently so the hammer finish still
    // shows through.
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRoundedRectangle (window, 4.0f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (window, 4.0f, 0.8f);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawLine (window.getX() + 4.0f, window.getBottom() + 0.5f, window.getRight() - 4.0f, window.getBottom() + 0.5f, 0.6f);

    const char* lampLegends[] = { "\xe2\x88\x92" "20", "\xe2\x88\x92" "10", "\xe2\x88\x92" "6", "\xe2\x88\x92" "3" };
    // The legend x uses the same 13.75 + 27.5 times lamp spacing as the lamp strip, offset by the
    // meter's left edge, so each legend sits over its lamp.
    for (int lamp = 0; lamp < 4; ++lamp)
        drawLegend (g, juce::String::fromUTF8 (lampLegends[lamp]),
                    { grMeterBounds.getX() + 13.75f + 27.5f * (float) lamp, 44.0f }, 7.5f, Ink::legend, 0.02f, 0.15f);
    drawLegend (g, "THR", { threshBounds.getCentreX(), 44.0f }, 7.0f, Ink::legend, 0.08f, 0.15f);

    drawLegend (g, "GAIN REDUCTION", { grMeterBounds.getCentreX(), legendY }, 9.5f, Ink::legend, 0.16f, 0.35f);
    drawLegend (g, "dB", { grMeterBounds.getCentreX(), 26.0f }, 6.5f, Ink::legendDim, 0.05f);
    drawLegend (g, "FEEDBACK COMPRESSOR", { window.getCentreX(), 103.0f }, 7.0f, Ink::legendDim, 0.2f, 0.1f);

    drawGroove (g, { 882.0f, 8.0f, 882.0f, 111.0f });

    // The logo's field is a darker shade of the panel colour.
    drawLogo (g, logoCentre, 41.0f, Ink::legend, Ink::panel.darker (0.35f));
}

juce::Image drawPanel()
{
    // An opaque RGB image at twice the 1000 by 119 logical panel.
    juce::Image image (juce::Image::RGB, 2000, 238, true);
    {
        juce::Graphics g (image);
        g.setColour (Ink::panel);
        g.fillAll();
    }
    // The finish is applied to the plain paint before any printing, so the legends and controls
    // stay ungrained; the first context is closed by then, so its fill has been done before the
    // pixels are edited.
    applyHammerFinish (image, image.getBounds(), 31, 0.025f, 0.05f);
    {
        // A second context draws the print over the finished paint, scaled to logical units.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (artScale));
        drawPanelPrint (g);
    }
    return image;
}

//==============================================================================
juce::Image drawAbout()
{
    // Twice the 118 logical height set below.
    juce::Image image (juce::Image::RGB, 2000, 236, true);
    {
        juce::Graphics g (image);
        g.fillAll (Ink::panel.darker (0.55f));
    }
    // Another seed and slightly weaker grain and mottle than the panel, on a darker base.
    applyHammerFinish (image, image.getBounds(), 47, 0.02f, 0.04f);

    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (artScale));
    const float height = 118.0f;

    // The lettered logo at the left, vertically centred on the 118 logical height.
    drawLogo (g, { 62.0f, height * 0.5f }, 46.0f, Ink::legend, Ink::panel.darker (0.75f));

    // Left-aligns text: `textPath` centres on the ink, so the ink's left edge is moved to `x`, and
    // `baseline` sets y.
    auto leftText = [&] (const juce::String& text, float x, float baseline, float size, juce::Colour colour, float tracking, float bold) {
        auto path = textPath (text, size, tracking);
        path.applyTransform (juce::AffineTransform::translation (x - path.getBounds().getX(), baseline));
        g.setColour (colour);
        g.fillPath (path);
        if (bold > 0.0f)
            g.strokePath (path, juce::PathStrokeType (bold));
    };

    leftText ("TARNWICK", 130.0f, 50.0f, 34.0f, Ink::legend, 0.16f, 1.2f);
    leftText ("FEEDBACK COMPRESSOR", 131.0f, 70.0f, 11.0f, Ink::legendDim, 0.3f, 0.2f);
    g.setColour (Ink::red);
    // A thin red rule between the product line and the maker's name.
    g.fillRect (131.0f, 80.0f, 200.0f, 1.4f);
    leftText ("Quellmark Audio", 131.0f, 97.0f, 11.0f, Ink::legend, 0.04f, 0.0f);

    leftText ("Designed and built by Quellmark Audio.", 470.0f, 50.0f, 10.0f, Ink::legendDim, 0.02f, 0.0f);
    leftText ("Interface type: Source Sans Pro, SIL Open Font License 1.1.", 470.0f, 66.0f, 10.0f, Ink::legendDim, 0.02f, 0.0f);
    leftText ("Click anywhere to return to the controls.", 470.0f, 97.0f, 10.0f, Ink::legendDim.withAlpha (0.7f), 0.02f, 0.0f);
    return image;
}

juce::Image drawBanner()
{
    // Two frames of 342 by 54 pixels; `main` expects 108 in all.
    return renderStrip (342, 54, 2, 1, [] (juce::Graphics& g, int frame, int) {
               const bool down = frame == 1;
               auto ink = down ? Ink::legend : Ink::legendDim.withMultipliedBrightness (0.85f);
               // Frame 1, pressed, uses the full legend colour; frame 0 a dimmer one. The mark is
               // the small unlettered logo.
               drawLogo (g, { 13.5f, 13.5f }, 10.5f, ink, juce::Colours::black, false);

               auto path = textPath ("QUELLMARK AUDIO", 10.5f, 0.24f);
               // The text starts at x = 31, right of the mark, and its cap midline is on the
               // mark's centre height, 13.5.
               path.applyTransform (juce::AffineTransform::translation (31.0f - path.getBounds().getX(), 13.5f + capHeight (10.5f) * 0.5f));
               g.setColour (ink);
               g.fillPath (path);
               g.strokePath (path, juce::PathStrokeType (0.25f));
           });
}

juce::Image drawSettingsButton()
{
    // Two frames of 46 by 54 pixels: frame 1 draws the gear brighter for the pressed state.
    return renderStrip (46, 54, 2, 1, [] (juce::Graphics& g, int frame, int) {
               const bool down = frame == 1;
               const juce::Point<float> c { 11.5f, 13.5f };
               constexpr int teeth = 8;

               juce::Path gear;
               for (int i = 0; i < teeth * 4; ++i)
               {
                   // 32 points round the centre, each offset by half a step, so the first point is
                   // not exactly at twelve.
                   float a = 2.0f * pi * ((float) i + 0.5f) / (float) (teeth * 4);
                   // In each group of four points the first and last are on the outer radius,
                   // giving a tooth two points wide and a gap two points wide: 8 teeth in all.
                   float r = (i % 4 == 0 || i % 4 == 3) ? 7.6f : 5.6f;
                   auto p = polar (c, r, a);
                   if (i == 0)
                       gear.startNewSubPath (p);
                   else
                       gear.lineTo (p);
               }
               // The centre circle is added as a second subpath; with even-odd filling it punches
               // a hole in the gear instead of being filled over.
               gear.closeSubPath();
               gear.addEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (c));
               gear.setUsingNonZeroWinding (false);

               g.setColour (down ? Ink::legend : Ink::legendDim.withMultipliedBrightness (0.85f));
               g.fillPath (gear);
           });
}

//==============================================================================
// Frames at their place on the panel, so legends and controls can be checked together.
// It reads the files as written, so it shows what the plug-in will decode.
juce::Image composePreview (const std::function<juce::Image (const juce::String&)>& load)
{
    // 296 pixels is 148 logical: the panel plus the footer area where the banner and settings
    // button sit.
    juce::Image preview (juce::Image::RGB, 2000, 296, true);
    juce::Graphics g (preview);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.fillAll (juce::Colours::black);
    g.drawImageAt (load ("Background.png"), 0, 0);

    // `place` maps a logical rectangle to pixels at 2x and draws one frame, taken from rows `frame
    // * frameHeight` of the strip, into it.
    auto place = [&] (const juce::String& name, int frame, int frameWidth, int frameHeight, juce::Rectangle<float> logical) {
        auto target = (logical * artScale).toNearestInt();
        g.drawImage (load (name), target.getX(), target.getY(), target.getWidth(), target.getHeight(), 0, frame * frameHeight,
                     frameWidth, frameHeight);
    };

    place ("PowerSwitch.png", 0, 176, 102, powerBounds);
    place ("ButtonLimit.png", 1, 80, 81, limitBounds);
    place ("ButtonLink.png", 0, 80, 81, linkBounds);
    // Each knob's left edge is 37 less than its scale centre in the table, so the 74 wide frame
    // centres on its printed scale.
    const float knobX[] = { 242.0f, 345.0f, 447.0f, 549.0f, 649.0f };
    // Frames per knob in table order: 50 is twelve o'clock, 0 the start and 100 the end of travel.
    const int knobFrame[] = { 50, 0, 35, 75, 100 };
    for (size_t i = 0; i < knobs().size(); ++i)
        place (knobs()[i].fileName, knobFrame[i], 148, 148, { knobX[i], 33.0f, 74.0f, 74.0f });
    // Frame 4 of the meter is the second lamp from the right fully lit; frame 8 of the threshold
    // lamp is glow 0.8.
    place ("GRMeter.png", 4, 220, 58, grMeterBounds);
    place ("ThreshMeter.png", 8, 54, 60, threshBounds);
    place ("banner.png", 0, 342, 54, { 2.0f, 121.0f, 171.0f, 27.0f });
    place ("settings.png", 0, 46, 54, { 954.0f, 120.0f, 23.0f, 27.0f });
    return preview;
}

// Returns false after printing a message when the file cannot be opened or encoded.
bool writePng (const juce::Image& image, const juce::File& file)
{
    // A JUCE FileOutputStream writes after any existing content, so the old file is removed first
    // to get a fresh PNG rather than appended bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    return true;
}

// pngquant turns the full-colour strips into 8-bit palette PNGs about a seventh of the
// size, with no difference to see; that keeps the plug-in's resource table small.
// Without it the full-colour files are kept, which the plug-in reads just as well.
bool pngquantAvailable()
{
    juce::ChildProcess probe;
    // Runs `pngquant --version` and counts it available only if it starts, ends within 10 seconds
    // and exits with 0.
    return probe.start (juce::StringArray { "pngquant", "--version" }) && probe.waitForProcessToFinish (10000)
           && probe.getExitCode() == 0;
}

void quantise (const juce::File& file)
{
    juce::ChildProcess pngquant;
    // Quantises in place: the output path is the input path and `--force` lets pngquant overwrite
    // it; `--quality 80-100` sets the lowest quality it may accept, and `--strip` drops metadata.
    juce::StringArray command { "pngquant", "--quality", "80-100", "--speed", "1", "--strip", "--force",
                                "--output", file.getFullPathName(), file.getFullPathName() };
    // A tool that fails to start, runs past two minutes or exits non-zero only earns a message;
    // the run goes on with the other files.
    if (! pngquant.start (command) || ! pngquant.waitForProcessToFinish (120000) || pngquant.getExitCode() != 0)
        std::cerr << file.getFileName() << ": pngquant declined, kept in full colour\n";
}

// Exit code 2 marks a usage error, apart from the code 1 used for failures to load or write.
int usage()
{
    std::cerr << "usage: tarnwick-artwork <repo-root> [--preview file.png] [--full-colour]\n"
                 "       tarnwick-artwork <plugin-resource-dir> <common-resource-dir> [--preview file.png] [--full-colour]\n";
    return 2;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    juce::File previewFile;
    // The preview option is found and removed with its argument before the directories are
    // counted, so it can come anywhere on the line.
    if (int i = args.indexOf ("--preview"); i >= 0)
    {
        if (i + 1 >= args.size())
            return usage();
        // A relative preview path is resolved against the current working directory.
        previewFile = juce::File::getCurrentWorkingDirectory().getChildFile (args[i + 1]);
        args.removeRange (i, 2);
    }

    // The flag is read and then removed, so it does not count as a directory argument either.
    bool fullColour = args.contains ("--full-colour");
    args.removeString ("--full-colour");

    juce::File pluginDir, commonDir;
    auto cwd = juce::File::getCurrentWorkingDirectory();
    // One remaining argument is a repository root with fixed subdirectories; two are explicit
    // plugin and common directories; any other count is a usage error.
    if (args.size() == 1)
    {
        pluginDir = cwd.getChildFile (args[0]).getChildFile ("resources/plugin");
        commonDir = cwd.getChildFile (args[0]).getChildFile ("resources/common");
    }
    else if (args.size() == 2)
    {
        // Relative paths are taken from the current working directory; absolute paths are kept as
        // given.
        pluginDir = cwd.getChildFile (args[0]);
        commonDir = cwd.getChildFile (args[1]);
    }
    else
        return usage();

    // The panel is lettered in the typeface the plug-in embeds, so the drawing does not
    // depend on the fonts of the machine that runs this.
    juce::MemoryBlock fontData;
    // The font is read from the common directory before any directories are created, so that
    // directory must already exist and hold the font file.
    auto fontFile = commonDir.getChildFile ("source_sans_pro.otf");
    // Every text drawing goes through the global typeface, so this must succeed before any image
    // is drawn; failure exits with 1.
    if (! fontFile.loadFileAsData (fontData)
        || (typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize())) == nullptr)
    {
        std::cerr << "cannot load " << fontFile.getFullPathName() << "\n";
        return 1;
    }

    // Directories that already exist are accepted; a failure to create one exits with 1.
    if (! pluginDir.createDirectory() || ! commonDir.createDirectory())
        return 1;

    // Sizes and layouts are what the widgets expect: frames stacked top to bottom.
    struct Output
    {
        juce::File file;
        juce::Image image;
        // The pixel size expected on read-back: frame width times columns by frame height times
        // frames, for example 220 by 9 times 58 = 522 for the gain-reduction lamps.
        int width, height;
        bool palette; // the framework's footer images keep their alpha in full colour
    };
    // Every image is drawn while this vector is built, before anything is written.
    std::vector<Output> outputs {
        { pluginDir.getChildFile ("About.png"), drawAbout(), 2000, 236, true },
        { pluginDir.getChildFile ("Background.png"), drawPanel(), 2000, 238, true },
        { pluginDir.getChildFile ("ButtonLimit.png"), drawPushButtonStrip (1), 80, 162, true },
        { pluginDir.getChildFile ("ButtonLink.png"), drawPushButtonStrip (2), 160, 162, true },
        { pluginDir.getChildFile ("GRMeter.png"), drawGainReductionStrip(), 220, 522, true },
        { pluginDir.getChildFile ("PowerSwitch.png"), drawPowerSwitchStrip(), 176, 204, true },
        { pluginDir.getChildFile ("ThreshMeter.png"), drawThresholdStrip(), 54, 660, true },
        { commonDir.getChildFile ("banner.png"), drawBanner(), 342, 108, false },
        { commonDir.getChildFile ("settings.png"), drawSettingsButton(), 46, 108, false },
    };
    // The knobs are added last, one strip each, 148 by 148 times 101 = 14948 pixels tall.
    for (auto& knob : knobs())
        outputs.push_back ({ pluginDir.getChildFile (knob.fileName), drawKnobStrip (knob), 148, 148 * knobFrames, true });

    // All files are written before any is quantised; the first write failure stops the run with 1.
    for (auto& output : outputs)
        if (! writePng (output.image, output.file))
            return 1;

    // Quantisation is skipped with the full-colour flag, and also when pngquant is missing, with a
    // message; only outputs marked palette are touched.
    if (! fullColour)
    {
        if (pngquantAvailable())
        {
            for (auto& output : outputs)
                if (output.palette)
                    quantise (output.file);
        }
        else
            std::cerr << "pngquant not found: the PNGs stay in full colour\n";
    }

    // The files are read back from disk after any quantisation, so the size check and the preview
    // see exactly what was written.
    juce::HashMap<juce::String, juce::Image> written;
    for (auto& output : outputs)
    {
        auto image = juce::ImageFileFormat::loadFrom (output.file);
        // A file that reads back at the wrong size stops the run with 1 and names the expected and
        // actual sizes.
        if (image.getWidth() != output.width || image.getHeight() != output.height)
        {
            std::cerr << output.file.getFileName() << " reads back as " << image.getWidth() << " x " << image.getHeight()
                      << ", expected " << output.width << " x " << output.height << "\n";
            return 1;
        }
        std::cout << output.file.getFileName() << "  " << image.getWidth() << " x " << image.getHeight() << "  "
                  << output.file.getSize() << " bytes\n";
        // Decoded images are kept by file name, the names `composePreview` asks for.
        written.set (output.file.getFileName(), image);
    }

    // The preview is built only when a preview path was given; a failure to write it exits with 1.
    if (previewFile != juce::File()
        && ! writePng (composePreview ([&] (const juce::String& name) { return written[name]; }), previewFile))
        return 1;

    return 0;
}
