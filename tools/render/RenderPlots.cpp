/*
 * Measures a processor's static input/output curve and its step response from generated 1 kHz sine
 * tones, and draws either that measurement or a render summary as a PNG image. measureCurve
 * renders every tone through a fresh processor from the factory via renderBuffer and fills a
 * CurveMeasurement, which drawCurvePlot reads back. drawRenderPlot reads a RenderSummary's
 * per-block trace. Both drawing functions map data values to pixels with Panel, which also draws
 * the labelled grids. writePng saves an image through a temporary file beside the target, so the
 * target is replaced only once the whole image has been written.
 */
#include "RenderPlots.h"

#include <cmath>

namespace Render
{
namespace
{
const auto background = juce::Colour(0xfff7f5f0);
const auto gridColour = juce::Colour(0xffd8d3c8);
const auto textColour = juce::Colour(0xff333333);
const auto inputColour = juce::Colour(0xff9aa7b8);
const auto outputColour = juce::Colour(0xff1f5fa8);
const auto reductionColour = juce::Colour(0xffc0392b);

// Builds a mono 1 kHz sine from (seconds, dBFS peak) segments played back to back. For example {
// 0.5, -6 } at 48000 Hz gives 24000 samples at amplitude about 0.501. Each segment's length is
// rounded on its own, and the buffer length is the sum of those rounded lengths.
juce::AudioBuffer<float> sineTone(double sampleRate, const std::vector<std::pair<double, float>>& segments)
{
    int length = 0;
    for (const auto& segment : segments)
        length += (int) std::lround(segment.first * sampleRate);
    juce::AudioBuffer<float> tone(1, length);
    int i = 0;
    for (const auto& segment : segments)
    {
        const auto amplitude = std::pow(10.0, segment.second / 20.0);
        // i carries on from the previous segment, so the sine phase continues across a level step
        // with no jump.
        const auto end = i + (int) std::lround(segment.first * sampleRate);
        for (; i < end; ++i)
            tone.setSample(
                0, i, (float) (amplitude * std::sin(juce::MathConstants<double>::twoPi * 1000.0 * i / sampleRate)));
    }
    return tone;
}

/** Grid values summed from a negative start land near zero, and would read "-0.0". */
float snapToZero(float value)
{
    return std::abs(value) < 1.0e-4f ? 0.0f : value;
}

/** A plotting area with linear axes and labelled grid lines. */
struct Panel
{
    juce::Rectangle<float> area;
    juce::Range<float> xRange, yRange;

    // Linear and unclamped: values outside xRange map outside the area.
    float x(float value) const
    {
        return juce::jmap(value, xRange.getStart(), xRange.getEnd(), area.getX(), area.getRight());
    }
    float y(float value) const
    {
        // Clamped so values below the floor run along the bottom edge instead of leaving the
        // panel. The output is inverted because screen y grows downward.
        const auto clamped = juce::jlimit(yRange.getStart(), yRange.getEnd(), value);
        return juce::jmap(clamped, yRange.getStart(), yRange.getEnd(), area.getBottom(), area.getY());
    }

