#pragma once

#include "framework/qma_dsp.h"
#include "product/TarnwickCircuit.h"
#include "product/TarnwickOversampling.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace QMA
{
/** The compressor engine: a feedback compressor modelled on its analogue circuit, with a
    Chebyshev waveshaper inside an oversampled section, 32 samples of latency at every rate. */
class TarnwickDsp : public BaseDsp
{
public:
    explicit TarnwickDsp(BaseProcessor& owner);
    /** Run without a processor, as the LV2 plug-in does. */
    TarnwickDsp();
    ~TarnwickDsp() override;

    void prepareToPlay(double newSampleRate, int maximumBlockSize, int newNumInputChannels,
                       int newNumOutputChannels) override;
    void releaseResources() override;
    void parameterChanged(int index, float value) override;
    void processFloat(int numSamples, const float* const* inputs, float* const* outputs) override;
    void processDouble(int numSamples, const double* const* inputs, double* const* outputs) override;
    void processBypassedFloat(int numSamples, const float* const* inputs, float* const* outputs) override;
    void processBypassedDouble(int numSamples, const double* const* inputs, double* const* outputs) override;
    double getMeterValue(int index) override;
    double getHostMeterValue(int index) override;

    static constexpr int maxChannels = TarnwickCircuit::maxChannels;
    static constexpr int delaySamples = TarnwickOversampling::delaySamples;

    /** The host signal times this is the circuit's internal level. */
    static constexpr double levelFactor = 1.260419164186;

    /** Resistance fraction of an audio-taper potentiometer at 0 %, 10 % ... 100 % rotation. */
    static const double AUDIOTAPER[11];

    enum Control
    {
        powerControl,
        limitControl,
        gainControl,
        ratioControl,
        outputControl,
        linkControl,
        numControls
    };

    /** Read by the meters on the message thread, hence atomic. */
    std::atomic<bool> powerOn{ true };
    float attackValue = 0.5f;
    float releaseValue = 0.5f;
    std::int64_t numSmoothed = numControls;
    double smoothingCoeff = 0.0;
    double smoothed[numControls]{};
    double targets[numControls]{};

    /** The oversampling factor F, both filters and their histories. */
    TarnwickOversampling oversampling;
    std::unique_ptr<DSP::CircularBuffer> dryDelay;

    // Detector circuit: rectifier, summing amplifier with bias, and the junction that
    // charges the envelope network.
    double rectifierGain = -2.0134228187919465; // -300/149
    double sumGain = 4.7;
    double biasGain = 1.0;
    double biasVoltage = 7.0;
    double junctionCurrent = 0.196;
    double junctionSlope = 5.0;
    double junctionVoltage = 0.7;

    double reservoir[maxChannels]{};
    double envelope[maxChannels]{};
    double releaseCoeff = 1.0;
    double reservoirCoupling = 1.0;
    double attackCoeff = 1.0;
    double envelopeCoupling = 1.0;
    double envelopeScale = 0.016015530211113807;
    double vcaGain[maxChannels]{ 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 };
    double vcaSensitivity = 38.80325401068497;

    double shaperCoeffs[6]{};
    double shaperLow = 0.0;
    double shaperHigh = 0.0;

    double dcState[maxChannels]{};
    double dcB0 = 0.0;
    double dcB1 = 0.0;
    double dcA1 = 0.0;

    /** The envelope value the meters read, published by the audio thread once per block. */
    std::atomic<double> meterEnvelope{ 0.0 };

    /** True where the processor runs AVX and fused multiply-add; cleared, the baseline kernels
        run, which is how the tools check both on one machine. */
    bool wideVectors = false;

private:
    friend struct TarnwickKernels;

    template <typename Sample> void process(int numSamples, const Sample* const* inputs, Sample* const* outputs);

    /** The chain over a run of frames, with the channel count and the oversampling factor
        fixed so that the per-channel state stays in registers; 0 channels means any count. */
    template <int Channels, int Factor, typename Sample>
    void processFrames(int numSamples, const Sample* const* inputs, Sample* const* outputs);

    template <typename Sample>
    void processBypassed(int numSamples, const Sample* const* inputs, Sample* const* outputs);

    double pushDry(int channel, double input);
    void resetControls();
    void updateEnvelopeCoeffs();
    void publishMeters();

    bool configured = false;
    int numProcessed = 0;    // min(inputs, outputs): channels written
    int numInterpolated = 0; // every input runs through the interpolator
};
} // namespace QMA
