/*
 * Tests the browser panel's MAKE IT flow against a loopback proxy that answers every request with
 * one fixed JSON answer: refusals made before any request, the overlay of candidates, USE copying
 * a render into Customs and assigning it, crate candidates assigned as they are, and cancelling.
 * Candidates are either renders in the Temp folder (fromCrate false) or library files (fromCrate
 * true); across the tests, renders are deleted whenever their card goes, while library files stay.
 * Answers carry a request number, and the newest request's answer wins whatever order they arrive
 * in. Each test builds a fresh processor and panel after CleanStart has cleared the library,
 * Customs, Temp and the address variables. The window tests repeat the card's layout checks inside
 * the full editor at two sizes.
 */
#include "EditorTestSupport.h"

#include "editor/browser/BrowserPanel.h"
#include "look/BKLookAndFeel.h"
#include "look/Colours.h"
#include "library/LibraryTestSupport.h"
#include "library/VexaLoopbackProxy.h"
#include "library/VexaSettings.h"
#include "base/Paths.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/LockHolder.h"
#include "support/MessageLoop.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

using bk::test::live;

namespace
{
using bk::test::LoopbackProxy;

// Each test starts from an empty library, no proxy and no kept sounds.
struct CleanStart
{
    // Customs and Temp are removed so that the tests' counts of files there start from zero.
    CleanStart()
    {
        bk::test::clearLibraryDocuments();
        bk::appDataDir().getChildFile ("Customs").deleteRecursively();
        bk::appDataDir().getChildFile ("Temp").deleteRecursively();
        // Unsetting both variables keeps an address or timeout set by an earlier test from
        // reaching this one.
        unsetenv ("BRAKKON_VEXA_URL");
        unsetenv ("BRAKKON_VEXA_TIMEOUT_MS");
    }
    // serve sets the address to a proxy that is destroyed with the test, so it is unset again
    // here.
    ~CleanStart() { unsetenv ("BRAKKON_VEXA_URL"); }
};

// The answer every served proxy returns: a Kick category, a one-layer synth description and a
// sound profile.
const char* const makeAnswer = R"({"categories":["Kick"],
    "synth":{"durationMs":300,"layers":[{"wave":"sine","freqStartHz":200,"freqEndHz":60,"decayMs":200}]},
    "profile":{"brightness":0.1,"sub":0.8,"short":1.0}})";

class MakeItTest : public ::testing::Test
{
protected:
    // Members are built in declaration order: clean first, then the GUI initialiser, then the
    // processor that loads the library, then the panel, which needs proc.
    CleanStart clean;
    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
    std::unique_ptr<BrowserPanel> panel = makePanel();
    std::unique_ptr<LoopbackProxy> proxy;
    // Appended to by the panel's onAssign; each entry is "path|name".
    juce::StringArray assigned; // "path|name" per onAssign call

    std::unique_ptr<BrowserPanel> makePanel()
    {
        auto p = std::make_unique<BrowserPanel> (proc);
        p->setSize (300, 700);
        p->onAssign = [this] (juce::String path, juce::String name) { assigned.add (path + "|" + name); };
        return p;
    }

    bk::Library& library() { return proc.sampleLibrary(); }
    juce::String status() const { return panel->statusLabel.getText(); }
    static juce::File customs() { return bk::appDataDir().getChildFile ("Customs"); }

    int soundCount()
    {
        // Read under the library's lock, since background jobs may add sounds at the same time.
        const juce::ScopedLock sl (library().lock);
        return (int) library().samples.size();
    }

    void settle()
    {
        // panel may have been reset by the test, so only a live panel is asked whether it is busy.
        ASSERT_TRUE (bk::test::pumpUntil ([this] { return (panel == nullptr || ! panel->isBusy()) && proc.backgroundJobs().running() == 0; },
                                          20000));
        bk::test::drainMessages();
    }