    void drawFrame(juce::Graphics& g, float xStep, float yStep, const juce::String& xLabel,
                   const juce::String& yLabel) const
    {
        g.setFont(13.0f);
        // Starts at the smallest multiple of xStep at or above the range start, for example -0.1
        // for a range from -0.1 with step 0.1. The 1e-4 slack still draws the end line when
        // repeated float additions land just past it.
        for (auto value = std::ceil(xRange.getStart() / xStep) * xStep; value <= xRange.getEnd() + 1e-4f;
             value += xStep)
        {
            g.setColour(gridColour);
            g.drawVerticalLine((int) x(value), area.getY(), area.getBottom());
            g.setColour(textColour);
            // Labels get one decimal when the step is below 1 and none otherwise.
            g.drawText(juce::String(snapToZero(value), xStep < 1.0f ? 1 : 0),
                       juce::Rectangle<float>(x(value) - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f),
                       juce::Justification::centred);
        }
        for (auto value = std::ceil(yRange.getStart() / yStep) * yStep; value <= yRange.getEnd() + 1e-4f;
             value += yStep)
        {
            g.setColour(gridColour);
            g.drawHorizontalLine((int) y(value), area.getX(), area.getRight());
            g.setColour(textColour);
            g.drawText(juce::String(snapToZero(value), 0),
                       juce::Rectangle<float>(area.getX() - 48.0f, y(value) - 8.0f, 42.0f, 16.0f),
                       juce::Justification::centredRight);
        }
        g.setColour(textColour);
        g.drawRect(area, 1.0f);
        g.drawText(xLabel, juce::Rectangle<float>(area.getX(), area.getBottom() + 22.0f, area.getWidth(), 16.0f),
                   juce::Justification::centred);
        g.drawText(yLabel, juce::Rectangle<float>(area.getX(), area.getY() - 20.0f, area.getWidth(), 16.0f),
                   juce::Justification::centredLeft);
    }

