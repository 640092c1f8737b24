// What the instruments a host made keep in the process beyond the life of
// each (the background pool's threads, the pictures kept for every window,
// the pixel memory kept for reuse) goes with the last of them, so that a host
// that then unloads the instrument's library leaves nothing of it behind; the
// next instrument has them made again.
#include "EditorTestSupport.h"

#include "base/WorkerPool.h"
#include "editor/InstrumentsInProcess.h"
#include "look/Look.h"
#include "look/PixelMemory.h"

namespace
{
// Opens the instrument's window at its size, paints it whole and closes it;
// `aliveWhileOpen` is how many instruments and windows were alive meanwhile.
void paintItsWindow (juce::AudioProcessor& instrument, int& aliveWhileOpen)
{
    std::unique_ptr<juce::AudioProcessorEditor> window (instrument.createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    aliveWhileOpen = bk::InstrumentInProcess::alive();
    window->setSize (BrakkonAudioProcessorEditor::defaultWidth, BrakkonAudioProcessorEditor::defaultHeight);
    juce::Image screen (juce::Image::ARGB, window->getWidth(), window->getHeight(), true);
    juce::Graphics g (screen);
    window->paintEntireComponent (g, true);
}

TEST (InstrumentsInProcess, TheLastOneToGoTakesThePoolsThreadsAndTheKeptPicturesWithIt)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<juce::AudioProcessor> first (createPluginFilter()), second (createPluginFilter());
    EXPECT_EQ (bk::InstrumentInProcess::alive(), 2);
    int aliveWhileOpen = 0;
    ASSERT_NO_FATAL_FAILURE (paintItsWindow (*first, aliveWhileOpen));
    EXPECT_EQ (aliveWhileOpen, 3) << "its window counts while it is open";
    EXPECT_EQ (bk::InstrumentInProcess::alive(), 2);
    EXPECT_GT (bk::pixelMemoryFigures().mappedBytes, 0u) << "the window drew into pixel memory";
    EXPECT_GT (bk::keptDrawingsMade(), 0);

    // One instrument still lives: what the window kept stays for the next.
    first.reset();
    EXPECT_GT (bk::pixelMemoryFigures().mappedBytes, 0u);
    EXPECT_GT (bk::keptDrawingsMade(), 0);

    second.reset();
    EXPECT_EQ (bk::InstrumentInProcess::alive(), 0);
    EXPECT_EQ (bk::WorkerPool::background().threadCount(), 0) << "the pool's threads have ended";
    EXPECT_EQ (bk::keptDrawingsMade(), 0) << "the kept pictures have gone";
    EXPECT_EQ (bk::pixelMemoryFigures().mappedBytes, 0u) << "the pixel memory went back to the system";

    // The next instrument and its window work as the first did.
    std::unique_ptr<juce::AudioProcessor> third (createPluginFilter());
    ASSERT_NO_FATAL_FAILURE (paintItsWindow (*third, aliveWhileOpen));
    EXPECT_GT (bk::WorkerPool::background().threadCount(), 0);
    EXPECT_TRUE (bk::fontWarmUpRecord().ranAsPoolJob) << "its fonts were listed on the pool's new threads";
    EXPECT_GT (bk::keptDrawingsMade(), 0);
    EXPECT_GT (bk::pixelMemoryFigures().mappedBytes, 0u);
    third.reset();
    EXPECT_EQ (bk::pixelMemoryFigures().mappedBytes, 0u);
}
} // namespace
