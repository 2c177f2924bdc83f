#pragma once

#include "OfflineRender.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <vector>

namespace Render
{
/** The static curve and the step response of one setting, measured with sine tones. */
struct CurveMeasurement
{
    double sampleRate = 48000.0;
    /** Steady-state output level per input level, both in dBFS (sine peak). */
    std::vector<std::pair<float, float>> staticCurve;
    /** The step goes from 30 dB below to the lowest level that reduces the gain by 10 dB. */
    float stepLowDb = -40.0f;
    float stepHighDb = -10.0f;
    double stepStartSeconds = 0.0;
    double stepEndSeconds = 0.0;
    /** Gain reduction in dB over the response run, one value per traceBlock samples. */
    std::vector<float> responseGainReductionDb;
    int traceBlock = 16;
};

using ProcessorFactory = std::function<std::unique_ptr<QMA::TarnwickProcessor>()>;

/** Measures with processors made by the factory (settings already applied), each started as
    RenderConfig::settledStart says. */
juce::Result measureCurve(const ProcessorFactory& makeProcessor, double sampleRate, CurveMeasurement& measurement,
                          bool settledStart = true);

/** Input and output envelopes above, gain reduction below, over the file's time. */
juce::Image drawRenderPlot(const RenderSummary& summary, const juce::String& title);

/** Static input/output curve on the left, the attack and release response on the right. */
juce::Image drawCurvePlot(const CurveMeasurement& measurement, const juce::String& title);

/** Writes a PNG through a temporary file beside the target. */
juce::Result writePng(const juce::Image& image, const juce::File& target);
} // namespace Render
