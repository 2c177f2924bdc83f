#include "product/TarnwickDsp.h"
#include "product/TarnwickParameters.h"
#include "support/test_processor.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

// Prints a hash of the engine's output bytes for every rate, channel layout, sample type and
// instruction set it dispatches to. A change that should leave the audio alone (a new layout
// of the code, a different schedule) must leave every line as it was:
//
//   build/bench/tarnwick_engine_hashes > before.txt   (on the old code)
//   build/bench/tarnwick_engine_hashes | diff before.txt -
//
// Not a test with stored hashes: a new compiler or libm may rightly move the last bits.
//
// A change that is meant to move the audio a little shows by how much:
//
//   build/bench/tarnwick_engine_hashes --write before.raw   (on the old code)
//   build/bench/tarnwick_engine_hashes --compare before.raw
//
// prints, for each line, the largest difference of any output sample from the old engine's.

namespace
{
namespace Param = QMA::TarnwickParameter;

constexpr double pi = 3.141592653589793;

struct Hash
{
    std::uint64_t value = 14695981039346656037ull; // FNV-1a, 64 bits

    template <typename T> void add(const T& x)
    {
        unsigned char bytes[sizeof x];
        std::memcpy(bytes, &x, sizeof x);
        for (unsigned char b : bytes)
            value = (value ^ b) * 1099511628211ull;
    }
};

/** A loud programme on every channel, each a little different so that the link works. */
double programme(double t, int channel)
{
    const double envelope = t < 0.3 ? 0.2 : t < 1.1 ? 1.0 : t < 1.2 ? 0.0 : t < 1.25 ? 1.4 : 0.5;
    const double tone = 1.5 * std::sin(2.0 * pi * (110.0 + 31.0 * channel) * t) +
                        0.8 * std::sin(2.0 * pi * (2000.0 + 300.0 * channel) * t);
    return 2.5 * envelope * tone * (channel == 1 ? 0.6 : 1.0);
}

/** Moves every control while audio runs, switches included, as automation would. */
void automate(QMA::TarnwickDsp& dsp, int block)
{
    const float phase = static_cast<float>(block % 50) / 49.0f;
    dsp.parameterChanged(Param::gain, 0.5f + 0.45f * phase);
    dsp.parameterChanged(Param::ratio, 0.9f - 0.6f * phase);
    dsp.parameterChanged(Param::attack, 0.6f * phase);
    dsp.parameterChanged(Param::release, 1.0f - phase);
    dsp.parameterChanged(Param::output, 0.5f + 0.4f * phase);
    dsp.parameterChanged(Param::link, (block / 37) % 2 == 0 ? 1.0f : 0.0f);
    dsp.parameterChanged(Param::limit, (block / 53) % 3 == 2 ? 0.0f : 1.0f);
    dsp.parameterChanged(Param::power, (block / 71) % 4 == 3 ? 0.0f : 1.0f);
}

/** Every output sample of every render, in order, as doubles: written by one build, read back by
    another to measure how far the outputs moved. */
struct Outputs
{
    std::FILE* file = nullptr;
    bool comparing = false;
    bool failed = false;
    double largest = 0.0; // over the current render