    // Two decaying kicks on disk, listed in the library as the scan would.
    void addKicks()
    {
        // The two records are appended only once the library has finished loading.
        ASSERT_TRUE (library().waitUntilLoaded());
        const auto dir = bk::test::scratchFolder ("make-kicks");
        for (int k = 0; k < 2; ++k)
        {
            // 17640 samples at 44100 Hz make 0.4 s, matching dur = 400 below; each decays with a
            // 3000-sample time constant at 55 Hz, then 65 Hz.
            juce::AudioBuffer<float> audio (1, 17640);
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (0, i, 0.8f * std::exp (-i / 3000.0f) * (float) std::sin (6.283185307 * (55.0 + 10 * k) * i / 44100.0));
            const auto file = bk::test::writeSound (dir, "Kick " + juce::String (k + 1), bk::test::SoundFormat::wav, audio);
            auto info = bk::test::record (file.getFullPathName(), "Kick");
            // The analysis fields are set by hand, as appended records carry no scan results.
            info.dur = 400.0;
            info.sub = 0.8f;
            info.centroid = 300.0f;
            bk::test::append (library(), info);
        }
        // As after a scan, the panel lists them (and counts them).
        panel->refreshResults();
        settle();
    }

    void serve (const juce::String& answer)
    {
        // Every request gets the same JSON reply; setting the variable sends the panel's requests
        // to this proxy.
        proxy = std::make_unique<LoopbackProxy> ([answer] (const LoopbackProxy::Received&) { return LoopbackProxy::Reply::json (answer); });
        ASSERT_TRUE (proxy->isListening());
        setenv ("BRAKKON_VEXA_URL", proxy->baseUrl().toRawUTF8(), 1);
    }

    // Asks for `query` and waits for the overlay.
    void make (const juce::String& query)
    {
        panel->queryBox.setText (query);
        panel->runMake();
        ASSERT_TRUE (bk::test::pumpUntil ([this] { return panel->overlay != nullptr; }, 20000)) << status();
    }

    // Index of the first candidate of the given kind, or -1 if there is none.
    int firstIndex (bool fromCrate) const
    {
        const auto& list = panel->overlay->candidates;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].fromCrate == fromCrate)
                return (int) i;
        return -1;
    }

    // Only renders, the files that must disappear once their card goes.
    juce::Array<juce::File> renderedFiles() const
    {
        juce::Array<juce::File> files;
        for (const auto& c : panel->overlay->candidates)
            if (! c.fromCrate)
                files.add (c.file);
        return files;
    }
};

TEST_F (MakeItTest, RefusalsSayWhyAndRenderNothing)
{
    struct Case
    {
        const char* query;
        bool withSounds;
        const char* proxyAnswer; // nullptr: no proxy address set; "": one set where nothing answers
        const char* status;
    };
    // The first case runs before any kicks are added; blank or whitespace-only queries are refused
    // before any request; an error body counts as no connection.
    const Case cases[] = {
        { "deep kick", false, makeAnswer, "Scan your sounds first (gear menu)" },
        { "", true, makeAnswer, "Type what you want made first" },
        { "   ", true, makeAnswer, "Type what you want made first" },
        { "deep kick", true, nullptr, "MAKE IT: no \"vexaUrl\" in config.json" },
        { "deep kick", true, "", "MAKE IT needs the connection - try again online" },
        { "deep kick", true, R"({"error":"quota"})", "MAKE IT needs the connection - try again online" },
    };
    for (const auto& c : cases)
    {
        // The kicks are added once, the first time a case needs them.
        if (c.withSounds && soundCount() == 0)
            addKicks();
        // Each case drops the previous address and proxy before setting up its own.
        unsetenv ("BRAKKON_VEXA_URL");
        proxy.reset();
        if (c.proxyAnswer != nullptr && *c.proxyAnswer == 0)
            setenv ("BRAKKON_VEXA_URL", "http://127.0.0.1:9", 1); // a port nobody listens on
        else if (c.proxyAnswer != nullptr)
            serve (c.proxyAnswer);
        // The count before the request lets a refused query be shown to have sent nothing.
        const int requestsBefore = proxy != nullptr ? proxy->count() : 0;

        panel->queryBox.setText (c.query);
        panel->runMake();
        // The button is enabled again once the request has ended.
        ASSERT_TRUE (bk::test::pumpUntil ([this] { return panel->makeButton.isEnabled(); }, 20000));
        settle();
        EXPECT_EQ (status(), c.status) << c.query;
        EXPECT_EQ (panel->overlay, nullptr);
        // No Temp folder means nothing was rendered.
        EXPECT_FALSE (bk::appDataDir().getChildFile ("Temp").exists()) << c.query;
        // Only the "Type..." refusals are checked for sending no request.
        if (proxy != nullptr && juce::String (c.status).startsWith ("Type"))
        {
            EXPECT_EQ (proxy->count(), requestsBefore);
        }
    }
}

