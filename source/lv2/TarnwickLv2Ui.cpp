// The Tarnwick window for both LV2 plug-ins: one UI, the port layout they share.

#include "lv2/Lv2Ui.h"
#include "lv2/TarnwickLv2Ports.h"
#include "product/TarnwickProcessor.h"

#include <cstring>

namespace QMA
{
namespace
{
class TarnwickLv2Ui final : public Lv2UiProduct
{
public:
    std::unique_ptr<BaseProcessor> createProcessor(const char* pluginUri) override
    {
        // Only the two plug-in URIs get a processor, and both get the same TarnwickProcessor; any
        // other URI yields nullptr.
        if (std::strcmp(pluginUri, TarnwickLv2::stereoUri) != 0 && std::strcmp(pluginUri, TarnwickLv2::monoUri) != 0)
            return nullptr;
        return std::make_unique<TarnwickProcessor>();
    }

    int numChannels(const char* pluginUri) override
    {
        // Only the mono URI gives one channel; any other string counts as stereo.
        return std::strcmp(pluginUri, TarnwickLv2::monoUri) == 0 ? 1 : 2;
    }

    // Control ports keep the parameter indices, so a control port is its own parameter; gain
    // reduction, latency, enabled and the audio ports give -1.
    int parameterOfPort(std::uint32_t port) override { return port < TarnwickLv2::numControlInputs ? (int) port : -1; }

    std::uint32_t portOfParameter(int parameterIndex) override { return (std::uint32_t) parameterIndex; }

    float rawFromPort(std::uint32_t port, float value) override { return TarnwickLv2::rawFromPort(port, value); }

    float portFromRaw(std::uint32_t port, float raw) override { return TarnwickLv2::portFromRaw(port, raw); }

    void outputPortChanged(BaseProcessor& mirror, std::uint32_t port, float value) override
    {
        // Gain reduction is the only output the window reads; its dB value is turned back into the
        // envelope the lamps read.
        if (port == TarnwickLv2::gainReduction)
            TarnwickLv2::showGainReduction(engine(mirror), value);
    }

    void parameterMirrored(BaseProcessor& mirror, int parameterIndex, float raw) override
    {
        // The lamps read the engine, which never runs here; Power alone decides whether they light.
        if (parameterIndex == TarnwickParameter::power)
            engine(mirror).powerOn.store(raw > 0.5f, std::memory_order_relaxed);
    }

private:
    // The cast holds for mirrors built by createProcessor, whose dsp is a TarnwickDsp.
    static TarnwickDsp& engine(BaseProcessor& mirror) { return static_cast<TarnwickDsp&>(*mirror.dsp); }
};

Lv2UiProduct& product()
{
    // A function-local static: one UI object serves every instance, built on first call.
    static TarnwickLv2Ui ui;
    return ui;
}
} // namespace
} // namespace QMA

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    static const auto descriptor = QMA::makeLv2UiDescriptor(QMA::TarnwickLv2::uiUri, QMA::product);
    // Only index 0 exists, so one window serves both plug-ins.
    return index == 0 ? &descriptor : nullptr;
}
