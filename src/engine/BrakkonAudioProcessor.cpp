#include "engine/BrakkonAudioProcessor.h"

#include "editor/BrakkonAudioProcessorEditor.h"

#include <cmath>

juce::AudioProcessor::BusesProperties BrakkonAudioProcessor::makeBuses()
{
    auto props = BusesProperties().withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    for (const char* name : { "Drums", "Synth", "Sub", "Sample" })
        props = props.withOutput (name, juce::AudioChannelSet::stereo(), false);
    for (int i = 1; i <= 8; ++i)
        props = props.withOutput ("Out " + juce::String (i), juce::AudioChannelSet::stereo(), false);
    return props;
}

BrakkonAudioProcessor::BrakkonAudioProcessor()
    : juce::AudioProcessor (makeBuses())
{
}

BrakkonAudioProcessor::~BrakkonAudioProcessor() = default;

// ---------------------------------------------------------------------------
// Host answers
// ---------------------------------------------------------------------------
const juce::String BrakkonAudioProcessor::getName() const { return "BRAKKON YOQ"; }
double BrakkonAudioProcessor::getTailLengthSeconds() const { return 0.1; }
bool BrakkonAudioProcessor::acceptsMidi() const { return true; }
bool BrakkonAudioProcessor::producesMidi() const { return false; }
bool BrakkonAudioProcessor::isMidiEffect() const { return false; }
bool BrakkonAudioProcessor::hasEditor() const { return true; }
int BrakkonAudioProcessor::getNumPrograms() { return 1; }
int BrakkonAudioProcessor::getCurrentProgram() { return 0; }
void BrakkonAudioProcessor::setCurrentProgram (int) {}
const juce::String BrakkonAudioProcessor::getProgramName (int) { return {}; }
void BrakkonAudioProcessor::changeProgramName (int, const juce::String&) {}
void BrakkonAudioProcessor::releaseResources() {}

juce::AudioProcessorEditor* BrakkonAudioProcessor::createEditor()
{
    return new BrakkonAudioProcessorEditor (*this);
}

void BrakkonAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void BrakkonAudioProcessor::setStateInformation (const void*, int) {}

bool BrakkonAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto stereo = juce::AudioChannelSet::stereo();
    if (layouts.getMainOutputChannelSet() != stereo)
        return false;

    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& set = layouts.outputBuses.getReference (i);
        if (! set.isDisabled() && set != stereo)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::resizeIfNeeded (juce::AudioBuffer<float>& buffer, int channels, int frames)
{
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != frames)
        buffer.setSize (channels, frames);
}

void BrakkonAudioProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const int block = juce::jmax (1, maximumBlockSize);
    sampleRate = newSampleRate;

    for (auto* bus : { &synthBus, &drumBus, &subBus, &sampleBus })
        resizeIfNeeded (*bus, 2, block);

    resizeIfNeeded (captureBuffer, 2, (int) (newSampleRate * (double) captureSeconds));
}

// ---------------------------------------------------------------------------
// Pad-event ring
// ---------------------------------------------------------------------------
bool BrakkonAudioProcessor::pushPadEvent (const PadEvent& event) noexcept
{
    const int write = padEventWrite.load (std::memory_order_relaxed);
    const int next = (write + 1) % padEventCapacity;
    if (next == padEventRead.load (std::memory_order_acquire))
        return false;

    padEvents[(size_t) write] = event;
    padEventWrite.store (next, std::memory_order_release);
    return true;
}

void BrakkonAudioProcessor::drainPadEvents() noexcept
{
    int read = padEventRead.load (std::memory_order_relaxed);
    while (read != padEventWrite.load (std::memory_order_acquire))
    {
        const auto event = padEvents[(size_t) read];
        juce::ignoreUnused (event);
        read = (read + 1) % padEventCapacity;
        padEventRead.store (read, std::memory_order_release);
    }
}

// ---------------------------------------------------------------------------
// Render callback
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::handleMidi (const juce::MidiBuffer& midi) noexcept
{
    juce::ignoreUnused (midi);
}

void BrakkonAudioProcessor::takeTempo() noexcept
{
}

void BrakkonAudioProcessor::renderPads (juce::AudioBuffer<float>& main, int startSample, int numSamples) noexcept
{
    juce::ignoreUnused (main, startSample, numSamples);
}

void BrakkonAudioProcessor::scrubNonFinite (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = data[i];
            if (! std::isfinite (v) || std::abs (v) < 1.0e-30f)
                data[i] = 0.0f;
        }
    }
}

void BrakkonAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    drainPadEvents();
    handleMidi (midi);
    takeTempo();

    buffer.clear();
    if (numSamples > 0)
    {
        auto main = getBusBuffer (buffer, false, 0);
        renderPads (main, 0, numSamples);
        scrubNonFinite (main, numSamples);
    }

    midi.clear();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrakkonAudioProcessor();
}
