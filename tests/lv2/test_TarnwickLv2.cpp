// The LV2 plug-ins through their C entry point, as a host drives them, against the processor
// that the other formats run.
#include "lv2/TarnwickLv2Ports.h"
#include "product/TarnwickProcessor.h"

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using namespace QMA;
namespace Lv2 = QMA::TarnwickLv2;

constexpr double rate = 48000.0;
// 6000 frames, a little over 0.12 s at 48 kHz.
constexpr int length = 6000;

float testSignal(int channel, int i)
{
    // Loud enough to compress, with a step that makes the envelope move.
    const auto level = i < length / 3 ? 0.2 : 0.9;
    // The level jumps from 0.2 to 0.9 at frame 2000. The channel shifts the fast sine's phase by
    // one radian, so the two channels differ, and the slow sine gives the envelope something to
    // follow.
    return (float) (level * std::sin(0.031 * i + channel) * std::sin(0.0007 * i + 0.4));
}

/** One plug-in instance with every port connected, as a host holds it. */
struct Lv2Host
{
    // Descriptor 0 is the stereo plug-in and descriptor 1 the mono one. Control ports are
    // connected once, while the audio ports are reconnected before every block in render.
    explicit Lv2Host(int numChannels, double sampleRate = rate)
        : channels(numChannels), descriptor(lv2_descriptor(numChannels == 2 ? 0 : 1))
    {
        handle = descriptor->instantiate(descriptor, sampleRate, "", nullptr);
        for (std::uint32_t k = 0; k < Lv2::numControlInputs; ++k)
            controls[k] = Lv2::portFromRaw(k, TarnwickTables::DEFAULTS[k]);
        if (handle == nullptr)
            return;
        for (std::uint32_t k = 0; k < Lv2::numControlInputs; ++k)
            descriptor->connect_port(handle, k, &controls[k]);
        // The two output ports start at -1, so a test can see whether run wrote them. enabled
        // starts at 1, meaning the host is not bypassing.
        descriptor->connect_port(handle, Lv2::gainReduction, &gainReduction);
        descriptor->connect_port(handle, Lv2::latency, &latency);
        descriptor->connect_port(handle, Lv2::enabled, &enabled);
        descriptor->activate(handle);
    }
    ~Lv2Host()
    {
        if (handle != nullptr)
        {
            // deactivate must come before cleanup.
            descriptor->deactivate(handle);
            descriptor->cleanup(handle);
        }
    }

    /** Runs the test signal through in blocks of the given lengths, in turn. */
    std::vector<std::vector<float>> render(const std::vector<int>& blocks, int frames = length, int start = 0)
    {
        // Both buffers always have two channels. For mono only the first is filled, and the output
        // is cut back to one channel before it is returned.
        std::vector<std::vector<float>> in(2, std::vector<float>((size_t) frames));
        std::vector<std::vector<float>> out(2, std::vector<float>((size_t) frames));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                in[(size_t) c][(size_t) i] = testSignal(c, start + i);
        // Block lengths are taken in turn and repeat, and the last block is cut to the frames
        // left. For example, {37, 1, 300, 2} runs 37, 1, 300, 2, 37, and so on. The ports point at
        // offset done, with inputs first and outputs after them.
        for (int done = 0, b = 0; done < frames; ++b)
        {
            const auto n = std::min(blocks[(size_t) b % blocks.size()], frames - done);
            for (int c = 0; c < channels; ++c)
            {
                descriptor->connect_port(handle, Lv2::firstAudioPort + (std::uint32_t) c, in[(size_t) c].data() + done);
                descriptor->connect_port(handle, Lv2::firstAudioPort + (std::uint32_t) (channels + c),
                                         out[(size_t) c].data() + done);
            }
            descriptor->run(handle, (std::uint32_t) n);
            done += n;
        }
        out.resize((size_t) channels);
        return out;
    }

    int channels;
    const LV2_Descriptor* descriptor;
    LV2_Handle handle = nullptr;
    float controls[Lv2::numControlInputs] {};
    float gainReduction = -1.0f;
    float latency = -1.0f;
    float enabled = 1.0f;
};

/** The same settings through the processor the VST3 runs, in host blocks of 512. */
std::vector<std::vector<float>> processorRender(int channels, const std::vector<std::pair<int, float>>& rawValues)
{
    TarnwickProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    EXPECT_TRUE(processor.setBusesLayout({ { set }, { set } }));
    processor.prepareToPlay(rate, 512);
    // Raw values are set after prepareToPlay, in the order given.
    for (const auto& [index, raw] : rawValues)
        processor.setParameterValue(index, raw);

    juce::AudioBuffer<float> buffer(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample(c, i, testSignal(c, i));
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += 512)
    {
        // Each block points into the main buffer, so processing overwrites the input in place.
        // There are eleven blocks of 512 and a last one of 368.
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), channels, start, std::min(512, length - start));
        processor.processBlock(block, midi);
    }
    std::vector<std::vector<float>> out((size_t) channels);
    for (int c = 0; c < channels; ++c)
        out[(size_t) c].assign(buffer.getReadPointer(c), buffer.getReadPointer(c) + length);
    return out;
}
} // namespace

