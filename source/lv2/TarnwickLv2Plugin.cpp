// The LV2 plug-ins, stereo and mono, on the LV2 C API: the engine the processor runs, driven the
// way the processor drives it, with every control a port in its own unit. No JUCE and no window
// here, so the binary links nothing but the C and C++ runtimes.

#include "framework/qma_dsp.h"
#include "product/TarnwickDsp.h"
#include "lv2/TarnwickLv2Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

namespace QMA
{
namespace
{
using namespace TarnwickLv2;

/** Used where the host gives no bound: the engine takes any block length, and this only sizes
    nothing that a longer block could overrun. */
constexpr int unboundedBlockLength = 4096;
constexpr int maxAudioChannels = 2;

struct Plugin
{
    Plugin(double rate, int channels, int maximumBlock)
        : sampleRate(rate), numChannels(channels), maximumBlockLength(maximumBlock)
    {
        std::copy(std::begin(TarnwickTables::DEFAULTS), std::end(TarnwickTables::DEFAULTS), std::begin(values));
        std::copy(std::begin(TarnwickTables::DEFAULTS), std::end(TarnwickTables::DEFAULTS), std::begin(passed));
    }

    void connect(std::uint32_t port, void* data)
    {
        if (port < numControlInputs)
            controls[port] = static_cast<const float*>(data);
        else if (port == gainReduction)
            gainReductionOut = static_cast<float*>(data);
        else if (port == latency)
            latencyOut = static_cast<float*>(data);
        else if (port == enabled)
            enabledIn = static_cast<const float*>(data);
        else if (port >= firstAudioPort && port < firstAudioPort + (std::uint32_t) numChannels)
            inputs[port - firstAudioPort] = static_cast<const float*>(data);
        else if (port >= firstAudioPort + (std::uint32_t) numChannels
                 && port < firstAudioPort + 2 * (std::uint32_t) numChannels)
            outputs[port - firstAudioPort - (std::uint32_t) numChannels] = static_cast<float*>(data);
    }

    void run(std::uint32_t numFrames)
    {
        const DSP::ScopedFlushDenormals flushDenormals;

        // A port the host never connected keeps its default; NaN keeps the last value.
        for (std::uint32_t k = 0; k < numControlInputs; ++k)
            if (controls[k] != nullptr && !std::isnan(*controls[k]))
                values[k] = rawFromPort(k, *controls[k]);
        if (enabledIn != nullptr && !std::isnan(*enabledIn))
            isEnabled = *enabledIn > 0.5f;

        if (latencyOut != nullptr)
            *latencyOut = (float) dsp.latency;

        for (int c = 0; c < numChannels; ++c)
            if (inputs[c] == nullptr || outputs[c] == nullptr)
                return;

        if (isEnabled)
        {
            DSP::passMovedValues(
                (int) numControlInputs, passed, DSP::parameterThreshold, false, [this](int i) { return values[i]; },
                [this](int i, float value) { dsp.parameterChanged(i, value); });
            dsp.processFloat((int) numFrames, inputs, outputs);
        }
        else
        {
            dsp.processBypassedFloat((int) numFrames, inputs, outputs);
        }

        if (gainReductionOut != nullptr)
            *gainReductionOut = gainReductionDecibels(dsp);
    }

    TarnwickDsp dsp;
    const double sampleRate;
    const int numChannels;
    const int maximumBlockLength;

    const float* controls[numControlInputs] {};
    float* gainReductionOut = nullptr;
    float* latencyOut = nullptr;
    const float* enabledIn = nullptr;
    const float* inputs[maxAudioChannels] {};
    float* outputs[maxAudioChannels] {};

    float values[numControlInputs] {}; // raw values the ports last asked for
    float passed[numControlInputs] {}; // raw values last passed to the engine
    bool isEnabled = true;
};

/** The host's bound on run()'s frame count, where it gives one through the options feature. */
int maximumBlockLength(const LV2_Feature* const* features)
{
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
    {
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>((*f)->data);
        else if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>((*f)->data);
    }
    if (map == nullptr || options == nullptr)
        return unboundedBlockLength;

    const auto maxKey = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const auto intType = map->map(map->handle, LV2_ATOM__Int);
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
        if (o->key == maxKey && o->type == intType && o->size == sizeof(std::int32_t) && o->value != nullptr)
        {
            const auto bound = *static_cast<const std::int32_t*>(o->value);
            if (bound > 0)
                return bound;
        }
    return unboundedBlockLength;
}

LV2_Handle instantiate(int channels, double rate, const LV2_Feature* const* features)
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        return nullptr;
    return new (std::nothrow) Plugin(rate, channels, maximumBlockLength(features));
}

LV2_Handle instantiateStereo(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    return instantiate(2, rate, features);
}

LV2_Handle instantiateMono(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    return instantiate(1, rate, features);
}

void connectPort(LV2_Handle instance, std::uint32_t port, void* data)
{
    static_cast<Plugin*>(instance)->connect(port, data);
}

void activate(LV2_Handle instance)
{
    auto& p = *static_cast<Plugin*>(instance);
    p.dsp.prepareToPlay(p.sampleRate, p.maximumBlockLength, p.numChannels, p.numChannels);
}

void run(LV2_Handle instance, std::uint32_t numFrames)
{
    static_cast<Plugin*>(instance)->run(numFrames);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle instance)
{
    delete static_cast<Plugin*>(instance);
}

const void* extensionData(const char*)
{
    return nullptr;
}

const LV2_Descriptor descriptors[] = {
    { stereoUri, instantiateStereo, connectPort, activate, run, deactivate, cleanup, extensionData },
    { monoUri, instantiateMono, connectPort, activate, run, deactivate, cleanup, extensionData },
};
} // namespace
} // namespace QMA

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index < std::size(QMA::descriptors) ? &QMA::descriptors[index] : nullptr;
}