TEST_F (MakeItTest, AnAnswerGivesTheOverlayWhosePlayAuditions)
{
    addKicks();
    serve (makeAnswer);
    panel->queryBox.setText ("  deep kick ");
    panel->runMake();
    // runMake sets the cooking status and disables the button before returning, while the answer
    // is still pending.
    EXPECT_EQ (status(), "The Vexa is cooking...");
    EXPECT_FALSE (panel->makeButton.isEnabled());
    ASSERT_TRUE (bk::test::pumpUntil ([this] { return panel->overlay != nullptr; }, 20000)) << status();

    auto& overlay = *panel->overlay;
    EXPECT_TRUE (panel->makeButton.isEnabled());
    ASSERT_EQ (proxy->count(), 1);
    EXPECT_TRUE (proxy->received()[0].bodyText().contains ("\"make\""));
    // The overlay keeps the query trimmed of its blanks.
    EXPECT_EQ (overlay.query, "deep kick");
    EXPECT_EQ (overlay.title.getText(), "MAKE IT - \"deep kick\"");
    const auto n = (int) overlay.candidates.size();
    ASSERT_GE (n, 2);
    EXPECT_EQ (overlay.rows.size(), n);
    EXPECT_EQ (overlay.rows[0]->label.getText(), overlay.candidates[0].label);
    EXPECT_EQ (status(), juce::String (n) + " candidates on the table");
    EXPECT_EQ (overlay.getBounds(), panel->getLocalBounds());
    // The status line that counts the candidates lies over the dimming.
    EXPECT_GT (panel->getIndexOfChildComponent (&panel->statusLabel), panel->getIndexOfChildComponent (&overlay));
    {
        // The snapshot is taken with the real look; any pixel brighter than 0.8 in the first 60
        // pixels of the status label shows the text is not behind the dimming.
        bk::BKLookAndFeel look;
        panel->setLookAndFeel (&look);
        const auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
        const auto line = panel->statusLabel.getBounds();
        float brightest = 0.0f;
        for (int x = line.getX(); x < line.getX() + 60; ++x)
            for (int y = line.getY(); y < line.getBottom(); ++y)
                brightest = juce::jmax (brightest, image.getPixelAt (x, y).getPerceivedBrightness());
        EXPECT_GT (brightest, 0.8f) << "the status text is drawn undimmed";
        // The look is detached before `look` is destroyed at the end of the block.
        panel->setLookAndFeel (nullptr);
    }
    EXPECT_GE (firstIndex (true), 0);
    for (const auto& f : renderedFiles())
        EXPECT_TRUE (f.existsAsFile()) << f.getFullPathName();

    // The overlay keeps covering the panel.
    panel->setSize (320, 640);
    EXPECT_EQ (overlay.getBounds(), juce::Rectangle<int> (0, 0, 320, 640));

    // PLAY auditions the candidate and leaves the card open.
    // The audition decodes on a worker: wait for its preview to be handed over.
    overlay.rows[0]->playButton.triggerClick();
    // The preview reaches the engine under previewLock, so it is read under the same lock.
    EXPECT_TRUE (bk::test::pumpUntil ([this]
    {
        const juce::SpinLock::ScopedLockType sl (live (proc).engine.previewLock);
        return live (proc).engine.previewPending != nullptr;
    }, 20000));
    settle();
    // Playing leaves the overlay open.
    ASSERT_NE (panel->overlay, nullptr);
}

