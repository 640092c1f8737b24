/*
 * A stereo-in, stereo-out plug-in instance with no format behind it, whose processing, programs,
 * state and editor all do nothing. Tests derive from it and override the calls they watch. Its
 * name is its only state, and it feeds both getName and the description a list or rack reads.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace bk::test
{
// A plug-in instance without a format behind it, stereo in and out, that
// does nothing: tests derive from it and override what they watch.
class StereoStubInstance : public juce::AudioPluginInstance
{
public:
    // The buses are declared in the base constructor, so the instance is stereo before any layout
    // call.
    explicit StereoStubInstance (juce::String pluginName)
        : AudioPluginInstance (BusesProperties()
                                   .withInput ("In", juce::AudioChannelSet::stereo())
                                   .withOutput ("Out", juce::AudioChannelSet::stereo())),
          name (std::move (pluginName))
    {
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = name;
        d.pluginFormatName = "Fake";
        // The identifier is built from the name, so two stubs with the same name give the same
        // identifier.
        d.fileOrIdentifier = "fake:" + name;
        d.numInputChannels = d.numOutputChannels = 2;
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // The buffer is left as it came in, so audio passes through unchanged.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::String name;
};
} // namespace bk::test