TEST(TarnwickLv2, DescribesTwoPluginsAndRefusesAnUnusableRate)
{
    ASSERT_NE(lv2_descriptor(0), nullptr);
    ASSERT_NE(lv2_descriptor(1), nullptr);
    EXPECT_STREQ(lv2_descriptor(0)->URI, Lv2::stereoUri);
    EXPECT_STREQ(lv2_descriptor(1)->URI, Lv2::monoUri);
    EXPECT_EQ(lv2_descriptor(2), nullptr);
    // Zero, negative, NaN and infinite rates all make instantiate return null.
    for (const auto badRate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity() })
        EXPECT_EQ(lv2_descriptor(0)->instantiate(lv2_descriptor(0), badRate, "", nullptr), nullptr) << badRate;
}

// A port value in dB, ms or s is the number the parameter's own text parser reads, so the LV2
// and the VST3 set the same raw value from the same number, clamped alike.
TEST(TarnwickLv2, PortValuesMapToWhatTheParametersTextGives)
{
    TarnwickProcessor processor;
    const float numbers[] = { -1000.0f, -36.0f, -24.0f, -12.5f, -3.6f, 0.0f, 0.1f, 0.44905f, 1.2f, 2.0f, 6.0f,
                              17.9f,    18.0f,  20.0f,  36.0f,  1000.0f };
    for (std::uint32_t port = 0; port < Lv2::numControlInputs; ++port)
    {
        // Only ports whose law is table are compared with the parameter's text parser. The number
        // is passed as text with six decimals, and the results must be exactly equal.
        if (Lv2::controlPorts[port].law != Lv2::Law::table)
            continue;
        auto* p = processor.valueTreeState.getParameter(processor.parameterIds[port]);
        for (const auto number : numbers)
            EXPECT_EQ(Lv2::rawFromPort(port, number), p->getValueForText(juce::String(number, 6)))
                << Lv2::controlPorts[port].symbol << " " << number;
    }

    // The defaults and every preset survive the trip to port units and back.
    for (int n = 0; n < processor.numPresets; ++n)
        for (std::uint32_t port = 0; port < Lv2::numControlInputs; ++port)
        {
            const auto raw = processor.presets[(size_t) n].values[port];
            // Converting each raw value to port units and back must return it within 1e-6.
            EXPECT_NEAR(Lv2::rawFromPort(port, Lv2::portFromRaw(port, raw)), raw, 1e-6)
                << processor.presets[(size_t) n].name << " " << Lv2::controlPorts[port].symbol;
        }

    // Ratio clamps to 0..1 raw. For Power, 0.4 reads as 0 and 0.6 as 1.
    EXPECT_EQ(Lv2::rawFromPort(Lv2::ratio, -3.0f), 0.0f);
    EXPECT_EQ(Lv2::rawFromPort(Lv2::ratio, 7.0f), 1.0f);
    EXPECT_EQ(Lv2::rawFromPort(Lv2::power, 0.4f), 0.0f);
    EXPECT_EQ(Lv2::rawFromPort(Lv2::power, 0.6f), 1.0f);
}

TEST(TarnwickLv2, RendersWhatTheProcessorRendersAtAnyHostBlockLength)
{
    struct Row
    {
        const char* name;
        // Values here are in port units. They are turned into raw values for the processor, but
        // written to the LV2 ports unchanged.
        std::vector<std::pair<int, float>> ports; // port, value in its unit
    };
    const Row rows[] = {
        { "defaults", {} },
        { "Gain 12 dB", { { Lv2::gain, 12.0f } } },
        { "everything moved",
          { { Lv2::gain, 20.0f },
            { Lv2::ratio, 0.6f },
            { Lv2::attack, 1.2f },
            { Lv2::release, 0.3f },
            { Lv2::output, -9.0f },
            { Lv2::limit, 0.0f },
            { Lv2::link, 0.0f } } },
        { "Power off", { { Lv2::power, 0.0f }, { Lv2::gain, 6.0f } } },
    };
    // Blocks of 512 match the processor's own blocking. Single frames and the irregular mix check
    // that block boundaries do not change the output.
    const std::vector<int> blockings[] = { { 512 }, { 1 }, { 37, 1, 300, 2 } };

    for (const auto channels : { 1, 2 })
        for (const auto& row : rows)
        {
            std::vector<std::pair<int, float>> raw;
            for (const auto& [port, value] : row.ports)
                raw.emplace_back(port, Lv2::rawFromPort((std::uint32_t) port, value));
            // Computed once for each row and channel count, then compared bit for bit with every
            // blocking.
            const auto expected = processorRender(channels, raw);

            for (const auto& blocks : blockings)
            {
                Lv2Host host(channels);
                ASSERT_NE(host.handle, nullptr);
                for (const auto& [port, value] : row.ports)
                    host.controls[port] = value;
                const auto out = host.render(blocks);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < length; ++i)
                        ASSERT_EQ(out[(size_t) c][(size_t) i], expected[(size_t) c][(size_t) i])
                            << row.name << ", " << channels << " channels, blocks of " << blocks[0] << ", channel "
                            << c << ", frame " << i;
                // Reports 32 samples of latency after every run.
                EXPECT_EQ(host.latency, 32.0f);
            }
        }
}

