#include "editor/BrakkonAudioProcessorEditor.h"
#include "processor/BrakkonAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Pumps the message loop until the condition holds or about five seconds
// of pumping have passed.
bool pumpUntil (const std::function<bool()>& condition)
{
    for (int i = 0; i < 500 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return condition();
}

class EditorWindowTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
};

TEST_F (EditorWindowTest, OpensAtItsFullSizeAndResizesAtAFixedAspectRatio)
{
    ASSERT_TRUE (proc.hasEditor());
    // As a host opens it: the framework asks for the editor and keeps track
    // of it while it lives.
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<BrakkonAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 1240);
    EXPECT_EQ (editor->getHeight(), 780);
    EXPECT_TRUE (editor->isResizable());
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 1240.0 / 780.0);
    EXPECT_EQ (proc.getActiveEditor(), editor.get());

    editor.reset();
    EXPECT_EQ (proc.getActiveEditor(), nullptr);
}

TEST_F (EditorWindowTest, TimerTakesThePadHits)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
    proc.padHitMask = 0x0105u;
    EXPECT_TRUE (pumpUntil ([this] { return proc.padHitMask.load() == 0u; }));
}

TEST_F (EditorWindowTest, LoadsEveryPadWithSoundWhenItOpens)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("bk-editor", "", false);
    ASSERT_TRUE (dir.createDirectory());
    const auto file = dir.getChildFile ("click.wav");
    {
        juce::AudioBuffer<float> audio (2, 1000);
        audio.clear();
        audio.setSample (0, 0, 0.9f);
        audio.setSample (1, 0, 0.9f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // Paths only: nothing is loaded until the editor opens.
    proc.idea.crate.banks[0].pads[0].layers[0].path = file.getFullPathName();
    proc.idea.crate.banks[9].pads[15].layers[3].path = file.getFullPathName();
    ASSERT_EQ (proc.engine.padSamples[0][0][0], nullptr);

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
        EXPECT_TRUE (pumpUntil ([this] {
            const juce::SpinLock::ScopedLockType lock (proc.engine.padLock);
            return proc.engine.padSamples[0][0][0] != nullptr && proc.engine.padSamples[9][15][3] != nullptr;
        }));
    }
    dir.deleteRecursively();
}

TEST_F (EditorWindowTest, ClosingWhileLoadingStopsTheLoader)
{
    // Many pads pointing at a missing file: the loader is still busy or done
    // when the window closes; either way closing must not hang or crash.
    for (int b = 0; b < 16; ++b)
        for (int p = 0; p < 16; ++p)
            proc.idea.crate.banks[(size_t) b].pads[(size_t) p].layers[0].path = "/nonexistent/bk/" + juce::String (b * 16 + p) + ".wav";

    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
        editor.reset();
    }
    SUCCEED();
}
} // namespace
