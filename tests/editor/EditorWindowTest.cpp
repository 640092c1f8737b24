#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/EditorInternals.h"
#include "library/Library.h"
#include "library/VexaSettings.h"
#include "model/Documents.h"
#include "base/Paths.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/MessageLoop.h"
#include "pages/PagesTestSupport.h"
#include "support/WavFiles.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using bk::test::live;

namespace
{
// Threads of this process whose name starts with `prefix` (names are cut to
// 15 characters by the system).
int threadsNamed (const juce::String& prefix)
{
    int n = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (prefix.startsWith (task.getChildFile ("comm").loadFileAsString().trim()))
            ++n;
    return n;
}

// Pumps the message loop until the condition holds or five seconds have
// passed.
bool pumpUntil (const std::function<bool()>& condition)
{
    return bk::test::pumpUntil (condition, 5000);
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

    proc.editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_EQ (proc.getActiveEditor(), nullptr);
}

// A damaged settings file moved aside while the window is open (when the
// library's folders or The Vexa's settings are saved, on whichever thread)
// is named on the status line, as one moved before the window opened is.
TEST_F (EditorWindowTest, ADamagedSettingsFileMovedAsideWhileOpenIsNamed)
{
    const auto config = bk::appDataDir().getChildFile ("config.json");
    const bool hadConfig = config.existsAsFile();
    const auto before = config.loadFileAsString();

    std::unique_ptr<juce::AudioProcessorEditor> window (proc.createEditor());
    auto* editor = dynamic_cast<BrakkonAudioProcessorEditor*> (window.get());
    ASSERT_NE (editor, nullptr);
    for (const bool vexa : { false, true })
    {
        SCOPED_TRACE (vexa ? "The Vexa's settings, saved on another thread" : "the library's folders");
        bk::test::internals (*editor).setStatus ("before");
        const auto movedBefore = bk::damagedDocumentsMovedAside().size();
        ASSERT_TRUE (config.replaceWithText ("{\"dirs\": [\"/music\"], \"theme\": \"dark\""));
        if (vexa)
            std::thread ([]
                         {
                             bk::VexaSettings settings;
                             settings.proxyUrl = "https://proxy.example";
                             settings.save();
                         })
                .join();
        else
            proc.sampleLibrary().setScanDirs (proc.sampleLibrary().scanDirs());

        const auto moved = bk::damagedDocumentsMovedAside();
        ASSERT_EQ (moved.size(), movedBefore + 2);
        const juce::File kept (moved[moved.size() - 1]);
        ASSERT_TRUE (kept.existsAsFile());
        EXPECT_TRUE (pumpUntil ([&] { return bk::test::internals (*editor).getStatus().contains (kept.getFileName()); })) << bk::test::internals (*editor).getStatus();
        EXPECT_TRUE (bk::test::internals (*editor).getStatus().contains ("config.json"));
        kept.deleteFile();
    }
    window.reset();
    if (hadConfig)
        config.replaceWithText (before);
    else
        config.deleteFile();
    // Windows of later tests open without these moves to tell.
    bk::forgetDamagedDocumentsMovedAside();
}

TEST_F (EditorWindowTest, TimerTakesThePadHits)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
    bk::test::internals (proc).padHitMask = 0x0105u;
    EXPECT_TRUE (pumpUntil ([this] { return bk::test::internals (proc).padHitMask.load() == 0u; }));
}

TEST_F (EditorWindowTest, LoadsEveryPadWithSoundWhenItOpens)
{
    const bk::test::TempFolder folder ("bk-editor");
    const auto& dir = folder.dir;
    const auto file = dir.getChildFile ("click.wav");
    {
        juce::AudioBuffer<float> audio (2, 1000);
        audio.clear();
        audio.setSample (0, 0, 0.9f);
        audio.setSample (1, 0, 0.9f);
        ASSERT_TRUE (bk::test::writeWav (file, audio, 44100.0, 16));
    }

    // Paths only: nothing is loaded until the editor opens.
    live (proc).idea.crate.banks[0].pads[0].layers[0].path = file.getFullPathName();
    live (proc).idea.crate.banks[9].pads[15].layers[3].path = file.getFullPathName();
    ASSERT_EQ (live (proc).engine.padSamples[0][0][0], nullptr);

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
        EXPECT_TRUE (pumpUntil ([this] {
            const juce::SpinLock::ScopedLockType lock (live (proc).engine.padLock);
            return live (proc).engine.padSamples[0][0][0] != nullptr && live (proc).engine.padSamples[9][15][3] != nullptr;
        }));
    }
}

TEST_F (EditorWindowTest, ClosingWhileLoadingStopsTheLoader)
{
    // Many pads pointing at a missing file: the loader is still busy or done
    // when the window closes; either way closing must not hang or crash.
    for (int b = 0; b < 16; ++b)
        for (int p = 0; p < 16; ++p)
            live (proc).idea.crate.banks[(size_t) b].pads[(size_t) p].layers[0].path = "/nonexistent/bk/" + juce::String (b * 16 + p) + ".wav";

    const juce::String loaderName ("BRAKKON pad load");
    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
        editor.reset();
        EXPECT_EQ (threadsNamed (loaderName), 0) << "round " << round << ": the loader outlived its window";
    }
}

