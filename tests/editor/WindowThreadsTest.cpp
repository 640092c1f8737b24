#include "EditorTestSupport.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"

#include "look/Look.h"

#include <atomic>
#include <thread>
#include <vector>

// The window at work while everything else runs: the message thread shows
// every page, ticks and paints it while pages edit the records; a worker
// assigns and clears sounds; the host's audio thread renders. Built with
// ThreadSanitizer (-DBK_TSAN=ON) this is where a page that reads a record
// the audio thread swaps, or an engine member the audio thread writes, shows
// as a race.

namespace
{
using bk::test::EditorFixture;

class WindowThreadsTest : public EditorFixture
{
};

TEST_F (WindowThreadsTest, PagesPaintTickAndEditWhileWorkersAssignAndTheAudioThreadRenders)
{
    bk::test::TempFolder tmp ("bk-window-threads");
    std::vector<juce::String> sounds;
    for (int i = 0; i < 4; ++i)
        sounds.push_back (bk::test::writeClick (tmp.file ("s" + juce::String (i) + ".wav"), 3000 + 500 * i).getFullPathName());

    proc.prepareToPlay (44100.0, 256);
    for (int p = 0; p < 16; p += 2)
        proc.assignSample (0, p, 0, sounds[(size_t) p % sounds.size()], "Sound " + juce::String (p));
    proc.loadSampleIntoEditor (sounds[0], "Editor sound");
    openEditor();

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, assigned { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
        for (int b = 0; ! stop.load(); ++b)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + b % 16, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOn (16, 48 + b % 12, (juce::uint8) 90), 8);
            midi.addEvent (juce::MidiMessage::noteOn (15, 36, (juce::uint8) 90), 16);
            midi.addEvent (juce::MidiMessage::noteOn (14, 60 + b % 24, (juce::uint8) 90), 24);
            if (b % 50 == 49)
                midi.addEvent (juce::MidiMessage::programChange (1, (b / 50) % 2), 32);
            {
                const juce::ScopedLock renderLock (proc.getCallbackLock());
                proc.processBlock (buffer, midi);
            }
            ++blocks;
        }
    });

    std::thread worker ([&]
    {
        for (int k = 0; ! stop.load(); ++k)
        {
            const int bank = k % 2, pad = (k * 5) % 16;
            if (k % 7 == 6)
                proc.clearPad (bank, pad);
            else
                proc.assignSample (bank, pad, k % 4, sounds[(size_t) k % sounds.size()], "Worker " + juce::String (k));
            ++assigned;
        }
    });

    // The message thread: every page shown, edited, ticked and painted, for
    // a few rounds and until the other threads have done some work.
    const auto start = juce::Time::getMillisecondCounter();
    for (int round = 0; round < 6 || ((blocks.load() < 20 || assigned.load() < 20) && juce::Time::getMillisecondCounter() - start < 60000);
         ++round)
    {
        for (int page = 0; page < BrakkonAudioProcessorEditor::numPages; ++page)
        {
            ui().setPage (page);
            proc.editPad (0, round % 16, [round] (bk::PadSettings& s) { s.layers[0].name = "Edited " + juce::String (round); });
            proc.editMixer (round % 16, [round] (bk::MixerChannel& c) { c.pan = (float) (round % 3 - 1) * 0.5f; });
            proc.editSection (round % 4, [round] (bk::MixSection& s) { s.drive = 0.1f * (float) (round % 5); });
            proc.editIdea ([round] (bk::IdeaState& i) {
                i.name = "Idea " + juce::String (round);
                i.lightShow = round % 2 == 0;
            });
            proc.editSynth ([round] (bk::SynthPatchState& s) { s.osc[0].det = (float) (round % 7); });
            proc.editSub ([round] (bk::SubPatchState& s) { s.chan = 1 + round % 16; });
            proc.editSampleEditor ([round] (bk::SampleEditState& s) { s.bpm = 90.0f + (float) (round % 30); });
            ui().refreshAll();
            ui().tick();
            (void) editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            bk::test::pumpMessages (5); // the pages' own timers
        }
    }

    stop.store (true);
    audio.join();
    worker.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (assigned.load(), 0);

    // What the window read last is what the instrument holds.
    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    proc.processBlock (buffer, midi);
    ui().tick();
    EXPECT_TRUE (ui().shownIdea().toTree().isEquivalentTo (proc.readIdea().toTree()));
    // (The bank on screen is kept beside the played record, not in it.)
    auto played = bk::test::internals (proc).idea();
    played.selectedBank = proc.shownBank();
    EXPECT_TRUE (proc.readIdea().toTree().isEquivalentTo (played.toTree()));
    closeEditor();
    proc.releaseResources();
}
// A host makes the instrument long before its window: meanwhile the
// instrument lists the installed fonts and reads its own as a job of the
// background pool, never on the message thread, and its window waits for
// that before its first text. One dropped at once waits for its listing; two
// alive share one. The listing's own record says where and when it ran: the
// faces themselves would be read by the window's first text anyway.
TEST (FontWarmUpTest, AHostedInstrumentReadsItsFontsOnThePoolBeforeItsWindow)
{
    // This thread is the message thread, as a host's is.
    const juce::ScopedJuceInitialiser_GUI gui;
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    {
        std::unique_ptr<juce::AudioProcessor> dropped (createPluginFilter());
    }
    const auto droppedListing = bk::fontWarmUpRecord();
    EXPECT_GT (droppedListing.finished, droppedListing.queued) << "the dropped instrument waited for its listing";

    std::unique_ptr<juce::AudioProcessor> first (createPluginFilter()), second (createPluginFilter());
    auto* instrument = dynamic_cast<BrakkonAudioProcessor*> (first.get());
    ASSERT_NE (instrument, nullptr);
    second.reset();
    std::unique_ptr<juce::AudioProcessorEditor> window (instrument->createEditorIfNeeded());
    ASSERT_NE (window, nullptr);

    const auto listing = bk::fontWarmUpRecord();
    EXPECT_GT (listing.queued, droppedListing.finished) << "the two instruments made a listing of their own";
    EXPECT_TRUE (listing.ranAsPoolJob) << "the fonts are listed by a job of the pool";
    EXPECT_FALSE (listing.ranOnMessageThread) << "the fonts are never listed on the message thread";
    ASSERT_GT (listing.windowAsked, 0) << "the window asks for the fonts before its first text";
    EXPECT_LT (listing.queued, listing.windowAsked) << "the listing starts with the instrument, before its window";
    EXPECT_GT (listing.started, listing.queued);
    EXPECT_GT (listing.finished, listing.started);
    EXPECT_LT (listing.finished, listing.windowServed) << "the window's first text comes after the listing";

    window->setSize (BrakkonAudioProcessorEditor::defaultWidth, BrakkonAudioProcessorEditor::defaultHeight);
    EXPECT_TRUE (bk::bkFontFacesRead()) << "the faces read from their files serve the window";
    juce::Image screen (juce::Image::ARGB, window->getWidth(), window->getHeight(), true);
    {
        juce::Graphics g (screen);
        window->paintEntireComponent (g, true);
    }
    instrument->editorBeingDeleted (window.get());
    window.reset();
}
} // namespace
