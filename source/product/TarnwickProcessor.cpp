/*
 * Builds the product's parameters, their display texts and its factory presets on top of the
 * framework processor. A knob's text comes from interpolating its display table at the raw value
 * and formatting that with formatFixed. Typed text goes back through invertTable, which inverts
 * the same table, so both directions agree.
 */
#include "product/TarnwickProcessor.h"

#include "product/TarnwickDsp.h"
#include "product/TarnwickEditor.h"

#include <cmath>
#include <limits>

namespace QMA
{
juce::String TarnwickProcessor::formatFixed(double number, int decimals, int maximumLength)
{
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;

    // std::round takes halves away from zero, so 0.125 at 2 decimals becomes 13.
    const auto k = (long long) std::round(number * scale);
    auto digits = juce::String(k < 0 ? -k : k);
    // Padding keeps a digit before the point: -0.5 at 2 decimals gives 50, padded to 050, then
    // 0.50 and -0.50.
    while (digits.length() < decimals + 1)
        digits = "0" + digits;

    auto text = digits.substring(0, digits.length() - decimals) + "." + digits.substring(digits.length() - decimals);
    if (k < 0)
        text = "-" + text;
    // The cut truncates and does not round: -36 reads -36.00, cut to 5 characters as -36.0, and
    // 12.18325 in 4 characters reads 12.1.
    return text.substring(0, maximumLength);
}

float TarnwickProcessor::invertTable(const double* table, int numEntries, const juce::String& text)
{
    auto characters = text.getCharPointer();
    // Read as the float a host would hold, as every text was.
    const double y = (float) juce::CharacterFunctions::readDoubleValue(characters);
    return invertNumber(table, numEntries, y);
}

/** Equal within single-precision tolerance. */
static bool nearlyEqual(float value, float target)
{
    // Near zero the tolerance is the smallest normal float; otherwise it is one epsilon of the
    // larger magnitude.
    const auto difference = std::abs(value - target);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::max(std::abs(value), std::abs(target)) * std::numeric_limits<float>::epsilon();
}

TarnwickProcessor::TarnwickProcessor()
{
    dsp = std::make_unique<TarnwickDsp>(*this);
    initialise();
}

juce::AudioProcessorEditor* TarnwickProcessor::createEditor()
{
    // The caller owns the returned editor.
    return new TarnwickEditor(*this);
}

TarnwickProcessor::~TarnwickProcessor()
{
    // The link listens to the value-tree state, so it must go before it.
    link.reset();
}

void TarnwickProcessor::createParameters()
{
    createHostMeterParameter(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { "Gain Reduction", 1 }, "Gain Reduction", juce::NormalisableRange<float>(0.0f, 1.0f),
        0.0f,
        juce::AudioParameterFloatAttributes().withCategory(
            juce::AudioProcessorParameter::compressorLimiterGainReductionMeter)));

    static const juce::StringArray onOff { "Off", "On" };
    // Each default, cast to int, is 1, the index of On.
    createChoicesParameter(TarnwickParameter::power, "Power", onOff, (int) DEFAULTS[TarnwickParameter::power]);
    createChoicesParameter(TarnwickParameter::limit, "Limit", onOff, (int) DEFAULTS[TarnwickParameter::limit]);
    createChoicesParameter(TarnwickParameter::link, "Link", onOff, (int) DEFAULTS[TarnwickParameter::link]);

    // Builds a formatter for one table: raw 0.5 on GAINTABLE's 13 entries lands at x = 6, entry 0,
    // and reads 0.00 dB.
    const auto decibels = [](const double* table, int numEntries) {
        return [table, numEntries](float v, int) {
            return formatFixed(interpolateTable(table, numEntries, v), 2, 5) + " dB";
        };
    };
    const auto inverse = [](const double* table, int numEntries) {
        return [table, numEntries](const juce::String& text) { return invertTable(table, numEntries, text); };
    };