// A window that goes away above the editor (a chooser, a menu, a drag
// image) exposes the editor's pixels. JUCE reads that exposure from the
// server while it waits for the window's destruction, so the connection has
// nothing left to read and its event loop does not look at it: the editor,
// which draws nothing while nothing changes, would keep the gone window's
// picture until the next event (the pointer moving). Its timer hands the
// exposure over at once.
class EditorOnScreenTest : public ::testing::Test
{
protected:
    // Before JUCE opens its own display connection: the editor is put on a
    // window of a bare X server.
    const bool windowAtoms = (bk::test::provideWindowManagerAtoms(), true);
    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
};

TEST_F (EditorOnScreenTest, AWindowThatGoesAwayAboveTheEditorIsPaintedOverAtOnce)
{
    struct Probe : juce::Component
    {
        int paints = 0;
        juce::Rectangle<int> lastClip;
        void paint (juce::Graphics& g) override
        {
            ++paints;
            lastClip = g.getClipBounds();
            g.fillAll (juce::Colours::red);
        }
    };

    // The editor in an opaque window, as a host or the Standalone shows it
    // (a window that is not opaque is kept whole by the server itself, and
    // exposed parts never reach it).
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditorIfNeeded());
    struct Holder : juce::Component
    {
        Holder() { setOpaque (true); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    } window;
    window.setBounds (editor->getLocalBounds());
    window.addAndMakeVisible (*editor);
    Probe under;
    under.setBounds (200, 200, 300, 200);
    editor->addAndMakeVisible (under);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return under.paints > 0; }));

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        auto above = std::make_unique<Probe>();
        above->setBounds (150, 150, 400, 300);
        above->setOpaque (true);
        above->addToDesktop (0);
        above->setVisible (true);
        ASSERT_TRUE (pumpUntil ([&] { return above->paints > 0; }));
        bk::test::drainMessages();

        const int before = under.paints;
        above.reset(); // its window is destroyed
        EXPECT_TRUE (pumpUntil ([&] { return under.paints > before && under.lastClip == under.getLocalBounds(); }))
            << "the part the window covered is drawn again";
    }

    window.removeFromDesktop();
    window.removeChildComponent (editor.get());
    proc.editorBeingDeleted (editor.get());
}
// JUCE's X11 peer lets the image it paints into go after 3 s without a
// repaint, and the next repaint (a page switch after a pause) makes and
// clears a new one of the window's size, which costs more than the page's
// paint. A window on the screen that rests asks for one pixel again before
// then, once per rest, and only while it is on the screen.
TEST_F (EditorOnScreenTest, AWindowAtRestKeepsTheImageItsPeerPaintsInto)
{
    constexpr juce::uint32 peerLetsGoAfterMs = 3000;
    constexpr auto keepMs = bk::test::EditorInternals::keepScreenImageMs;
    // Asked in time even when the timer's tick comes late by a few ticks.
    static_assert (keepMs + 8 * BrakkonAudioProcessorEditor::timerIntervalMs < peerLetsGoAfterMs);

    std::unique_ptr<juce::AudioProcessorEditor> host (proc.createEditorIfNeeded());
    auto& e = dynamic_cast<BrakkonAudioProcessorEditor&> (*host);
    auto in = bk::test::internals (e);
    const auto now = juce::Time::getMillisecondCounter();
    // Not on the screen: nothing to keep.
    EXPECT_FALSE (in.keepScreenImage (now + 10 * keepMs));

    struct Holder : juce::Component
    {
        Holder() { setOpaque (true); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    } window;
    window.setBounds (e.getLocalBounds());
    window.addAndMakeVisible (e);
    window.addToDesktop (0);
    window.setVisible (true);
    // The first paint on the screen counts as the peer's last use.
    ASSERT_TRUE (pumpUntil ([&] { return in.lastScreenUseMs() != 0 && in.paintAheadDone(); }));
    bk::test::drainMessages();
    const auto painted = in.lastScreenUseMs();

    // The timer's ticks through a rest: one ask once the window has been
    // still for keepMs, then the count starts again from the ask.
    struct Tick
    {
        juce::uint32 afterMs;
        bool asks;
    };
    const Tick ticks[] = { { 0, false },          { keepMs / 2, false },     { keepMs - 1, false }, { keepMs, true },
                           { keepMs + 33, false }, { 2 * keepMs - 1, false }, { 2 * keepMs, true } };
    for (const auto& t : ticks)
        EXPECT_EQ (in.keepScreenImage (painted + t.afterMs), t.asks) << t.afterMs << " ms after the last paint";

    // The ask is a repaint through the peer: the window paints, which
    // counts as a use at the time it paints (before the ticks' made-up
    // times above).
    const auto asked = in.lastScreenUseMs();
    ASSERT_EQ (asked, painted + 2 * keepMs);
    EXPECT_TRUE (pumpUntil ([&] { return in.lastScreenUseMs() != asked; })) << "the pixel asked for is painted";
    const auto repainted = in.lastScreenUseMs();
    EXPECT_FALSE (in.keepScreenImage (repainted + keepMs - 1)) << "a paint restarts the count";
    EXPECT_TRUE (in.keepScreenImage (repainted + keepMs));

    // Taken off the screen: nothing more is asked.
    window.setVisible (false);
    EXPECT_FALSE (in.keepScreenImage (repainted + 10 * keepMs));

    window.removeFromDesktop();
    window.removeChildComponent (&e);
    proc.editorBeingDeleted (&e);
}
} // namespace
