#include "framework/qma_base_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <limits>

namespace QMA
{
bool sampleRatesEqual(double a, double b) noexcept
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return DSP::exactlyEqual(a, b);

    const auto difference = std::abs(a - b);
    return difference <= std::numeric_limits<double>::min()
           || difference <= std::max(std::abs(a), std::abs(b)) * std::numeric_limits<double>::epsilon();
}

BaseProcessor::BaseProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState(*this, nullptr)
{
}

BaseProcessor::~BaseProcessor()
{
    lateAnnouncement.stopTimer();
    // The engine goes before the value-tree state and its parameters.
    dsp.reset();
}

void BaseProcessor::initialise()
{
    jassert(dsp != nullptr);
    createParameters();
    valueTreeState.state = juce::ValueTree(stateType);
    createPresets();
}

const juce::String BaseProcessor::getName() const
{
    return JucePlugin_Name;
}

void BaseProcessor::prepareToPlay(double newSampleRate, int samplesPerBlock)
{
    const auto inputs = getTotalNumInputChannels();
    const auto outputs = getTotalNumOutputChannels();

    if (DSP::exactlyEqual(sampleRate.load(), 0.0))
        ignoreNextProgramChange = true;
    else if (!sampleRatesEqual(sampleRate.load(), newSampleRate) || blockSize.load() != samplesPerBlock
             || numInputChannels.load() != inputs || numOutputChannels.load() != outputs)
        forceParameterUpdate = true;

    sampleRate = newSampleRate;
    blockSize = samplesPerBlock;
    numInputChannels = inputs;
    numOutputChannels = outputs;

    dsp->prepareToPlay(newSampleRate, samplesPerBlock, inputs, outputs);

    if (dsp->latency != getLatencySamples())
        setLatencySamples(dsp->latency);

    // JUCE's LV2 wrapper prepares once, when it instantiates the plug-in and starts listening.
    announceParameterValuesToLv2Host();
}

void BaseProcessor::announceParameterValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;
    announceParameterValues();
    lateAnnouncement.startTimer(250);
}

void BaseProcessor::announceParameterValues()
{
    // The controls only: the meters are the host's to read, not to be told of (see updateParameters).
    for (int i = 0; i < numParameters; ++i)
        if (auto* parameter = valueTreeState.getParameter(parameterIds[(size_t) i]))
            parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

void BaseProcessor::ProgramValuesReport::handleAsyncUpdate()
{
    const auto report = changed.exchange(0);
    for (int k = 0; k < processor.numParameters; ++k)
        if (((report >> k) & 1) != 0)
            if (auto* parameter = processor.valueTreeState.getParameter(processor.parameterIds[(size_t) k]))
                parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

void BaseProcessor::releaseResources()
{
}

void BaseProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // After minutes of silence the envelope decays into subnormal numbers, which cost the CPU
    // ten times more; hosts do not all flush them for us.
    const juce::ScopedNoDenormals noDenormals;
    ignoreNextProgramChange = false;
    updateParameters();
    auto* const* channels = buffer.getArrayOfWritePointers();
    dsp->processFloat(buffer.getNumSamples(), channels, channels);
}

void BaseProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    // After minutes of silence the envelope decays into subnormal numbers, which cost the CPU
    // ten times more; hosts do not all flush them for us.
    const juce::ScopedNoDenormals noDenormals;
    ignoreNextProgramChange = false;
    updateParameters();
    auto* const* channels = buffer.getArrayOfWritePointers();
    dsp->processDouble(buffer.getNumSamples(), channels, channels);
}

template <typename Sample>
void BaseProcessor::bypass(juce::AudioBuffer<Sample>& buffer)
{
    if (getLatencySamples() != 0)
    {
        auto* const* channels = buffer.getArrayOfWritePointers();
        if constexpr (std::is_same_v<Sample, float>)
            dsp->processBypassedFloat(buffer.getNumSamples(), channels, channels);
        else
            dsp->processBypassedDouble(buffer.getNumSamples(), channels, channels);
        return;
    }

    const auto* mainInput = getBus(true, 0);
    const auto firstCleared = mainInput != nullptr ? mainInput->getNumberOfChannels() : 0;
    for (auto channel = firstCleared; channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
}

void BaseProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    bypass(buffer);
}

void BaseProcessor::processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    bypass(buffer);
}

juce::AudioProcessorEditor* BaseProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