    void add(double x)
    {
        if (file == nullptr)
            return;
        if (!comparing)
        {
            failed |= std::fwrite(&x, sizeof x, 1, file) != 1;
            return;
        }
        double old = 0.0;
        if (std::fread(&old, sizeof old, 1, file) != 1)
        {
            failed = true;
            return;
        }
        if (std::isnan(x) != std::isnan(old))
            largest = HUGE_VAL;
        else if (!std::isnan(x))
            largest = std::max(largest, std::abs(x - old));
    }
};

template <typename Sample>
std::uint64_t render(double rate, int numInputs, int numOutputs, bool wide, Outputs& outputsSeen)
{
    // Block sizes that cut the oversampled steps and the filters' slots at every place.
    constexpr int blockSizes[] = { 512, 1, 37, 256, 3, 128, 2, 511 };
    constexpr int maxBlock = 512;
    const int length = static_cast<int>(1.6 * rate);

    QMA::TarnwickDsp dsp(testProcessor());
    dsp.wideVectors = wide && dsp.wideVectors;
    dsp.prepareToPlay(rate, maxBlock, numInputs, numOutputs);

    std::vector<std::vector<Sample>> in(numInputs, std::vector<Sample>(maxBlock));
    std::vector<std::vector<Sample>> out(numOutputs, std::vector<Sample>(maxBlock));
    std::vector<const Sample*> inputs;
    std::vector<Sample*> outputs;
    for (auto& channel : in)
        inputs.push_back(channel.data());
    for (auto& channel : out)
        outputs.push_back(channel.data());

    Hash hash;
    for (int start = 0, block = 0; start < length; ++block)
    {
        const int count = std::min(blockSizes[block % std::size(blockSizes)], length - start);
        for (int c = 0; c < numInputs; ++c)
            for (int n = 0; n < count; ++n)
                in[c][n] = static_cast<Sample>(programme((start + n) / rate, c));
        automate(dsp, block);
        if constexpr (std::is_same_v<Sample, float>)
            dsp.processFloat(count, inputs.data(), outputs.data());
        else
            dsp.processDouble(count, inputs.data(), outputs.data());
        for (int c = 0; c < numOutputs; ++c)
            for (int n = 0; n < count; ++n)
            {
                hash.add(out[c][n]);
                outputsSeen.add(static_cast<double>(out[c][n]));
            }
        hash.add(dsp.getMeterValue(0));
        hash.add(dsp.getMeterValue(1));
        start += count;
    }
    return hash.value;
}
} // namespace

int main(int argc, char** argv)
{
    Outputs outputs;
    if (argc == 3 && (std::strcmp(argv[1], "--write") == 0 || std::strcmp(argv[1], "--compare") == 0))
    {
        outputs.comparing = std::strcmp(argv[1], "--compare") == 0;
        outputs.file = std::fopen(argv[2], outputs.comparing ? "rb" : "wb");
        if (outputs.file == nullptr)
        {
            std::fprintf(stderr, "cannot open %s\n", argv[2]);
            return 1;
        }
    }
    else if (argc != 1)
    {
        std::fprintf(stderr, "usage: %s [--write FILE | --compare FILE]\n", argv[0]);
        return 2;
    }

    double largestOfAll = 0.0;
    const struct
    {
        int inputs, outputs;
    } layouts[] = { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 2, 1 }, { 1, 2 } };

    Hash all;
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (const auto& layout : layouts)
            for (bool wide : { true, false })
            {
                outputs.largest = 0.0;
                const std::uint64_t asDouble = render<double>(rate, layout.inputs, layout.outputs, wide, outputs);
                const double largestDouble = outputs.largest;
                outputs.largest = 0.0;
                const std::uint64_t asFloat = render<float>(rate, layout.inputs, layout.outputs, wide, outputs);
                std::printf("%6.0f Hz  %d in %d out  %-8s  double %016" PRIx64 "  float %016" PRIx64, rate,
                            layout.inputs, layout.outputs, wide ? "wide" : "baseline", asDouble, asFloat);
                if (outputs.comparing)
                    std::printf("  largest difference %.3g / %.3g", largestDouble, outputs.largest);
                std::printf("\n");
                largestOfAll = std::max({ largestOfAll, largestDouble, outputs.largest });
                all.add(asDouble);
                all.add(asFloat);
            }
    std::printf("all %016" PRIx64 "\n", all.value);
    if (outputs.file != nullptr)
    {
        if (outputs.comparing)
            std::printf("largest difference from the old outputs: %.3g\n", largestOfAll);
        outputs.failed |= std::fclose(outputs.file) != 0;
        if (outputs.failed)
        {
            std::fprintf(stderr, "the outputs file could not be %s in full\n", outputs.comparing ? "read" : "written");
            return 1;
        }
    }
    return 0;
}
