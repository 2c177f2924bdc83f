#pragma once

// The plug-in window as an LV2 UI in a binary of its own. It talks to the plug-in only through
// the port protocol: it writes control ports and hears control and meter ports. A processor of
// its own, never run, mirrors the ports, so the product's editor works on it unchanged.

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <memory>

namespace QMA
{
class BaseProcessor;

/** What a product tells the window glue: which processor mirrors which plug-in, and how its
    ports map to that processor's parameters. Called on the host's UI thread only. */
class Lv2UiProduct
{
public:
    virtual ~Lv2UiProduct() = default;

    /** A new mirror for the plug-in of this URI; null for a URI the product does not know. */
    virtual std::unique_ptr<BaseProcessor> createProcessor(const char* pluginUri) = 0;
    /** Audio channels in (and out) of the plug-in of this URI. */
    virtual int numChannels(const char* pluginUri) = 0;
    /** The framework parameter index a control input port stands for, or -1. */
    virtual int parameterOfPort(std::uint32_t port) = 0;
    /** The control input port of a framework parameter index. */
    virtual std::uint32_t portOfParameter(int parameterIndex) = 0;
    /** A port value in its own unit to the parameter's raw value, and back. */
    virtual float rawFromPort(std::uint32_t port, float value) = 0;
    virtual float portFromRaw(std::uint32_t port, float raw) = 0;
    /** A port that no parameter stands for (a meter) has a new value. */
    virtual void outputPortChanged(BaseProcessor& mirror, std::uint32_t port, float value) = 0;
    /** A parameter of the mirror has a new raw value, from the host or the user; here the
        product mirrors what its engine would make of it (the lamps go dark with Power). */
    virtual void parameterMirrored(BaseProcessor& mirror, int parameterIndex, float raw) = 0;
};

/** The product's mirror for the plug-in of this URI, told what the host's features say: an LV2
    processor, for the About and host information, with the host's sample rate and block size and
    the plug-in's channels. Null for a URI the product does not know. */
std::unique_ptr<BaseProcessor> createLv2Mirror(Lv2UiProduct& product, const char* pluginUri,
                                               const LV2_Feature* const* features);

/** The LV2 UI entry points for a product; its `lv2ui_descriptor` returns
    makeLv2UiDescriptor(uri, product). The product outlives every instance. */
LV2UI_Descriptor makeLv2UiDescriptor(const char* uiUri, Lv2UiProduct& (*product)());
} // namespace QMA