    createFloatParameter(TarnwickParameter::gain, "Gain", DEFAULTS[TarnwickParameter::gain], decibels(GAINTABLE, 13),
                         inverse(GAINTABLE, 13), true);
    createFloatParameter(
        TarnwickParameter::ratio, "Ratio", DEFAULTS[TarnwickParameter::ratio],
        [](float v, int) -> juce::String {
            // Raw 1 would give RATIOTABLE's 100; it reads as an infinite ratio instead.
            if (nearlyEqual(v, 1.0f))
                return "1:oo";
            const auto e = interpolateTable(RATIOTABLE, 9, v);
            // One decimal below 10 and none from 10 on, in at most three characters: raw 0 reads
            // 1:2.0.
            return "1:" + formatFixed(e, e < 10.0 ? 1 : 0, 3);
        },
        inverse(RATIOTABLE, 9), false);
    // Raw 0.5 lands on entry 5 of ATTTABLE, 2.83863, and reads 2.84 mSec.
    createFloatParameter(
        TarnwickParameter::attack, "Attack", DEFAULTS[TarnwickParameter::attack],
        [](float v, int) { return formatFixed(interpolateTable(ATTTABLE, 11, v), 2, 4) + " mSec"; },
        inverse(ATTTABLE, 11), false);
    // Raw 0.5 lands on entry 5 of RELTABLE and reads 1.00 Sec.
    createFloatParameter(
        TarnwickParameter::release, "Release", DEFAULTS[TarnwickParameter::release],
        [](float v, int) { return formatFixed(interpolateTable(RELTABLE, 11, v), 2, 4) + " Sec"; },
        inverse(RELTABLE, 11), false);
    // Raw values within float tolerance of 0 read -oo instead of OUTTABLE's -24 dB. The rest go
    // through the dB formatter, which ignores maximumLength and cuts at 5.
    createFloatParameter(
        TarnwickParameter::output, "Output", DEFAULTS[TarnwickParameter::output],
        [decibels](float v, int maximumLength) -> juce::String {
            if (nearlyEqual(v, 0.0f))
                return "-oo";
            return decibels(OUTTABLE, 11)(v, maximumLength);
        },
        inverse(OUTTABLE, 11), true);

    // Made after Gain and Output both exist in the value-tree state that it listens to.
    link = std::make_unique<ParameterLink>(valueTreeState, "Gain", "Output", ParameterLink::Inverse);
}

void TarnwickProcessor::createPresets()
{
    struct Row
    {
        const char* name;
        float values[TarnwickParameter::numInputParameters];
    };
    // Power, Limit, Link, Gain, Ratio, Attack, Release, Output
    static const Row rows[] = {
        { "Default", { 1, 1, 1, 0.5f, 0.0f, 0.5f, 0.5f, 0.611f } }, // the defaults
        { "GainRider", { 1, 1, 1, 0.619f, 0.185f, 0.382f, 0.357f, 0.478f } },
        { "Tighten", { 1, 1, 1, 0.73476f, 0.333418f, 0.17951f, 0.198413f, 0.312633f } },
        { "UpFront", { 1, 1, 1, 1.0f, 0.521315f, 0.0f, 0.111329f, 0.18126f } },
        { "Smash", { 1, 1, 1, 1.0f, 1.0f, 0.0f, 0.111329f, 0.285221f } },
        { "AddPresence", { 1, 1, 1, 0.675061f, 1.0f, 0.119099f, 0.287455f, 0.399447f } },
        { "Subtle", { 1, 1, 1, 0.684974f, 0.259042f, 0.373092f, 0.493218f, 0.363457f } },
    };

    // Appends after any presets already counted, each taking its position as its index; the values
    // are raw, in parameter Index order.
    for (const auto& row : rows)
    {
        auto& preset = presets[(size_t) numPresets];
        preset.index = numPresets;
        preset.name = row.name;
        std::copy(std::begin(row.values), std::end(row.values), preset.values.begin());
        preset.numValues = TarnwickParameter::numInputParameters;
        ++numPresets;
    }
}
} // namespace QMA

// The entry point that JUCE's plug-in wrappers call to create the processor; the caller owns it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QMA::TarnwickProcessor();
}