    // valueAt(i) returns an (x, y) pair in data units. The first point opens the path and later
    // points extend it, so numPoints of 0 gives an empty path.
    template <typename ValueAt> juce::Path line(int numPoints, ValueAt valueAt) const
    {
        juce::Path path;
        for (int i = 0; i < numPoints; ++i)
        {
            const auto point = valueAt(i);
            const juce::Point<float> p{ x(point.first), y(point.second) };
            if (i == 0)
                path.startNewSubPath(p);
            else
                path.lineTo(p);
        }
        return path;
    }
};

void drawLegend(juce::Graphics& g, juce::Point<float> topLeft,
                const std::vector<std::pair<juce::Colour, juce::String>>& entries)
{
    g.setFont(13.0f);
    for (const auto& [colour, label] : entries)
    {
        g.setColour(colour);
        g.fillRect(topLeft.x, topLeft.y + 5.0f, 18.0f, 4.0f);
        g.setColour(textColour);
        g.drawText(label, juce::Rectangle<float>(topLeft.x + 24.0f, topLeft.y - 2.0f, 200.0f, 18.0f),
                   juce::Justification::centredLeft);
        topLeft.y += 18.0f;
    }
}

// Zero or negative gain gives floor; otherwise the level is held at floor or above. For example,
// 0.0001 with floor -60 gives -60 rather than -80.
float toDecibels(float gain, float floor)
{
    return gain > 0.0f ? std::max(floor, 20.0f * std::log10(gain)) : floor;
}

/** Roughly 1, 2 or 5 times a power of ten, giving about six steps over the span. */
float niceStep(float span)
{
    // For example, span 8 gives raw 1.33 and magnitude 1, so it returns 2. Span 0.5 gives raw
    // 0.083 and magnitude 0.01; none of 0.01, 0.02 or 0.05 reaches raw, so it returns 0.1.
    const auto raw = span / 6.0f;
    const auto magnitude = std::pow(10.0f, std::floor(std::log10(raw)));
    for (auto factor : { 1.0f, 2.0f, 5.0f })
        if (raw <= factor * magnitude)
            return factor * magnitude;
    return 10.0f * magnitude;
}

// Background and title line shared by both plots; leaves the text colour and title font set.
void drawTitle(juce::Graphics& g, int width, const juce::String& title)
{
    // The image starts cleared to transparent, so this fill must come before any other drawing.
    g.fillAll(background);
    g.setColour(textColour);
    g.setFont(18.0f);
    g.drawText(title, 20, 10, width - 40, 26, juce::Justification::centredLeft);
}
} // namespace

// Sweeps 34 levels from -60 to +6 dBFS in 2 dB steps, then renders one low-high-low step. The
// measurement is reset first, so an early failure returns with only the points gathered up to
// then.
juce::Result measureCurve(const ProcessorFactory& makeProcessor, double sampleRate, CurveMeasurement& measurement,
                          bool settledStart)
{
    measurement = {};
    measurement.sampleRate = sampleRate;
    RenderConfig config;
    config.settledStart = settledStart;
    std::vector<float> reductions;

    for (auto level = -60.0f; level <= 6.0f; level += 2.0f)
    {
        // A fresh processor for each level keeps the previous level's envelope and settings glide
        // out of this measurement.
        auto processor = makeProcessor();
        juce::AudioBuffer<float> output;
        RenderSummary summary;
        const auto tone = sineTone(sampleRate, { { 0.5, level } });
        if (auto result = renderBuffer(*processor, tone, sampleRate, config, output, summary); result.failed())
            return result;
        // The last 0.1 s: well past the 50 ms control glide and the envelope's settling.
        const auto settled = (int) std::lround(0.1 * sampleRate);
        // Peak over the final 0.1 s of the 0.5 s tone, for example samples 19200 to 23999 at 48000
        // Hz.
        const auto peak = output.getMagnitude(0, output.getNumSamples() - settled, settled);
        measurement.staticCurve.emplace_back(level, toDecibels(peak, -120.0f));
        // The last traced block's gain reduction is taken as the settled reduction for this level.
        reductions.push_back(summary.trace.back().gainReductionDb);
    }

    // Step into clear compression, wherever this setting's threshold lies: the lowest level
    // with 10 dB of gain reduction, else the loudest measured.
    measurement.stepHighDb = measurement.staticCurve.back().first;
    // Levels rise with the index, so the first match is the lowest level with at least 10 dB of
    // reduction. If that is -20 dBFS, the step runs from -50 to -20.
    for (size_t i = 0; i < reductions.size(); ++i)
        if (reductions[i] >= 10.0f)
        {
            measurement.stepHighDb = measurement.staticCurve[i].first;
            break;
        }
    measurement.stepLowDb = measurement.stepHighDb - 30.0f;

    // Low level for 1 s, high from 1.0 s to 1.5 s, then 2 s low again: 3.5 s in all.
    measurement.stepStartSeconds = 1.0;
    measurement.stepEndSeconds = 1.5;
    auto processor = makeProcessor();
    // drawCurvePlot turns trace indices into time with traceBlock, so the step render uses that
    // block size. settledStart carries over from the sweep.
    config.blockSize = measurement.traceBlock;
    juce::AudioBuffer<float> output;
    RenderSummary summary;
    const auto tone =
        sineTone(sampleRate, { { measurement.stepStartSeconds, measurement.stepLowDb },
                               { measurement.stepEndSeconds - measurement.stepStartSeconds, measurement.stepHighDb },
                               { 2.0, measurement.stepLowDb } });
    if (auto result = renderBuffer(*processor, tone, sampleRate, config, output, summary); result.failed())
        return result;
    for (const auto& block : summary.trace)
        measurement.responseGainReductionDb.push_back(block.gainReductionDb);
    return juce::Result::ok();
}

// Draws two stacked panels on a 1200 by 720 image, under the title and the describeSummary line.
// The top panel shows input and output peak levels from -60 to +6 dBFS; the bottom panel shows
// gain reduction against the same time axis.
juce::Image drawRenderPlot(const RenderSummary& summary, const juce::String& title)
{
    const int width = 1200, height = 720;
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    drawTitle(g, width, title);
    g.setFont(13.0f);
    g.drawText(describeSummary(summary), 20, 34, width - 40, 18, juce::Justification::centredLeft);

    // The 1 ms and 1 Hz floors keep an empty summary, or one with no sample rate, from giving a
    // zero-width axis or a division by zero.
    const auto seconds = std::max(1.0e-3, (double) summary.numSamples / std::max(1.0, summary.sampleRate));
    const auto timeStep = niceStep((float) seconds);
    Panel levels{ { 70.0f, 90.0f, (float) width - 100.0f, 330.0f }, { 0.0f, (float) seconds }, { -60.0f, 6.0f } };
    Panel reduction{ { 70.0f, 490.0f, (float) width - 100.0f, 180.0f }, { 0.0f, (float) seconds }, { 0.0f, 1.0f } };
    // At least 6 dB, rounded up to a multiple of 3; for example a maximum of 7.2 dB gives a 9 dB
    // axis. The {0, 1} range set just above is only a placeholder replaced here.
    const auto maxReduction = std::max(6.0f, (float) std::ceil(summary.maxGainReductionDb / 3.0) * 3.0f);
    reduction.yRange = { -maxReduction, 0.0f };

    levels.drawFrame(g, timeStep, 6.0f, "time (s)", "level (dBFS, peak)");
    reduction.drawFrame(g, timeStep, niceStep(maxReduction), "time (s)", "gain reduction (dB)");

    // One column per pixel keeps the peaks of long files visible.
    const auto columns = (int) levels.area.getWidth();
    std::vector<float> inputPeaks((size_t) columns, 0.0f), outputPeaks((size_t) columns, 0.0f),
        reductions((size_t) columns, 0.0f);
    std::vector<bool> filled((size_t) columns, false);
    const auto totalSamples = std::max<double>(1.0, (double) summary.numSamples);
    double start = 0.0;
    for (const auto& block : summary.trace)
    {
        const auto column = std::min(columns - 1, (int) (start / totalSamples * columns));
        start += block.numSamples;
        if (column < 0)
            continue;
        inputPeaks[(size_t) column] = std::max(inputPeaks[(size_t) column], block.inputPeak);
        outputPeaks[(size_t) column] = std::max(outputPeaks[(size_t) column], block.outputPeak);
        reductions[(size_t) column] = std::max(reductions[(size_t) column], block.gainReductionDb);
        filled[(size_t) column] = true;
    }
    // Empty columns repeat their left neighbour so the lines show no false dips to the floor.
    // Column 0, if empty, stays at zero, which draws at the floor.
    for (size_t i = 1; i < filled.size(); ++i)
        if (!filled[i])
        {
            inputPeaks[i] = inputPeaks[i - 1];
            outputPeaks[i] = outputPeaks[i - 1];
            reductions[i] = reductions[i - 1];
        }

    const auto timeOf = [&](int column) { return (float) (seconds * column / columns); };
    g.setColour(inputColour);
    g.strokePath(levels.line(columns, [&](int i)
                             { return std::make_pair(timeOf(i), toDecibels(inputPeaks[(size_t) i], -60.0f)); }),
                 juce::PathStrokeType(1.5f));
    g.setColour(outputColour);
    g.strokePath(levels.line(columns, [&](int i)
                             { return std::make_pair(timeOf(i), toDecibels(outputPeaks[(size_t) i], -60.0f)); }),
                 juce::PathStrokeType(1.5f));
    g.setColour(reductionColour);
    // Negated so that more reduction plots further down from the 0 dB line at the top.
    g.strokePath(reduction.line(columns, [&](int i) { return std::make_pair(timeOf(i), -reductions[(size_t) i]); }),
                 juce::PathStrokeType(1.5f));

    drawLegend(g, { levels.area.getRight() - 150.0f, levels.area.getY() + 10.0f },
               { { inputColour, "input" }, { outputColour, "output" } });
    return image;
}

// Draws on a 1200 by 600 image. The left square panel shows the static curve against a diagonal
// unity line; the right panel shows gain reduction over time from 0.1 s before the step.
juce::Image drawCurvePlot(const CurveMeasurement& measurement, const juce::String& title)
{
    const int width = 1200, height = 600;
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    drawTitle(g, width, title);

    Panel curve{ { 70.0f, 80.0f, 440.0f, 440.0f }, { -60.0f, 6.0f }, { -60.0f, 6.0f } };
    curve.drawFrame(g, 6.0f, 6.0f, "input level (dBFS, 1 kHz sine peak)", "output level (dBFS)");
    g.setColour(gridColour.darker(0.3f));
    g.drawLine(curve.x(-60.0f), curve.y(-60.0f), curve.x(6.0f), curve.y(6.0f), 1.0f);
    g.setColour(outputColour);
    const auto& points = measurement.staticCurve;
    g.strokePath(curve.line((int) points.size(), [&](int i) { return points[(size_t) i]; }),
                 juce::PathStrokeType(2.0f));

    const auto before = 0.1;
    // Index of the trace block 0.1 s before the step. With a 512-sample trace block at 48000 Hz
    // this is 43200 / 512 = 84.375, truncated to 84.
    const auto firstBlock =
        (int) ((measurement.stepStartSeconds - before) * measurement.sampleRate / measurement.traceBlock);
    const auto numBlocks = (int) measurement.responseGainReductionDb.size() - std::max(0, firstBlock);
    // Seconds covered by the blocks shown from firstBlock to the end of the trace.
    const auto span = (float) (numBlocks * measurement.traceBlock / measurement.sampleRate);
    float maxReduction = 3.0f;
    // The scale uses every response block, including those before firstBlock, with at least 3 dB,
    // then rounded up to a multiple of 3.
    for (auto value : measurement.responseGainReductionDb)
        maxReduction = std::max(maxReduction, value);
    maxReduction = std::ceil(maxReduction / 3.0f) * 3.0f;

    Panel response{ { 600.0f, 80.0f, 560.0f, 440.0f },
                    { -(float) before, span - (float) before },
                    { -maxReduction, 0.0f } };
    response.drawFrame(g, niceStep(span), niceStep(maxReduction), "time from the step (s)", "gain reduction (dB)");
    g.setColour(gridColour.darker(0.3f));
    const auto stepLength = (float) (measurement.stepEndSeconds - measurement.stepStartSeconds);
    // A bar along the bottom edge spans the 0.5 s the tone stays at the high level.
    g.fillRect(juce::Rectangle<float>(response.x(0.0f), response.area.getBottom() - 6.0f,
                                      response.x(stepLength) - response.x(0.0f), 6.0f));
    g.setColour(reductionColour);
    g.strokePath(response.line(std::max(0, numBlocks),
                               [&](int i)
                               {
                                   const auto block = (size_t) (std::max(0, firstBlock) + i);
                                   const auto time =
                                       (float) (i * measurement.traceBlock / measurement.sampleRate) - (float) before;
                                   return std::make_pair(time, -measurement.responseGainReductionDb[block]);
                               }),
                 juce::PathStrokeType(2.0f));
    g.setColour(textColour);
    g.setFont(13.0f);
    g.drawText("1 kHz tone stepping from " + juce::String(measurement.stepLowDb, 0) + " to " +
                   juce::String(measurement.stepHighDb, 0) + " dBFS for " + juce::String(stepLength, 1) +
                   " s (bar) and back",
               juce::Rectangle<float>(response.area.getX(), response.area.getBottom() + 40.0f, response.area.getWidth(),
                                      16.0f),
               juce::Justification::centredLeft);
    return image;
}

juce::Result writePng(const juce::Image& image, const juce::File& target)
{
    // A missing folder is refused rather than created.
    if (!target.getParentDirectory().isDirectory())
        return juce::Result::fail("cannot write " + target.getFullPathName() + ": the folder does not exist");
    // The hidden temporary file sits beside the target; JUCE's TemporaryFile deletes it on
    // destruction, so any early return leaves no partial file.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream(temporary.getFile());
        juce::PNGImageFormat png;
        if (stream.failedToOpen() || !png.writeImageToStream(image, stream))
            return juce::Result::fail("cannot write into " + target.getParentDirectory().getFullPathName());
        // Flushing first lets write errors show in getStatus before the target is touched.
        stream.flush();
        if (stream.getStatus().failed())
            return juce::Result::fail("cannot write " + target.getFullPathName() + ": " +
                                      stream.getStatus().getErrorMessage());
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail("cannot replace " + target.getFullPathName());
    return juce::Result::ok();
}
} // namespace Render
