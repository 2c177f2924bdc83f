#pragma once

// No JUCE here: the LV2 plug-in, its window and the generator of its description share this.

#include "product/TarnwickDsp.h"
#include "product/TarnwickParameters.h"

#include <cmath>
#include <cstdint>

namespace QMA::TarnwickLv2
{
inline constexpr const char* stereoUri = "https://quellmark-audio.example/plugins/tarnwick";
inline constexpr const char* monoUri = "https://quellmark-audio.example/plugins/tarnwick-mono";
inline constexpr const char* uiUri = "https://quellmark-audio.example/plugins/tarnwick#ui";

/** Port indices. The controls come first and keep the parameter indices, so both plug-ins
    and the window agree on them; the audio ports follow (in, in_r, out, out_r for stereo;
    in, out for mono). */
enum Port : std::uint32_t
{
    power = TarnwickParameter::power,
    limit = TarnwickParameter::limit,
    link = TarnwickParameter::link,
    gain = TarnwickParameter::gain,
    ratio = TarnwickParameter::ratio,
    attack = TarnwickParameter::attack,
    release = TarnwickParameter::release,
    output = TarnwickParameter::output,
    gainReduction,
    latency,
    enabled,
    firstAudioPort
};

inline constexpr std::uint32_t numControlInputs = TarnwickParameter::numInputParameters;

/** How a control port's value relates to its parameter's raw value. */
enum class Law
{
    toggle,   // 0 or 1, the raw value itself
    table,    // the display table's unit (dB, ms, s)
    position, // the knob's position 0..1, the raw value itself
};

struct ControlPort
{
    const char* symbol;
    Law law;
    const double* table; // for Law::table
    int numEntries;
    const char* unit; // an LV2 units: URI suffix, or nullptr
};

inline constexpr ControlPort controlPorts[numControlInputs] = {
    { "power", Law::toggle, nullptr, 0, nullptr },
    { "limit", Law::toggle, nullptr, 0, nullptr },
    { "link", Law::toggle, nullptr, 0, nullptr },
    { "gain", Law::table, TarnwickTables::GAINTABLE, 13, "db" },
    { "ratio", Law::position, nullptr, 0, nullptr },
    { "attack", Law::table, TarnwickTables::ATTTABLE, 11, "ms" },
    { "release", Law::table, TarnwickTables::RELTABLE, 11, "s" },
    { "output", Law::table, TarnwickTables::OUTTABLE, 11, "db" },
};

/** The raw value a port value stands for: the same the parameter's own text parser gives for
    that number, clamped to the range. Not for NaN, which a caller ignores. */
inline float rawFromPort(std::uint32_t port, float value)
{
    const auto& p = controlPorts[port];
    switch (p.law)
    {
    case Law::toggle:
        return value > 0.5f ? 1.0f : 0.0f;
    case Law::table:
        return TarnwickTables::invertNumber(p.table, p.numEntries, (double) value);
    case Law::position:
        break;
    }
    return std::clamp(value, 0.0f, 1.0f);
}

/** The port value showing a raw value, as the parameter's text shows it (unrounded). */
inline float portFromRaw(std::uint32_t port, float raw)
{
    const auto& p = controlPorts[port];
    switch (p.law)
    {
    case Law::toggle:
        return raw > 0.5f ? 1.0f : 0.0f;
    case Law::table:
        return (float) TarnwickTables::interpolateTable(p.table, p.numEntries, raw);
    case Law::position:
        break;
    }
    return std::clamp(raw, 0.0f, 1.0f);
}

/** The "gain_reduction" output port, in dB: the engine's gain element below unity, from the
    envelope the lamps read; 0 while Power is off. */
inline float gainReductionDecibels(const TarnwickDsp& dsp)
{
    if (!dsp.powerOn.load(std::memory_order_relaxed))
        return 0.0f;
    const auto e = dsp.meterEnvelope.load(std::memory_order_relaxed);
    const auto decibels = (float) (-20.0 / std::log(10.0) * e * dsp.vcaSensitivity * dsp.envelopeScale);
    // An idle envelope would read -0, which hosts print with its sign.
    return std::abs(decibels) > 0.0f ? decibels : 0.0f;
}

/** The other way, for a window that only hears the port: sets the envelope its lamps read. */
inline void showGainReduction(TarnwickDsp& dsp, float decibels)
{
    const auto e = -(double) decibels * std::log(10.0) / 20.0 / (dsp.vcaSensitivity * dsp.envelopeScale);
    dsp.meterEnvelope.store(std::isfinite(e) ? e : 0.0, std::memory_order_relaxed);
}
} // namespace QMA::TarnwickLv2