TEST(TarnwickLv2, OutOfRangeValuesAreClampedAndNaNKeepsTheLastValue)
{
    Lv2Host reference(2);
    reference.controls[Lv2::gain] = 36.0f;
    reference.controls[Lv2::output] = -24.0f;
    // 36 and -24 are taken here as the Gain and Output limits, so 500 and -1000 must give the same
    // output.
    const auto expected = reference.render({ 256 });

    Lv2Host host(2);
    host.controls[Lv2::gain] = 500.0f;
    host.controls[Lv2::output] = -1000.0f;
    auto out = host.render({ 256 }, 256);
    // From frame 256, NaN on Gain, Output and enabled must leave the earlier values in force.
    // enabled as NaN must not bypass. The second render starts at frame 256, so the signal
    // continues without a break.
    host.controls[Lv2::gain] = std::numeric_limits<float>::quiet_NaN();
    host.controls[Lv2::output] = std::numeric_limits<float>::quiet_NaN();
    host.enabled = std::numeric_limits<float>::quiet_NaN();
    const auto rest = host.render({ 256 }, length - 256, 256);
    for (int c = 0; c < 2; ++c)
        out[(size_t) c].insert(out[(size_t) c].end(), rest[(size_t) c].begin(), rest[(size_t) c].end());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ(out[(size_t) c][(size_t) i], expected[(size_t) c][(size_t) i]) << c << " " << i;
}

TEST(TarnwickLv2, HostBypassDelaysTheInputByTheLatency)
{
    for (const auto channels : { 1, 2 })
    {
        Lv2Host host(channels);
        host.enabled = 0.0f;
        host.controls[Lv2::gain] = 36.0f;
        // With the host bypassing, the output is the input delayed by 32 frames, with silence
        // before it. Gain at 36 dB would show if any processing leaked through.
        const auto out = host.render({ 100 });
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(out[(size_t) c][(size_t) i], i < 32 ? 0.0f : testSignal(c, i - 32)) << c << " " << i;
    }
}

// The window hears only the port: an engine that never runs must show the lamps of the one that does.
TEST(TarnwickLv2, GainReductionPortIsInDecibelsAndCarriesTheLamps)
{
    // Only the running engine processes audio. The window engine gets nothing but the decibel
    // value, which stands for what an LV2 window receives through the port.
    TarnwickDsp running;
    running.prepareToPlay(rate, 512, 2, 2);
    running.parameterChanged(TarnwickParameter::gain, 1.0f);
    std::vector<float> left(512), right(512);
    float* channels[] = { left.data(), right.data() };
    TarnwickDsp window;
    window.prepareToPlay(rate, 512, 2, 2);

    bool sawReduction = false;
    for (int block = 0; block < 60; ++block)
    {
        for (int i = 0; i < 512; ++i)
            left[(size_t) i] = right[(size_t) i] = testSignal(0, (block * 512 + i) % length);
        running.processFloat(512, channels, channels);

        const auto decibels = Lv2::gainReductionDecibels(running);
        // The port carries -20·log10 of meter 1, so a meter value below 1 gives a positive number
        // of decibels.
        EXPECT_NEAR(decibels, -20.0 * std::log10(running.getMeterValue(1)), 1e-3);
        // At least one block must show more than 2.95 dB of reduction, so the comparison is made
        // under real compression.
        sawReduction = sawReduction || decibels > 2.95f;
        Lv2::showGainReduction(window, decibels);
        for (int meter = 0; meter < 2; ++meter)
            EXPECT_NEAR(window.getMeterValue(meter), running.getMeterValue(meter), 1e-6) << block;
    }
    EXPECT_TRUE(sawReduction);

    TarnwickDsp idle;
    idle.prepareToPlay(rate, 512, 2, 2);
    // An engine that has never run must not report a negative value, not even -0.
    EXPECT_FALSE(std::signbit(Lv2::gainReductionDecibels(idle)));

    running.parameterChanged(TarnwickParameter::power, 0.0f);
    // With power off, the port reads exactly 0 dB.
    EXPECT_EQ(Lv2::gainReductionDecibels(running), 0.0f);
}