void BaseProcessor::updateParameters()
{
    DSP::passMovedValues(
        numParameters, lastParameterValues.data(), parameterThreshold, forceParameterUpdate,
        [this](int i) { return parameterValues[(size_t) i]->load(std::memory_order_relaxed); },
        [this](int i, float value)
        {
            dsp->parameterChanged(i, value);
            parameterChanged(i, value);
        });
    forceParameterUpdate = false;

    for (int j = 0; j < numHostMeterParameters; ++j)
    {
        const auto meter = (float) dsp->getHostMeterValue(j);
        if (auto* parameter = valueTreeState.getParameter(hostMeterParameterIds[(size_t) j]))
        {
            if (wrapperType == wrapperType_LV2)
            {
                // JUCE's LV2 wrapper turns each message into a notification of a property that
                // a host cannot write, and Ardour 7 logs a warning for every one of them.
                parameter->setValue(meter);
                continue;
            }
            parameter->beginChangeGesture();
            parameter->setValue(meter);
            parameter->sendValueChangedMessageToListeners(meter);
            parameter->endChangeGesture();
        }
    }
}

void BaseProcessor::parameterChanged(int, float)
{
}

void BaseProcessor::createPresets()
{
}

void BaseProcessor::setParameterValue(int index, float value)
{
    jassert(index >= 0 && index < numParameters);
    if (auto* parameter = valueTreeState.getParameter(parameterIds[(size_t) index]))
    {
        parameter->beginChangeGesture();
        parameter->setValue(value);
        parameter->sendValueChangedMessageToListeners(value);
        parameter->endChangeGesture();
    }
}

void BaseProcessor::createFloatParameter(int index, const juce::String& name, float defaultValue,
                                         ValueToText valueToText, TextToValue textToValue, bool meta)
{
    jassert(index >= 0 && index < maxParameters);
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withStringFromValueFunction(std::move(valueToText))
                          .withValueFromStringFunction(std::move(textToValue))
                          .withMeta(meta);
    valueTreeState.createAndAddParameter(std::make_unique<FloatParameter>(
        juce::ParameterID { name, 1 }, name, juce::NormalisableRange<float>(0.0f, 1.0f, 0.0f, 1.0f, false),
        defaultValue, attributes));

    parameterValues[(size_t) index] = valueTreeState.getRawParameterValue(name);
    lastParameterValues[(size_t) index] = defaultValue;
    parameterIds[(size_t) index] = name;
    ++numParameters;
}

void BaseProcessor::createChoicesParameter(int index, const juce::String& name, const juce::StringArray& choices,
                                           int defaultIndex)
{
    jassert(index >= 0 && index < maxParameters);
    valueTreeState.createAndAddParameter(
        std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { name, 1 }, name, choices, defaultIndex));

    parameterValues[(size_t) index] = valueTreeState.getRawParameterValue(name);
    lastParameterValues[(size_t) index] = (float) defaultIndex;
    parameterIds[(size_t) index] = name;
    ++numParameters;
}

void BaseProcessor::createHostMeterParameter(std::unique_ptr<juce::AudioParameterFloat> parameter)
{
    jassert(numHostMeterParameters < maxHostMeterParameters);
    const auto id = parameter->getParameterID();
    valueTreeState.createAndAddParameter(std::move(parameter));
    hostMeterParameterIds[(size_t) numHostMeterParameters++] = id;
}

//==============================================================================
int BaseProcessor::getNumPrograms()
{
    return numPresets;
}

int BaseProcessor::getCurrentProgram()
{
    return currentPreset;
}

static int clampProgramIndex(int index, int numPresets)
{
    if (index >= numPresets)
        return numPresets - 1;
    return index < 1 ? 0 : index;
}

void BaseProcessor::setCurrentProgram(int index)
{
    if (!ignoreNextProgramChange && numPresets > 0)
    {
        currentPreset = clampProgramIndex(index, numPresets);
        const auto& preset = presets[(size_t) currentPreset];
        std::uint64_t changed = 0;
        for (int k = 0; k < preset.numValues; ++k)
        {
            if (auto* parameter = valueTreeState.getParameter(parameterIds[(size_t) k]))
            {
                if (!DSP::exactlyEqual(parameter->getValue(), preset.values[(size_t) k]))
                    changed |= std::uint64_t { 1 } << k;
                parameter->setValue(preset.values[(size_t) k]);
                parameter->sendValueChangedMessageToListeners(preset.values[(size_t) k]);
            }
        }
        // Without gestures JUCE 7's VST3 wrapper passes none of the values on, and the host
        // would keep showing, automating and saving the old ones.
        updateHostDisplay(ChangeDetails().withProgramChanged(true).withParameterInfoChanged(true));
        if (wrapperType == wrapperType_VST3 && changed != 0)
        {
            programValuesReport.changed |= changed;
            programValuesReport.triggerAsyncUpdate();
        }
    }
    ignoreNextProgramChange = false;
}

