#pragma once

#include "framework/qma_base_processor.h"
#include "product/TarnwickParameters.h"

#include <memory>

namespace QMA
{
/** The product: its parameters with their display texts, its factory presets, its engine. */
class TarnwickProcessor : public BaseProcessor, public TarnwickTables
{
public:
    TarnwickProcessor();
    ~TarnwickProcessor() override;

    void createParameters() override;
    void createPresets() override;
    juce::AudioProcessorEditor* createEditor() override;

    /** Fixed-point text with halves rounded away from zero, cut to maximumLength characters. */
    static juce::String formatFixed(double number, int decimals, int maximumLength);
    /** Raw value whose interpolated table entry equals the number leading the text. */
    static float invertTable(const double* table, int numEntries, const juce::String& text);

    std::unique_ptr<ParameterLink> link;
};
} // namespace QMA