TEST_F (MakeItTest, UseKeepsTheRenderOnADiskLibraryAndPad)
{
    addKicks();
    serve (makeAnswer);
    const int before = soundCount();

    const juce::String query = "  Deep Kick!!  ";
    // The expected names show the query's outer blanks and "!!" dropped, the inner blank turned
    // into an underscore, and the second save of the same name given "(2)" instead of replacing
    // the first.
    const char* const expected[] = { "BK_Deep_Kick.wav", "BK_Deep_Kick(2).wav" };
    for (int round = 0; round < 2; ++round)
    {
        make (query);
        const auto rendered = renderedFiles();
        const int index = firstIndex (false);
        ASSERT_GE (index, 0);
        // useCandidate closes the overlay at once; the save reports later through the status line.
        panel->overlay->useCandidate (index);
        EXPECT_EQ (panel->overlay, nullptr);
        ASSERT_TRUE (bk::test::pumpUntil ([this] { return status().startsWith ("Saved"); }, 20000)) << status();
        settle();

        const auto kept = customs().getChildFile (expected[round]);
        EXPECT_EQ (status(), juce::String ("Saved to Customs: ") + expected[round]);
        ASSERT_TRUE (kept.existsAsFile());
        ASSERT_EQ (assigned.size(), round + 1);
        EXPECT_EQ (assigned[round], kept.getFullPathName() + "|" + kept.getFileNameWithoutExtension());
        EXPECT_EQ (soundCount(), before + round + 1);
        {
            const juce::ScopedLock sl (library().lock);
            // byPath maps a path to its index in samples.
            const auto& info = library().samples[library().byPath.at (kept.getFullPathName())];
            EXPECT_TRUE (info.custom);
            EXPECT_EQ (info.cat, "Customs");
            // The stored request keeps the punctuation and drops only the outer blanks.
            EXPECT_EQ (info.request, "Deep Kick!!");
            EXPECT_TRUE (info.tags.contains ("made"));
            EXPECT_GT (info.dur, 0.0);
        }
        // The candidates not kept are gone; nothing half-written is left.
        for (const auto& f : rendered)
            EXPECT_FALSE (f.exists()) << f.getFullPathName();
        // Exactly round + 1 files: no partial copy or stray file is left in Customs.
        EXPECT_EQ (customs().getNumberOfChildFiles (juce::File::findFiles), round + 1);
    }
    // The first kept sound was not replaced by the second.
    EXPECT_TRUE (customs().getChildFile (expected[0]).existsAsFile());
}

TEST_F (MakeItTest, UseFromTheCrateAssignsTheLibraryFileAsItIs)
{
    addKicks();
    serve (makeAnswer);
    const int before = soundCount();
    make ("kick");
    const auto rendered = renderedFiles();
    const int index = firstIndex (true);
    ASSERT_GE (index, 0);
    // The file is read before useCandidate, which destroys the overlay and its candidates.
    const auto file = panel->overlay->candidates[(size_t) index].file;

    panel->overlay->useCandidate (index);
    EXPECT_EQ (panel->overlay, nullptr);
    settle();
    EXPECT_EQ (status(), "From the crate -> pad");
    ASSERT_EQ (assigned.size(), 1);
    EXPECT_EQ (assigned[0], file.getFullPathName() + "|" + file.getFileNameWithoutExtension());
    // A crate candidate adds no sound, creates no Customs folder and leaves its library file in
    // place.
    EXPECT_EQ (soundCount(), before);
    EXPECT_FALSE (customs().exists());
    EXPECT_TRUE (file.existsAsFile());
    for (const auto& f : rendered)
        EXPECT_FALSE (f.exists());
}