const juce::String BaseProcessor::getProgramName(int index)
{
    if (numPresets == 0)
        return {};
    return presets[(size_t) clampProgramIndex(index, numPresets)].name;
}

void BaseProcessor::changeProgramName(int, const juce::String&)
{
}

//==============================================================================
void BaseProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    if (auto xml = valueTreeState.copyState().createXml())
        copyXmlToBinary(*xml, destData);
}

namespace
{
enum class ValueText
{
    number,
    unreadable,
    unsafe
};

/** Sign, digits with at most one point, and an exponent of at most three digits is the form of
    every number JUCE writes. A longer exponent is unsafe: JUCE's reader overflows an int on it. */
ValueText classifyValueText(const juce::String& text)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;

    int mantissaDigits = 0;
    while (p.isDigit())
        ++p, ++mantissaDigits;
    if (*p == '.')
        for (++p; p.isDigit(); ++p)
            ++mantissaDigits;
    if (mantissaDigits == 0)
        return ValueText::unreadable;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        int exponentDigits = 0;
        while (p.isDigit())
            ++p, ++exponentDigits;
        if (exponentDigits > 3)
            return ValueText::unsafe;
        if (exponentDigits == 0)
            return ValueText::unreadable;
    }
    if (!p.isEmpty() || !std::isfinite(trimmed.getDoubleValue()))
        return ValueText::unreadable;
    return ValueText::number;
}

bool hasUnsafeParameterValue(const juce::XmlElement& root, juce::AudioProcessorValueTreeState& state)
{
    for (const auto* child : root.getChildIterator())
        if (child->hasAttribute("value") && state.getParameter(child->getStringAttribute("id")) != nullptr
            && classifyValueText(child->getStringAttribute("value")) == ValueText::unsafe)
            return true;
    return false;
}
} // namespace

/** True for a processing instruction after the XML declaration: JUCE's parser loops forever
    on one that is followed by text inside an element. A saved state never holds one. */
static bool hasInstructionAfterDeclaration(const char* text, int numBytes)
{
    const std::string_view xml(text, (size_t) numBytes);
    auto start = xml.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && xml.substr(start, 5) == "<?xml")
    {
        const auto end = xml.find("?>", start);
        start = end == std::string_view::npos ? xml.size() : end + 2;
    }
    return start != std::string_view::npos && start < xml.size() && xml.find("<?", start) != std::string_view::npos;
}

/** JUCE's reader of the state block, refusing what JUCE's XML parser cannot take safely: text
    that is not valid UTF-8 (it reads past the end of a broken multi-byte sequence) and
    processing instructions inside the document. */
static std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    if (length > 0)
    {
        const auto* text = static_cast<const char*>(data) + 8;
        const auto numBytes = (int) ::strnlen(text, (size_t) std::min(length, sizeInBytes - 8));
        if (!juce::CharPointer_UTF8::isValidString(text, numBytes) || hasInstructionAfterDeclaration(text, numBytes))
            return {};
    }

    return juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
}

void BaseProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return;

    const auto xml = readStateXml(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(stateType) || hasUnsafeParameterValue(*xml, valueTreeState))
        return;

    // Mended while no other thread can see it; the swap itself takes the state's lock.
    auto restored = juce::ValueTree::fromXml(*xml);
    mendRestoredState(restored);
    valueTreeState.replaceState(restored);
    // Only changed values reach the host through the swap; a value equal to the old one counts too.
    announceParameterValuesToLv2Host();
}

