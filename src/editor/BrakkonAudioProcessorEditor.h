#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class BrakkonAudioProcessor;

// The instrument's editor window. It loads every pad's samples on its own
// thread when it opens and polls the pad hits every 33 ms.
class BrakkonAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    private juce::Timer
{
public:
    static constexpr int defaultWidth = 1240;
    static constexpr int defaultHeight = 780;
    static constexpr int timerIntervalMs = 33;

    explicit BrakkonAudioProcessorEditor (BrakkonAudioProcessor& owner);
    ~BrakkonAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

    // Loads the samples of every pad that has sound, then ends. Stopped (and
    // waited for) when the editor closes.
    class PadLoadThread : public juce::Thread
    {
    public:
        explicit PadLoadThread (BrakkonAudioProcessor& processor);
        ~PadLoadThread() override;
        void run() override;

    private:
        BrakkonAudioProcessor& proc;
    };

    BrakkonAudioProcessor& getProcessor() const noexcept { return proc; }
    const PadLoadThread& getPadLoadThread() const noexcept { return padLoader; }

private:
    void timerCallback() override;

    BrakkonAudioProcessor& proc;
    PadLoadThread padLoader;
    juce::uint32 lastHits = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrakkonAudioProcessorEditor)
};