TEST_F (MakeItTest, CancelClosesAndDeletesTheRenders)
{
    addKicks();
    serve (makeAnswer);
    make ("kick");
    const auto rendered = renderedFiles();
    ASSERT_FALSE (rendered.isEmpty());
    const auto crate = panel->overlay->candidates[(size_t) firstIndex (true)].file;
    // Written after the card came, so cancel must leave it.
    panel->setStatus ("kept");

    panel->overlay->cancel();
    EXPECT_EQ (panel->overlay, nullptr);
    settle();
    EXPECT_EQ (status(), "kept") << "a message written since the card came stays";
    EXPECT_TRUE (assigned.isEmpty());
    for (const auto& f : rendered)
        EXPECT_FALSE (f.exists());
    EXPECT_TRUE (crate.existsAsFile());
}

TEST_F (MakeItTest, CancelTakesTheCandidatesMessageAway)
{
    addKicks();
    serve (makeAnswer);
    make ("kick");
    const int n = (int) panel->overlay->candidates.size();
    EXPECT_EQ (status(), BrowserPanel::MakeOverlay::onTableText (n));

    panel->overlay->cancel();
    EXPECT_EQ (panel->overlay, nullptr);
    // After cancel, the status goes back to the count of the last listing: the two kicks from
    // addKicks.
    EXPECT_EQ (status(), "2 sounds in the crate");
}

TEST_F (MakeItTest, AFailedCopyIsReportedAndLeavesNothing)
{
    addKicks();
    serve (makeAnswer);
    const int before = soundCount();

    struct Case
    {
        const char* what;
        bool removeRender;  // the Temp file went away
        bool customsIsFile; // the folder cannot be made
    };
    // Two ways the copy fails: the render was deleted first, or a plain file stands where the
    // Customs folder must be created.
    const Case cases[] = { { "render gone", true, false }, { "no folder", false, true } };
    for (const auto& c : cases)
    {
        customs().deleteRecursively();
        if (c.customsIsFile)
        {
            // A file at the Customs path, so the folder cannot be created.
            ASSERT_TRUE (customs().replaceWithText ("in the way"));
        }
        make ("kick");
        const int index = firstIndex (false);
        ASSERT_GE (index, 0);
        if (c.removeRender)
        {
            ASSERT_TRUE (panel->overlay->candidates[(size_t) index].file.deleteFile());
        }

        panel->overlay->useCandidate (index);
        ASSERT_TRUE (bk::test::pumpUntil ([this] { return status().startsWith ("Save failed"); }, 20000)) << c.what << ": " << status();
        settle();
        EXPECT_EQ (panel->overlay, nullptr);
        EXPECT_TRUE (assigned.isEmpty()) << c.what;
        EXPECT_EQ (soundCount(), before) << c.what;
        // In the "no folder" case the path is a file, so only a real folder is checked for files.
        if (customs().isDirectory())
        {
            EXPECT_EQ (customs().getNumberOfChildFiles (juce::File::findFiles), 0) << c.what;
        }
    }
}

TEST_F (MakeItTest, UseNeverWaitsForTheLibraryOnTheMessageThread)
{
    addKicks();
    panel->refreshResults();
    settle();
    serve (makeAnswer);
    make ("kick");
    const int index = firstIndex (false);
    ASSERT_GE (index, 0);

    // Another thread holds the library until told to let go, or 20 s at
    // most: had USE analysed or indexed here, it would have waited for it.
    bk::test::LockHolder holder (library().lock);

    // With the lock held, USE returns without assigning; the assignment follows once the lock is
    // released.
    panel->overlay->useCandidate (index);
    EXPECT_TRUE (assigned.isEmpty());
    // A new request counts the sounds of the last listing meanwhile.
    panel->queryBox.setText ("kick again");
    panel->runMake();
    EXPECT_EQ (status(), "The Vexa is cooking...");
    // gaveUp being false shows the holder kept the lock the whole time, so neither call above
    // waited for it.
    EXPECT_FALSE (holder.gaveUp());
    holder.letGo();
    // After release, the pending USE assigns and the new request's overlay arrives.
    ASSERT_TRUE (bk::test::pumpUntil ([this] { return assigned.size() == 1 && panel->overlay != nullptr; }, 20000)) << status();
    EXPECT_EQ (panel->overlay->query, "kick again");
}

