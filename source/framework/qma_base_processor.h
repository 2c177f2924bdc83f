#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "framework/qma_dsp.h"

namespace QMA
{
/** The framework's processor: owns the parameter table, the programs, the saved state and the
    engine, and hands every block's parameter changes to the engine before its audio. */
class BaseProcessor : public juce::AudioProcessor
{
public:
    static constexpr int maxParameters = 64;
    static constexpr int maxHostMeterParameters = 64;
    static constexpr int maxPresets = 32;
    static constexpr int maxPresetValues = 64;
    /** Smallest raw-value move that reaches the engine. */
    static constexpr float parameterThreshold = DSP::parameterThreshold;

    struct Preset
    {
        int index = 0;
        juce::String name;
        std::array<float, maxPresetValues> values {};
        int numValues = 0;
    };

    using ValueToText = std::function<juce::String(float value, int maximumLength)>;
    using TextToValue = std::function<float(const juce::String& text)>;

    BaseProcessor();
    ~BaseProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock(juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed(juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    //==============================================================================
    /** The product registers its parameters here. */
    virtual void createParameters() = 0;
    /** Called after the engine has been told of a change; the base does nothing. */
    virtual void parameterChanged(int index, float value);
    /** The product fills the preset table here. */
    virtual void createPresets();
    /** Sets one parameter from code as a complete host-visible change (value normalised). */
    virtual void setParameterValue(int index, float value);

    void createFloatParameter(int index, const juce::String& name, float defaultValue, ValueToText valueToText,
                              TextToValue textToValue, bool meta);
    void createChoicesParameter(int index, const juce::String& name, const juce::StringArray& choices,
                                int defaultIndex);
    /** Adds a read-only parameter that the engine feeds through getHostMeterValue. */
    void createHostMeterParameter(std::unique_ptr<juce::AudioParameterFloat> parameter);

    /** Passes moved parameters to the engine and publishes the host meters; audio thread only. */
    void updateParameters();

    //==============================================================================
    /** Cleared by the audio thread, read by the host's program calls. */
    std::atomic<bool> ignoreNextProgramChange { true };
    bool forceParameterUpdate = false;
    std::array<juce::String, maxHostMeterParameters> hostMeterParameterIds;
    int numHostMeterParameters = 0;
    std::array<std::atomic<float>*, maxParameters> parameterValues {};
    std::array<float, maxParameters> lastParameterValues {};
    int numParameters = 0;
    std::array<Preset, maxPresets> presets;
    int numPresets = 0;
    int currentPreset = 0;
    std::unique_ptr<BaseDsp> dsp;
    juce::AudioProcessorValueTreeState valueTreeState;
    std::array<juce::String, maxParameters> parameterIds;
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> blockSize { 0 };
    std::atomic<int> numInputChannels { 0 };
    std::atomic<int> numOutputChannels { 0 };

protected:
    /** Second half of construction, run by the product's constructor once `dsp` exists:
        parameters, then the state tree (so it gets one child per parameter), then presets. */
    void initialise();

private:
    static constexpr const char* stateType = "OK";

    /** Tells an LV2 host every parameter's value: it learns a property's value only from the
        plug-in's notifications, which JUCE's wrapper sends for parameters whose listeners hear
        of a change. Other formats' hosts ask for values themselves. */
    void announceParameterValuesToLv2Host();
    void announceParameterValues();

    /** Repeats the announcement a moment later: right after instantiating or restoring an LV2
        plug-in, Ardour runs it once to learn its latency without reading what it says, and that
        run takes the first announcement. */
    struct LateAnnouncement final : juce::Timer
    {
        explicit LateAnnouncement(BaseProcessor& owner) : processor(owner) {}
        void timerCallback() override
        {
            stopTimer();
            processor.announceParameterValues();
        }
        BaseProcessor& processor;
    };

    /** Tells a VST3 host, once its own call has returned, the values a program recall changed.
        A host that moves the wrapper's "Program" parameter calls the recall from inside its
        parameter call, where JUCE's VST3 wrapper passes no value on, so the host would keep
        showing, automating and saving the old ones. No gestures, as for the recall itself. */
    struct ProgramValuesReport final : juce::AsyncUpdater
    {
        explicit ProgramValuesReport(BaseProcessor& owner) : processor(owner) {}
        void handleAsyncUpdate() override;
        BaseProcessor& processor;
        std::atomic<std::uint64_t> changed { 0 };
        static_assert(maxParameters <= 64, "one bit a parameter");
    };

    /** One child per parameter, the first of any duplicates; unreadable values become the
        parameter's default; host meters keep their current value. */
    void mendRestoredState(juce::ValueTree& restored);

    template <typename Sample>
    void bypass(juce::AudioBuffer<Sample>& buffer);

    // Last, so that it stops before the parameters go.
    LateAnnouncement lateAnnouncement { *this };
    ProgramValuesReport programValuesReport { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BaseProcessor)
};

/** Sample rates compare equal when within the relative double epsilon; non-finite ones only
    when identical. */
bool sampleRatesEqual(double a, double b) noexcept;

} // namespace QMA

namespace QMA
{
/** A float parameter that reports every value set on it to one observer, before JUCE tells its
    listeners and outside their locks. */
class FloatParameter : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

    /** Set while no audio runs; called on the thread that sets the value. */
    std::function<void(float value)> onValueSet;

private:
    void valueChanged(float newValue) override
    {
        if (onValueSet)
            onValueSet(newValue);
    }
};
} // namespace QMA

/** Couples two parameters for the user's right-button drag on either knob: each step of that
    drag moves the other parameter too. Only the user's own gesture on the window moves the pair,
    on the message thread; a value set from anywhere else (host automation on any thread, a host's
    call on the message thread, programs, state) is recorded and moves only its own parameter: a
    host's wrapper passes on nothing said inside the host's own call, and the audio thread must not
    begin gestures or take listener locks, so the link never acts inside a parameter's change. */
class ParameterLink
{
public:
    enum Mode
    {
        Absolute = 0,
        Relative = 1,
        Inverse = 2
    };

    ParameterLink(juce::AudioProcessorValueTreeState& state, const juce::String& firstId, const juce::String& secondId,
                  int linkMode);
    ~ParameterLink();

    /** A new raw value of one of the two parameters, on the thread that set it: recorded only. */
    void parameterChanged(const juce::String& parameterID, float newValue);

    /** Message thread: the right button went down on the knob of this parameter. */
    void beginUserGesture(const juce::String& parameterID);
    /** Message thread: that knob has just moved its parameter between these raw values; the other
        parameter moves by the same step from the value it has now, as one gesture of its own. */
    void followUserMove(float fromValue, float toValue);
    /** Message thread: the right button came up. */
    void endUserGesture();

    /** Set while the link moves the other parameter; message thread only. */
    bool updating = false;
    /** Between the user's right button going down and up on either knob; written on the message
        thread, readable anywhere. */
    std::atomic<bool> enabled{ false };
    juce::AudioProcessorValueTreeState* valueTreeState;
    juce::String firstParameterId;
    juce::String secondParameterId;
    /** The last normalised value set on each parameter, from any thread. */
    std::array<std::atomic<float>, 2> lastValues;
    int mode;

private:
    /** The parameter whose knob the user holds, 0 or 1; -1 while none. Message thread only. */
    int userParameter = -1;

    JUCE_DECLARE_NON_COPYABLE(ParameterLink)
};
