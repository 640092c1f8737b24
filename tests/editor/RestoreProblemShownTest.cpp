// A host restore that could not take the whole state is told on the window's
// status line: when the window opens after it, and when the host restores on
// its own thread while the window is open.
#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/EditorInternals.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
juce::MemoryBlock stateOf (BrakkonAudioProcessor& proc)
{
    juce::MemoryBlock chunk;
    proc.getStateInformation (chunk);
    return chunk;
}

// The host restores on a thread of its own.
void restoreOnAnotherThread (BrakkonAudioProcessor& proc, const juce::MemoryBlock& chunk, size_t size)
{
    std::thread ([&] { proc.setStateInformation (chunk.getData(), (int) size); }).join();
}

// Pumps the message loop until the window's timer has ticked once more.
bool oneMoreTick (BrakkonAudioProcessor& proc)
{
    bk::test::internals (proc).padHitMask = 1u;
    return bk::test::pumpUntil ([&] { return bk::test::internals (proc).padHitMask.load() == 0u; }, 5000);
}

TEST (RestoreProblemShown, WhenTheWindowOpensAndWhenTheHostRestoresWhileItIsOpen)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
    const auto whole = stateOf (proc);

    // The project's state was cut short before the window opened.
    proc.setStateInformation (whole.getData(), (int) whole.getSize() / 2);
    const auto problem = proc.getRestoreProblem();
    ASSERT_TRUE (problem.contains ("incomplete")) << problem;
    {
        std::unique_ptr<juce::AudioProcessorEditor> window (proc.createEditor());
        auto* editor = dynamic_cast<BrakkonAudioProcessorEditor*> (window.get());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (bk::test::internals (*editor).getStatus(), problem);

        // Someone else's state restored while the window is open.
        bk::test::internals (*editor).setStatus ("before");
        const juce::MemoryBlock foreign ("SOMEONE_ELSES\0\0\0\0\0\0\0\0", 21);
        restoreOnAnotherThread (proc, foreign, foreign.getSize());
        EXPECT_TRUE (bk::test::pumpUntil ([&] { return bk::test::internals (*editor).getStatus() != "before"; }, 5000));
        EXPECT_EQ (bk::test::internals (*editor).getStatus(), proc.getRestoreProblem());
        EXPECT_TRUE (bk::test::internals (*editor).getStatus().contains ("not this instrument's")) << bk::test::internals (*editor).getStatus();

        // The same problem again is told again.
        bk::test::internals (*editor).setStatus ("between");
        restoreOnAnotherThread (proc, foreign, foreign.getSize());
        EXPECT_TRUE (bk::test::pumpUntil ([&] { return bk::test::internals (*editor).getStatus().contains ("not this instrument's"); }, 5000));

        // A whole restore says nothing: the line keeps what it showed.
        bk::test::internals (*editor).setStatus ("after");
        restoreOnAnotherThread (proc, whole, whole.getSize());
        ASSERT_TRUE (proc.getRestoreProblem().isEmpty());
        ASSERT_TRUE (oneMoreTick (proc));
        EXPECT_EQ (bk::test::internals (*editor).getStatus(), "after");
    }

    // A window opened after that whole restore has nothing to tell of it.
    std::unique_ptr<juce::AudioProcessorEditor> window (proc.createEditor());
    auto* editor = dynamic_cast<BrakkonAudioProcessorEditor*> (window.get());
    ASSERT_NE (editor, nullptr);
    EXPECT_FALSE (bk::test::internals (*editor).getStatus().contains ("restored")) << bk::test::internals (*editor).getStatus();
}
} // namespace