TEST_F (MakeItTest, TheNewestRequestWinsWhicheverArrivesLast)
{
    const auto temp = bk::appDataDir().getChildFile ("Temp");
    ASSERT_TRUE (temp.createDirectory());
    // A placeholder render in Temp; fromCrate false makes the panel treat it as a file to delete.
    const auto candidate = [&temp] (const juce::String& name) {
        const auto f = temp.getChildFile (name + ".wav");
        EXPECT_TRUE (f.replaceWithText ("x"));
        return bk::MakeCandidate { name, "The Vexa", f, false };
    };

    // Newer first, older last: the older is dropped and its render deleted.
    auto newer = candidate ("newer");
    auto older = candidate ("older");
    panel->candidatesArrived (2, { newer }, "two");
    // Request 1 is older than the card from request 2 already shown, so it is dropped and its file
    // deleted.
    panel->candidatesArrived (1, { older }, "one");
    ASSERT_NE (panel->overlay, nullptr);
    EXPECT_EQ (panel->overlay->query, "two");
    EXPECT_EQ (status(), "1 candidate on the table");
    EXPECT_FALSE (older.file.exists());
    EXPECT_TRUE (newer.file.existsAsFile());

    // In order: the newer replaces the older, whose render goes with it.
    auto third = candidate ("third");
    // A higher number replaces the card, and the replaced card's render is deleted.
    panel->candidatesArrived (3, { third }, "three");
    EXPECT_EQ (panel->overlay->query, "three");
    EXPECT_FALSE (newer.file.exists());
    EXPECT_TRUE (third.file.existsAsFile());

    // Nothing made: the card on the table stays.
    panel->candidatesArrived (4, {}, "four");
    EXPECT_EQ (status(), "Couldn't cook that one - scan more sounds?");
    ASSERT_NE (panel->overlay, nullptr);
    EXPECT_EQ (panel->overlay->query, "three");

    // The panel's end takes the card and its renders with it.
    panel.reset();
    EXPECT_FALSE (third.file.exists());
}

