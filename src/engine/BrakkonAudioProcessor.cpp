#include "engine/BrakkonAudioProcessor.h"

juce::AudioProcessor::BusesProperties BrakkonAudioProcessor::makeBuses()
{
    auto props = BusesProperties()
                     .withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    for (const char* name : { "Drums", "Synth", "Sub", "Sample" })
        props = props.withOutput (name, juce::AudioChannelSet::stereo(), false);
    for (int i = 1; i <= 8; ++i)
        props = props.withOutput ("Out " + juce::String (i), juce::AudioChannelSet::stereo(), false);
    return props;
}

BrakkonAudioProcessor::BrakkonAudioProcessor() : juce::AudioProcessor (makeBuses()) {}
BrakkonAudioProcessor::~BrakkonAudioProcessor() = default;

bool BrakkonAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    for (const auto& bus : layouts.outputBuses)
        if (! bus.isDisabled() && bus != juce::AudioChannelSet::stereo())
            return false;
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void BrakkonAudioProcessor::prepareToPlay (double, int) {}

void BrakkonAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrakkonAudioProcessor();
}
