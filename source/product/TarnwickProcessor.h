#pragma once

#include "framework/qma_base_processor.h"
#include "product/TarnwickParameters.h"

#include <memory>

namespace QMA
{
/** The product: its parameters with their display texts, its factory presets, its engine. */
class TarnwickProcessor : public BaseProcessor
{
public:
    TarnwickProcessor();
    ~TarnwickProcessor() override;

    void createParameters() override;
    void createPresets() override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Display scales, spread evenly over the raw range 0..1. */
    static const double GAINTABLE[13];
    static const double RATIOTABLE[9];
    static const double ATTTABLE[11];
    static const double RELTABLE[11];
    static const double OUTTABLE[11];

    /** Linear interpolation in a table of numEntries spread evenly over 0..1. */
    static double interpolateTable(const double* table, int numEntries, float value);
    /** Fixed-point text with halves rounded away from zero, cut to maximumLength characters. */
    static juce::String formatFixed(double number, int decimals, int maximumLength);
    /** Raw value whose interpolated table entry equals the number leading the text. */
    static float invertTable(const double* table, int numEntries, const juce::String& text);

    std::unique_ptr<ParameterLink> link;
};
} // namespace QMA