TEST_F (MakeItTest, ClosingThePanelOrTheProcessorWhileRenderingIsSafe)
{
    addKicks();
    serve (makeAnswer);

    // The panel goes while the render runs: the result is dropped with its files.
    panel->queryBox.setText ("kick");
    panel->runMake();
    ASSERT_TRUE (bk::test::pumpUntil ([this] { return panel->makeButton.isEnabled(); }, 20000));
    // The panel is destroyed once its button is enabled again; Temp must still end up with no
    // files.
    panel.reset();
    settle();
    const auto temp = bk::appDataDir().getChildFile ("Temp");
    EXPECT_EQ (temp.getNumberOfChildFiles (juce::File::findFiles), 0);

    // A second instrument goes while its render runs: its jobs end first.
    {
        auto other = std::make_unique<BrakkonAudioProcessor>();
        auto otherPanel = std::make_unique<BrowserPanel> (*other);
        otherPanel->queryBox.setText ("kick");
        otherPanel->runMake();
        ASSERT_TRUE (bk::test::pumpUntil ([&] { return otherPanel->makeButton.isEnabled(); }, 20000));
        otherPanel.reset();
        other.reset();
    }
    // Queued messages from the destroyed processor's jobs are handled before Temp is checked.
    bk::test::drainMessages();
    EXPECT_EQ (temp.getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (MakeItTest, SafeNamesKeepLettersDigitsBlanksAndDashes)
{
    struct Case
    {
        juce::String query, name;
    };
    // Blanks, letters, digits, underscore and dash are kept; other characters such as "!", "é",
    // "." and "/" are dropped; the result is cut to 40 characters; and a query with nothing left
    // becomes "made".
    const Case cases[] = {
        { "  Deep Kick!!  ", "  Deep Kick" },
        { "!!!", "made" },
        { "! kick", " kick" },
        { juce::String::fromUTF8 ("Caf\xc3\xa9 kick"), "Caf kick" },
        { juce::String::repeatedString ("a", 50), juce::String::repeatedString ("a", 40) },
        { "../../etc/x_y-z", "etcx_y-z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BrowserPanel::MakeOverlay::safeName (c.query), c.name) << c.query;
}

TEST_F (MakeItTest, OverlayLayoutAndPicture)
{
    const auto temp = bk::appDataDir().getChildFile ("Temp");
    ASSERT_TRUE (temp.createDirectory());
    const char* labels[] = { "GENERATED - synthesized from your words", "LIBRARY FLIP - Kick 1", "BLEND - Kick 1 + Snare 2",
                             "FROM THE CRATE - Kick 1", "FROM THE CRATE - Kick 2", "FROM THE CRATE - Kick 3" };
    std::vector<bk::MakeCandidate> list;
    for (int i = 0; i < 6; ++i)
        list.push_back ({ labels[i], "x", temp.getChildFile ("c" + juce::String (i) + ".wav"), i >= 3 });

    bk::BKLookAndFeel look;
    panel->setLookAndFeel (&look);
    // Six rows, CANCEL and the card's margins, above the status line: 68 +
    // 26 + 6 + 6 x 58 + 26, and 14 for the status line kept clear.
    panel->setSize (300, 488);
    panel->candidatesArrived (1, list, "deep kick");
    ASSERT_NE (panel->overlay, nullptr);
    auto& o = *panel->overlay;
    EXPECT_EQ (status(), "6 candidates on the table");
    // Worked layout: title at y 34; first row label at y 66 with its buttons at y 96; rows 58
    // apart, so row 5 is at 66 + 290 = 356; CANCEL at y 414.
    EXPECT_EQ (o.title.getBounds(), juce::Rectangle<int> (18, 34, 264, 26));
    EXPECT_EQ (o.rows[0]->label.getBounds(), juce::Rectangle<int> (18, 66, 264, 30));
    EXPECT_EQ (o.rows[0]->playButton.getBounds(), juce::Rectangle<int> (18, 96, 70, 24));
    EXPECT_EQ (o.rows[0]->useButton.getBounds(), juce::Rectangle<int> (94, 96, 70, 24));
    EXPECT_EQ (o.rows[5]->label.getBounds().getY(), 66 + 5 * 58);
    EXPECT_EQ (o.cancelButton.getBounds(), juce::Rectangle<int> (18, 414, 90, 26));
    // The card, its gold edge and everything in it end above the status
    // line, which stays in front and readable.
    const auto statusBox = panel->statusLabel.getBounds();
    EXPECT_LE (o.cardArea().getBottom() + 0.6f, (float) statusBox.getY());
    EXPECT_LE (o.cancelButton.getBottom(), (int) o.cardArea().getBottom());
    EXPECT_GT (panel->getIndexOfChildComponent (&panel->statusLabel), panel->getIndexOfChildComponent (&o));

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
    // The picture is written to the build folder for inspection, replacing any earlier one.
    const auto png = juce::File (BK_BINARY_DIR).getChildFile ("make-overlay.png");
    png.deleteFile();
    {
        juce::FileOutputStream out (png);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    // The card's fill, its gold edge and the dimmed margin above it.
    EXPECT_EQ (image.getPixelAt (150, 27 + 2 * 58 + 60), bk::colours::panel);
    // Gold is taken as red above 120 and green above 90; the pixel at y 10, above the card, must
    // be dark from the dimming.
    const auto edge = image.getPixelAt (10, 200);
    EXPECT_GT (edge.getRed(), 120);
    EXPECT_GT (edge.getGreen(), 90);
    EXPECT_LT (image.getPixelAt (150, 10).getBrightness(), 0.25f);
    // No gold crosses the status line's text band.
    for (int y = statusBox.getY(); y < statusBox.getBottom(); ++y)
    {
        // Checks the column 4 pixels inside the label's right edge, row by row.
        const auto c = image.getPixelAt (statusBox.getX() + statusBox.getWidth() - 4, y);
        EXPECT_FALSE (c.getRed() > 120 && c.getGreen() > 90 && c.getBlue() < 90) << "gold at y " << y;
    }
    // Nothing of the panel is drawn over the card (the query box's magnifier).
    const auto q = panel->queryBox.getBounds();
    bool lit = false;
    // Any pixel brighter than 0.5 where the query box's magnifier sits would mean the panel drew
    // over the card.
    for (int x = q.getX() + 7; x < q.getX() + 19; ++x)
        for (int y = q.getCentreY() - 5; y < q.getCentreY() + 5; ++y)
            lit = lit || image.getPixelAt (x, y).getBrightness() > 0.5f;
    EXPECT_FALSE (lit);

    // Too small: rows and CANCEL shrink to nothing, never below zero.
    panel->setSize (60, 120);
    EXPECT_EQ (o.cancelButton.getHeight(), 0);
    EXPECT_GE (o.rows[5]->useButton.getWidth(), 0);
    EXPECT_EQ (o.rows[5]->label.getHeight(), 0);
    // The overlay goes before the look is detached.
    panel->overlay.reset();
    panel->setLookAndFeel (nullptr);
}

// In the window, at the smallest and the largest size: the card ends above
// the status line, which tells what the card holds.
class MakeItWindowTest : private CleanStart, public bk::test::EditorFixture
{
};

TEST_F (MakeItWindowTest, TheCardEndsAboveTheStatusLineAtBothSizes)
{
    const auto temp = bk::appDataDir().getChildFile ("Temp");
    ASSERT_TRUE (temp.createDirectory());
    std::vector<bk::MakeCandidate> list;
    // Five crate candidates whose files are never created.
    for (int i = 0; i < 5; ++i)
        list.push_back ({ "FROM THE CRATE - Kick " + juce::String (i + 1), "x", temp.getChildFile ("w" + juce::String (i) + ".wav"), true });

    for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        SCOPED_TRACE (size.toString());
        openEditor();
        editor->setSize (size.x, size.y);
        auto& browser = ui().browser;
        browser.candidatesArrived (1, list, "deep kick");
        ASSERT_NE (browser.overlay, nullptr);
        auto& o = *browser.overlay;
        EXPECT_EQ (ui().getStatus(), "5 candidates on the table");
        const auto statusBox = browser.statusLabel.getBounds();
        // The card, with the same 0.6 pixel allowance as the panel test, ends above the status
        // label.
        EXPECT_LE (o.cardArea().getBottom() + 0.6f, (float) statusBox.getY());
        EXPECT_LE (o.cancelButton.getBottom(), (int) o.cardArea().getBottom());
        // At both window sizes there is room for every row and for CANCEL.
        EXPECT_GT (o.cancelButton.getHeight(), 0) << "every row and CANCEL fit";
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "make-overlay-" + juce::String (size.x) + ".png"));

        o.cancel();
        // Cancel replaces the candidate count on the status line.
        EXPECT_NE (ui().getStatus(), "5 candidates on the table");
    }
}

// Without a Vexa address, what MAKE IT and AI PATCH say is one line of the
// status line at the smallest and the largest window size.
TEST_F (MakeItWindowTest, TheMissingAddressIsOneStatusLineAtBothSizes)
{
    for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        SCOPED_TRACE (size.toString());
        openEditor();
        editor->setSize (size.x, size.y);
        auto& browser = ui().browser;
        for (const char* feature : { "MAKE IT", "AI PATCH" })
        {
            const auto line = bk::noVexaAddressMessage (feature);
            browser.setStatus (line);
            const int width = browser.statusLabel.getWidth() - browser.statusLabel.getBorderSize().getLeftAndRight();
            // statusLinesAt counts the lines the message wraps to at the label's inner width; it
            // must be exactly one.
            EXPECT_EQ (BrowserPanel::statusLinesAt (line, BrowserPanel::statusFontHeight, width), 1) << line;
            // The label's font is statusFontHeight scaled by bkFontHeightScale.
            EXPECT_FLOAT_EQ (browser.statusLabel.getFont().getHeight(), BrowserPanel::statusFontHeight * bk::bkFontHeightScale()) << line;
        }
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "no-vexa-address-" + juce::String (size.x) + ".png"));
    }
}
} // namespace
