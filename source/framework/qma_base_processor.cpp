#include "framework/qma_base_processor.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <limits>

namespace QMA
{
bool sampleRatesEqual(double a, double b) noexcept
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return a == b;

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
    // The engine goes before the value-tree state and its parameters.
    dsp.reset();
}

void BaseProcessor::initialise()
{
    jassert(dsp != nullptr);
    createParameters();
    valueTreeState.state = juce::ValueTree("OK");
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

    if (sampleRate.load() == 0.0)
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
    for (int i = 0; i < numParameters; ++i)
    {
        const auto value = parameterValues[(size_t) i]->load(std::memory_order_relaxed);
        if (std::abs(lastParameterValues[(size_t) i] - value) >= parameterThreshold || forceParameterUpdate)
        {
            lastParameterValues[(size_t) i] = value;
            dsp->parameterChanged(i, value);
            parameterChanged(i, value);
        }
    }
    forceParameterUpdate = false;

    for (int j = 0; j < numHostMeterParameters; ++j)
    {
        const auto meter = (float) dsp->getHostMeterValue(j);
        if (auto* parameter = valueTreeState.getParameter(hostMeterParameterIds[(size_t) j]))
        {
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
    valueTreeState.createAndAddParameter(std::make_unique<juce::AudioParameterFloat>(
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
        for (int k = 0; k < preset.numValues; ++k)
        {
            if (auto* parameter = valueTreeState.getParameter(parameterIds[(size_t) k]))
            {
                parameter->setValue(preset.values[(size_t) k]);
                parameter->sendValueChangedMessageToListeners(preset.values[(size_t) k]);
            }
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

/** Sign, digits with at most one point, and an exponent of at most three digits: the form of
    every number JUCE writes. Checked before JUCE reads it, since JUCE's reader overflows an
    int on a long exponent. */
static bool looksLikeNumber(const juce::String& text)
{
    auto p = text.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;

    int mantissaDigits = 0;
    while (p.isDigit())
        ++p, ++mantissaDigits;
    if (*p == '.')
        for (++p; p.isDigit(); ++p)
            ++mantissaDigits;
    if (mantissaDigits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        int exponentDigits = 0;
        while (p.isDigit())
            ++p, ++exponentDigits;
        if (exponentDigits == 0 || exponentDigits > 3)
            return false;
    }
    return p.isEmpty();
}

/** The whole text is one finite number. */
static bool isFiniteNumber(const juce::String& text)
{
    const auto trimmed = text.trim();
    return looksLikeNumber(trimmed) && std::isfinite(trimmed.getDoubleValue());
}

/** A value that is not a number would silently read as 0 (Output 0 is silence), and a NaN
    would reach the engine: such a block counts as corrupt. */
static bool parameterValuesAreNumbers(const juce::XmlElement& root, juce::AudioProcessorValueTreeState& state)
{
    for (const auto* child : root.getChildIterator())
        if (child->hasAttribute("value") && state.getParameter(child->getStringAttribute("id")) != nullptr
            && !isFiniteNumber(child->getStringAttribute("value")))
            return false;
    return true;
}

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
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(valueTreeState.state.getType().toString())
        || !parameterValuesAreNumbers(*xml, valueTreeState))
        return;

    valueTreeState.replaceState(juce::ValueTree::fromXml(*xml));
    applyFirstOfDuplicateChildren();
}

void BaseProcessor::applyFirstOfDuplicateChildren()
{
    // JUCE 7 connects a parameter to the last child carrying its ID; the first one is meant.
    const auto& state = valueTreeState.state;
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr)
            continue;

        juce::ValueTree first;
        int matches = 0;
        for (const auto& child : state)
        {
            if (child.getProperty("id").toString() == ranged->paramID)
            {
                if (matches++ == 0)
                    first = child;
            }
        }
        if (matches > 1)
        {
            const auto defaultValue = ranged->convertFrom0to1(ranged->getDefaultValue());
            const auto value = (float) first.getProperty("value", defaultValue);
            ranged->setValueNotifyingHost(ranged->convertTo0to1(value));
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
    state.addParameterListener(firstParameterId, this);
    state.addParameterListener(secondParameterId, this);
    lastValues[0] = state.getParameter(firstParameterId)->getValue();
    lastValues[1] = state.getParameter(secondParameterId)->getValue();
}

ParameterLink::~ParameterLink()
{
    valueTreeState->removeParameterListener(firstParameterId, this);
    valueTreeState->removeParameterListener(secondParameterId, this);
}

void ParameterLink::parameterChanged(const juce::String& parameterID, float newValue)
{
    auto* changed = valueTreeState->getParameter(parameterID);
    if (changed == nullptr)
        return;

    const auto normalised = changed->convertTo0to1(newValue);
    const auto k = parameterID == firstParameterId ? 0 : 1;

    if (updating || !enabled)
    {
        lastValues[(size_t) k] = normalised;
        return;
    }

    const juce::ScopedValueSetter<bool> guard(updating, true);

    auto* other = valueTreeState->getParameter(k == 0 ? secondParameterId : firstParameterId);
    const auto otherValue = other->getValue();
    const auto delta = normalised - lastValues[(size_t) k].load();

    float newOtherValue;
    switch (mode)
    {
        case Inverse:
            newOtherValue = otherValue - delta;
            break;
        case Relative:
            newOtherValue = otherValue + delta;
            break;
        default:
            newOtherValue = normalised;
            break;
    }

    lastValues[(size_t) k] = normalised;

    other->beginChangeGesture();
    other->setValue(newOtherValue);
    other->sendValueChangedMessageToListeners(newOtherValue);
    other->endChangeGesture();
}