void BaseProcessor::mendRestoredState(juce::ValueTree& restored)
{
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr)
            continue;

        // JUCE connects a parameter to the last child carrying its ID, and saves the others
        // back untouched; the first one is meant, and the rest would come back on the next load.
        juce::ValueTree first;
        for (int i = 0; i < restored.getNumChildren();)
        {
            auto child = restored.getChild(i);
            if (child.getProperty("id").toString() != ranged->paramID)
                ++i;
            else if (!first.isValid())
                first = child, ++i;
            else
                restored.removeChild(i, nullptr);
        }

        const auto isHostMeter = std::find(hostMeterParameterIds.begin(),
                                           hostMeterParameterIds.begin() + numHostMeterParameters, ranged->paramID)
                                 != hostMeterParameterIds.begin() + numHostMeterParameters;
        if (isHostMeter)
        {
            // The engine overwrites a meter at the next block; a saved one must not move it.
            if (!first.isValid())
            {
                first = juce::ValueTree("PARAM");
                first.setProperty("id", ranged->paramID, nullptr);
                restored.appendChild(first, nullptr);
            }
            first.setProperty("value", ranged->convertFrom0to1(ranged->getValue()), nullptr);
        }
        else if (first.hasProperty("value") && classifyValueText(first["value"].toString()) != ValueText::number)
        {
            // JUCE would read it as 0, and Output 0 is silence.
            first.setProperty("value", ranged->convertFrom0to1(ranged->getDefaultValue()), nullptr);
        }
    }
}

bool BaseProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input.isDisabled() || output.isDisabled())
        return false;
    if (input.size() > 2 || output.size() > 2)
        return false;
    return input == output;
}
} // namespace QMA

//==============================================================================
ParameterLink::ParameterLink(juce::AudioProcessorValueTreeState& state, const juce::String& firstId,
                             const juce::String& secondId, int linkMode)
    : valueTreeState(&state), firstParameterId(firstId), secondParameterId(secondId), mode(linkMode)
{
    for (size_t k = 0; k < 2; ++k)
    {
        auto* parameter = dynamic_cast<QMA::FloatParameter*>(state.getParameter(k == 0 ? firstId : secondId));
        jassert(parameter != nullptr);
        // No lookup by ID here: this runs on whatever thread sets the value, the audio thread too.
        if (parameter != nullptr)
            parameter->onValueSet = [this, k, parameter](float value)
            { lastValues[k] = parameter->convertTo0to1(value); };
    }
    lastValues[0] = state.getParameter(firstParameterId)->getValue();
    lastValues[1] = state.getParameter(secondParameterId)->getValue();
}

ParameterLink::~ParameterLink()
{
    for (const auto& id : { firstParameterId, secondParameterId })
        if (auto* parameter = dynamic_cast<QMA::FloatParameter*>(valueTreeState->getParameter(id)))
            parameter->onValueSet = nullptr;
}

void ParameterLink::parameterChanged(const juce::String& parameterID, float newValue)
{
    if (auto* changed = valueTreeState->getParameter(parameterID))
        lastValues[parameterID == firstParameterId ? 0 : 1] = changed->convertTo0to1(newValue);
}

void ParameterLink::beginUserGesture(const juce::String& parameterID)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (parameterID != firstParameterId && parameterID != secondParameterId)
        return;
    userParameter = parameterID == firstParameterId ? 0 : 1;
    enabled = true;
}

void ParameterLink::endUserGesture()
{
    JUCE_ASSERT_MESSAGE_THREAD
    userParameter = -1;
    enabled = false;
}

void ParameterLink::followUserMove(float fromValue, float toValue)
{
    // Only the window's own gesture couples; a call from anywhere else would be a host's thread.
    if (userParameter < 0 || updating || !juce::MessageManager::existsAndIsCurrentThread())
        return;

    auto* moved = valueTreeState->getParameter(userParameter == 0 ? firstParameterId : secondParameterId);
    auto* other = valueTreeState->getParameter(userParameter == 0 ? secondParameterId : firstParameterId);
    const auto from = moved->convertTo0to1(fromValue);
    const auto to = moved->convertTo0to1(toValue);
    const auto otherValue = other->getValue();

    // The knob's own step, not the difference from a value a host may have set meanwhile.
    float newOtherValue;
    switch (mode)
    {
    case Inverse:
        newOtherValue = otherValue - (to - from);
        break;
    case Relative:
        newOtherValue = otherValue + (to - from);
        break;
    default:
        newOtherValue = to;
        break;
    }
    // Clamped before anyone hears of it: JUCE's VST3 wrapper hands the host what listeners are told.
    newOtherValue = juce::jlimit(0.0f, 1.0f, newOtherValue);
    if (QMA::DSP::exactlyEqual(newOtherValue, otherValue))
        return;

    const juce::ScopedValueSetter<bool> guard(updating, true);
    other->beginChangeGesture();
    other->setValue(newOtherValue);
    // What the parameter holds: automation setting it at this very moment wins, and the host's
    // last word must be the value that won.
    other->sendValueChangedMessageToListeners(other->getValue());
    other->endChangeGesture();
}
