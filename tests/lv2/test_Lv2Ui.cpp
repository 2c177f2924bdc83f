// The LV2 window's mirror processor, as the window binary makes it from what a host tells. The
// window itself, loaded by a host, is tested by tests/lv2ui.

#include "framework/qma_gui_about.h"
#include "lv2/Lv2Ui.h"
#include "product/TarnwickProcessor.h"

#include "support/lv2_urid_map.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <string>
#include <vector>

using namespace QMA;

namespace
{
// numChannels reports one channel for this URI and two for any other.
constexpr const char* monoUri = "urn:test:mono";

/** Just enough of a product: a Tarnwick processor for any URI but one. */
struct TestProduct final : Lv2UiProduct
{
    // Port n maps to parameter n and values pass through unchanged, so the mirror can be checked
    // without LV2 unit conversion. An unknown URI gives no processor, and createLv2Mirror then
    // returns null (see the last check of the first test).
    std::unique_ptr<BaseProcessor> createProcessor(const char* uri) override
    {
        return std::string(uri) == "urn:test:unknown" ? nullptr : std::make_unique<TarnwickProcessor>();
    }
    int numChannels(const char* uri) override { return std::string(uri) == monoUri ? 1 : 2; }
    int parameterOfPort(std::uint32_t port) override { return (int) port; }
    std::uint32_t portOfParameter(int index) override { return (std::uint32_t) index; }
    float rawFromPort(std::uint32_t, float value) override { return value; }
    float portFromRaw(std::uint32_t, float raw) override { return raw; }
    void outputPortChanged(BaseProcessor&, std::uint32_t, float) override {}
    void parameterMirrored(BaseProcessor&, int, float) override {}
};

} // namespace

TEST(Lv2Mirror, HostInformationSaysLv2AndWhatTheHostTold)
{
    UridMap map;
    const float rate48k = 48000.0f;
    const double rate44k = 44100.0;
    const std::int32_t nominal = 256, maximum = 4096;
    const std::int32_t negative = -5;
    // Each option has instance scope and subject 0. Its key and type go through the same map that
    // the URID feature hands to the mirror, so the mirror can recognise them.
    const auto option = [&map](const char* key, const char* type, const void* value, std::uint32_t size)
    { return LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, map(key), size, map(type), value }; };
    // Terminating entry of each options list.
    const LV2_Options_Option end{ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

    struct Case
    {
        const char* what;
        const char* uri;
        std::vector<LV2_Options_Option> options;
        const char* expectedEnd;
    };
    // The cases check four things in turn. When both block lengths are given, the nominal one
    // wins, so 256 is reported, not 4096. When only the maximum is given, it is used. A rate of
    // type Double is read. A Float value whose size is 8, and a negative block length, are both
    // ignored, which leaves 0.
    const Case cases[] = {
        { "float rate, nominal block",
          "urn:test:stereo",
          { option(LV2_PARAMETERS__sampleRate, LV2_ATOM__Float, &rate48k, sizeof(float)),
            option(LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, &maximum, sizeof(std::int32_t)),
            option(LV2_BUF_SIZE__nominalBlockLength, LV2_ATOM__Int, &nominal, sizeof(std::int32_t)), end },
          "Channel Config: 2-2\nBlocksize: 256 Samples\nSamplerate: 48000 Hz" },
        { "double rate, largest block only, mono",
          monoUri,
          { option(LV2_PARAMETERS__sampleRate, LV2_ATOM__Double, &rate44k, sizeof(double)),
            option(LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, &maximum, sizeof(std::int32_t)), end },
          "Channel Config: 1-1\nBlocksize: 4096 Samples\nSamplerate: 44100 Hz" },
        { "a value of the wrong size or sign is not read",
          "urn:test:stereo",
          { option(LV2_PARAMETERS__sampleRate, LV2_ATOM__Float, &rate44k, sizeof(double)),
            option(LV2_BUF_SIZE__nominalBlockLength, LV2_ATOM__Int, &negative, sizeof(std::int32_t)), end },
          "Channel Config: 2-2\nBlocksize: 0 Samples\nSamplerate: 0 Hz" },
        { "no options at all", "urn:test:stereo", {}, "Channel Config: 2-2\nBlocksize: 0 Samples\nSamplerate: 0 Hz" },
    };

    TestProduct product;
    // The wrapper type is a process-wide static that the host information reads. It is saved here
    // and restored after the loop, so later tests see the value they started with.
    const auto wrapperBefore = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    for (const auto& c : cases)
    {
        const LV2_Feature mapFeature{ LV2_URID__map, &map.feature };
        // The LV2 feature holds a non-const void pointer, hence the const_cast.
        const LV2_Feature optionsFeature{ LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(c.options.data()) };
        const LV2_Feature* withOptions[] = { &mapFeature, &optionsFeature, nullptr };
        const LV2_Feature* without[] = { &mapFeature, nullptr };

        // With no options, the options feature is left out entirely rather than passed as an empty
        // list.
        const auto mirror = createLv2Mirror(product, c.uri, c.options.empty() ? without : withOptions);
        ASSERT_NE(mirror, nullptr) << c.what;
        const auto text = makeHostInformationText(*mirror);
        EXPECT_TRUE(text.contains("\nFormat: LV2\n")) << c.what << "\n" << text;
        EXPECT_TRUE(text.endsWith(c.expectedEnd)) << c.what << "\n" << text;
    }
    // A null feature list is accepted.
    EXPECT_EQ(createLv2Mirror(product, "urn:test:unknown", nullptr), nullptr);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = wrapperBefore;
}

TEST(Lv2Mirror, TheFirstProgramChosenInTheWindowIsApplied)
{
    // A plug-in ignores the program call a host makes right after loading it; the mirror has no
    // such call to ignore, so the window's first choice must count.
    TestProduct product;
    const auto wrapperBefore = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    const auto mirror = createLv2Mirror(product, "urn:test:stereo", nullptr);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = wrapperBefore;
    auto* gain = mirror->valueTreeState.getParameter("Gain");
    const auto before = gain->getValue();
    // Program 4 must change Gain from the value it had after creation, and the mirror must then
    // report 4 as its current program.
    mirror->setCurrentProgram(4);
    EXPECT_NE(gain->getValue(), before);
    EXPECT_EQ(mirror->getCurrentProgram(), 4);
}
