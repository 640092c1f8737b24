#include "EditorTestSupport.h"

#include "editor/EditorStartup.h"
#include "editor/look/Colours.h"
#include "pages/PageInternals.h"
#include "support/MessageLoop.h"

#include <cerrno>

using bk::test::live;

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;
using Rect = juce::Rectangle<int>;

class EditorShellTest : public EditorFixture
{
};

void expectHeaderFits (BrakkonAudioProcessorEditor& e, int right)
{
    // Left to right, with the widths the header gives each control.
    const std::pair<juce::Component*, int> order[] {
        { &e.saveLoadButton, 74 }, { &e.crateButton, 74 }, { &e.bankButton, 74 }, { &e.syncButton, 72 },
        { &e.melButton, 62 },      { &e.lightButton, 34 }, { &e.smpButton, 58 },  { &e.synButton, 58 },
        { &e.subButton, 58 },      { &e.mixButton, 58 },   { &e.rollButton, 62 }, { &e.rateBox, 68 },
        { &e.gearButton, 34 },
    };
    int x = -1;
    for (const auto& [c, width] : order)
    {
        EXPECT_EQ (c->getWidth(), width);
        EXPECT_GT (c->getX(), x);
        x = c->getRight();
        EXPECT_TRUE (c->isVisible());
    }
    EXPECT_EQ (e.saveLoadButton.getX(), right - 862);
    EXPECT_EQ (e.gearButton.getRight(), right);
    EXPECT_EQ (e.gearButton.getBounds(), Rect (right - 34, 18, 34, 28));
    EXPECT_EQ (e.rateBox.getY(), 19);
    EXPECT_EQ (e.rateBox.getHeight(), 26);
}

TEST_F (EditorShellTest, LaysOutTheWorkedExampleAtEverySize)
{
    openEditor();
    auto& e = *editor;
    EXPECT_EQ (e.getWidth(), 1240);
    EXPECT_EQ (e.getHeight(), 780);
    EXPECT_EQ (e.browser.getBounds(), Rect (10, 72, 303, 700));
    EXPECT_EQ (e.pageArea, Rect (323, 72, 907, 700));
    EXPECT_EQ (e.bankStrip.getBounds(), Rect (323, 72, 907, 34));
    EXPECT_EQ (e.padGrid.getBounds(), Rect (323, 112, 907, 420));
    EXPECT_EQ (e.tabs.getBounds(), Rect (323, 538, 907, 234));
    EXPECT_EQ (e.synthPanel().getBounds(), e.pageArea);
    EXPECT_EQ (e.samplePanel().getBounds(), e.pageArea);
    EXPECT_EQ (e.tabs.getTabBarDepth(), 26);
    EXPECT_EQ (e.tabs.getNumTabs(), 2);
    EXPECT_EQ (e.tabs.getTabNames(), juce::StringArray ({ "PAD EDIT", "MIXER" }));
    expectHeaderFits (e, 1230);

    // The host cannot go past the limits, and the ratio holds.
    auto* limits = e.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 1240);
    EXPECT_EQ (limits->getMinimumHeight(), 780);
    EXPECT_EQ (limits->getMaximumWidth(), 1736);
    EXPECT_EQ (limits->getMaximumHeight(), 1092);
    EXPECT_DOUBLE_EQ (limits->getFixedAspectRatio(), 1240.0 / 780.0);
    e.setBoundsConstrained ({ 0, 0, 4000, 3000 });
    EXPECT_EQ (e.getWidth(), 1736);
    EXPECT_EQ (e.getHeight(), 1092);
    e.setBoundsConstrained ({ 0, 0, 300, 200 });
    EXPECT_EQ (e.getWidth(), 1240);
    EXPECT_EQ (e.getHeight(), 780);

    e.setSize (1736, 1092);
    EXPECT_EQ (e.browser.getBounds(), Rect (10, 72, 425, 1012));
    EXPECT_EQ (e.pageArea, Rect (445, 72, 1281, 1012));
    EXPECT_EQ (e.bankStrip.getBounds(), Rect (445, 72, 1281, 34));
    EXPECT_EQ (e.tabs.getBounds(), Rect (445, 757, 1281, 327));
    EXPECT_EQ (e.padGrid.getBounds(), Rect (445, 112, 1281, 639));
    expectHeaderFits (e, 1726);
}

TEST_F (EditorShellTest, SetPageClampsRecordsAndPointsTheMidiFocus)
{
    openEditor();
    auto& e = *editor;

    struct Case
    {
        int asked, shown, focusBefore, focusAfter;
    };
    const Case cases[] { { -5, 0, 2, 0 }, { 9, 4, 0, 3 }, { 1, 1, 0, 1 }, { 2, 2, 0, 2 }, { 3, 3, 2, 2 }, { 4, 4, 1, 3 } };
    juce::Component* pages[] { nullptr, &e.synthPanel(), &e.subPanel(), &e.mixPage(), &e.samplePanel() };
    for (const auto& c : cases)
    {
        proc.editIdea ([&c] (bk::IdeaState& i) { i.midiFocus = c.focusBefore; });
        e.setPage (c.asked);
        EXPECT_EQ (e.getPage(), c.shown);
        const auto idea = proc.readIdea();
        EXPECT_EQ (idea.lastPage, c.shown);
        EXPECT_EQ (idea.midiFocus, c.focusAfter) << c.asked;
        EXPECT_EQ (e.synButton.getToggleState(), c.shown == 1);
        EXPECT_EQ (e.subButton.getToggleState(), c.shown == 2);
        EXPECT_EQ (e.mixButton.getToggleState(), c.shown == 3);
        EXPECT_EQ (e.smpButton.getToggleState(), c.shown == 4);
        EXPECT_EQ (e.padGrid.isVisible(), c.shown == 0);
        EXPECT_EQ (e.bankStrip.isVisible(), c.shown == 0);
        EXPECT_EQ (e.tabs.isVisible(), c.shown == 0);
        for (int p = 1; p < 5; ++p)
            EXPECT_EQ (pages[p]->isVisible(), p == c.shown);
        EXPECT_EQ (e.getStatus(), BrakkonAudioProcessorEditor::pageNames[c.shown]);
    }
    EXPECT_EQ (e.getStatus(), "SAMPLEVORN - chop it, rack it, flip it anywhere");
}

TEST_F (EditorShellTest, PageButtonsTurnTheirPageOnAndOff)
{
    openEditor();
    auto& e = *editor;
    e.synButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return e.getPage() == 1; }));
    e.subButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return e.getPage() == 2; }));
    EXPECT_FALSE (e.synButton.getToggleState());
    EXPECT_TRUE (e.subButton.getToggleState());
    e.subButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return e.getPage() == 0; }));
    EXPECT_FALSE (e.subButton.getToggleState());
    EXPECT_EQ (e.getStatus(), "THE CRATE");

    e.mixButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return e.getPage() == 3; }));
    bk::test::drainMessages();
    EXPECT_EQ (e.getPage(), 3);
    EXPECT_TRUE (e.mixButton.getToggleState());
    e.smpButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return e.getPage() == 4; }));
    EXPECT_FALSE (e.mixButton.getToggleState());
}

TEST_F (EditorShellTest, TheWindowMakesThePageItShowsAndTheWorkAheadTheOthersOneASlice)
{
    openEditor();
    auto& e = *editor;
    constexpr int numPages = BrakkonAudioProcessorEditor::numPages;
    for (int p = 1; p < numPages; ++p)
        EXPECT_EQ (e.madePage (p), nullptr) << "page " << p << " is not made with the window";

    // A page made after the window changed size is placed at the new size,
    // under the crate's tabs and everything drawn after them.
    e.setSize (BrakkonAudioProcessorEditor::maxWidth, BrakkonAudioProcessorEditor::maxHeight);
    for (int p = 1; p < numPages; ++p)
    {
        EXPECT_TRUE (e.workAhead (0.0));
        for (int q = 1; q < numPages; ++q)
            EXPECT_EQ (e.madePage (q) != nullptr, q <= p) << "slice " << p << ", page " << q;
        auto* page = e.madePage (p);
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (page->getParentComponent(), &e);
        EXPECT_EQ (page->getBounds(), e.pageArea);
        EXPECT_FALSE (page->isVisible());
        EXPECT_TRUE (page->isOpaque());
        EXPECT_NE (page->getCachedComponentImage(), nullptr);
        EXPECT_LT (e.getIndexOfChildComponent (page), e.getIndexOfChildComponent (&e.tabs));
    }
    // Each is made once: showing it takes the one made.
    auto* synth = e.madePage (1);
    e.setPage (1);
    EXPECT_EQ (e.madePage (1), synth);
    EXPECT_TRUE (synth->isVisible());
    int slices = 0;
    while (e.workAhead (0.0))
        ASSERT_LT (++slices, 5000);
    EXPECT_EQ (e.madePage (1), synth);

    // The window opened on another page makes that one, shown, and no other.
    e.setPage (4);
    openEditor();
    EXPECT_EQ (editor->getPage(), 4);
    for (int p = 1; p < numPages; ++p)
        EXPECT_EQ (editor->madePage (p) != nullptr, p == 4) << p;
    EXPECT_TRUE (editor->madePage (4)->isVisible());
    // Showing a page not made yet makes it, at once.
    editor->setPage (2);
    ASSERT_NE (editor->madePage (2), nullptr);
    EXPECT_TRUE (editor->madePage (2)->isVisible());
    EXPECT_FALSE (editor->madePage (4)->isVisible());
}

TEST_F (EditorShellTest, OpensOnTheIdeasLastPageWithoutTouchingFocusForTheMixPage)
{
    live (proc).idea.lastPage = 3;
    live (proc).idea.midiFocus = 2;
    openEditor();
    EXPECT_EQ (editor->getPage(), 3);
    EXPECT_TRUE (editor->mixPage().isVisible());
    EXPECT_EQ (proc.readIdea().midiFocus, 2);

    proc.editIdea ([] (bk::IdeaState& i) {
        i.lastPage = 0;
        i.midiFocus = 1;
    });
    openEditor();
    EXPECT_EQ (editor->getPage(), 0);
    EXPECT_EQ (proc.readIdea().midiFocus, 1);
    EXPECT_NE (editor->getStatus(), "THE CRATE") << "a last page of 0 writes no banner";
}

TEST_F (EditorShellTest, HeaderTogglesWriteTheModel)
{
    proc.rollOn = true;
    live (proc).idea.lightShow = false;
    live (proc).idea.masterSync = true;
    live (proc).idea.rollRate = 2;
    openEditor();
    auto& e = *editor;
    EXPECT_TRUE (e.rollButton.getToggleState()) << "note repeat left on shows ROLL on";
    EXPECT_FALSE (e.lightButton.getToggleState());
    EXPECT_TRUE (e.syncButton.getToggleState());
    EXPECT_EQ (e.rateBox.getSelectedId(), 3);
    EXPECT_EQ (e.rateBox.getNumItems(), 5);
    EXPECT_EQ (e.rateBox.getItemText (3), "1/8T");

    e.rollButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! e.rollButton.getToggleState(); }));
    EXPECT_FALSE (proc.rollOn.load()) << "one click turns note repeat off";
    e.rollButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return proc.rollOn.load(); }));

    e.syncButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! proc.readIdea().masterSync; }));
    EXPECT_EQ (e.getStatus(), "Master BPM sync OFF");

    e.lightButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return proc.readIdea().lightShow; }));
    EXPECT_EQ (e.getStatus(), "LIGHT SHOW on - stage pulses to the tempo");

    e.rateBox.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (proc.readIdea().rollRate, 4);

    // The icon buttons' looks, as they paint them: MEL is purple when off,
    // and each of LIGHT, SYN, SUB and SMP lights in the colour of what it
    // opens, none in the plain gold of a button without a look of its own.
    const auto look = [] (juce::Button& b, bool on)
    {
        bk::IconButton probe ("", bk::Icon::none);
        probe.getProperties() = b.getProperties();
        probe.setToggleState (on, juce::dontSendNotification);
        return bk::IconButton::coloursFor (probe, false, false);
    };
    const auto hueDistance = [] (juce::Colour a, juce::Colour b)
    {
        const float d = std::abs (a.getHue() - b.getHue());
        return juce::jmin (d, 1.0f - d);
    };
    bk::IconButton plain ("", bk::Icon::none);
    EXPECT_NE (look (e.melButton, false).top, look (plain, false).top);
    EXPECT_LT (hueDistance (look (e.melButton, false).top, bk::colours::accent), 0.02f);
    const std::pair<juce::Button*, juce::Colour> lit[] = {
        { &e.lightButton, bk::colours::green }, { &e.synButton, bk::kSynthColour },
        { &e.subButton, bk::kSubColour },       { &e.smpButton, bk::kSampleColour },
    };
    for (const auto& [button, colour] : lit)
    {
        SCOPED_TRACE (button->getName() + " " + button->getTooltip());
        const auto on = look (*button, true);
        EXPECT_NE (on.top, look (plain, true).top);
        EXPECT_LT (hueDistance (on.top, colour), 0.02f) << on.top.toDisplayString (true);
        EXPECT_LT (hueDistance (on.border, colour), 0.02f) << on.border.toDisplayString (true);
    }
    EXPECT_FALSE (e.melButton.getClickingTogglesState());
    EXPECT_EQ (e.lightButton.icon, bk::Icon::sun);
    EXPECT_TRUE (e.lightButton.getButtonText().isEmpty());
}

TEST_F (EditorShellTest, RefreshAllPushesTheModelIntoTheViews)
{
    openEditor();
    auto& e = *editor;
    live (proc).idea.rollRate = 3;
    live (proc).idea.masterSync = false;
    live (proc).idea.lightShow = false;
    live (proc).idea.crate.banks[6].name = "MELODY";
    proc.currentBank = 6;
    e.selectedPad = 9;
    proc.editMixer (5, [] (bk::MixerChannel& ch) { ch.gain = -7.5f; });
    const int browserRefreshes = e.browser.refreshCount;
    e.setPage (2);
    e.refreshAll();
    EXPECT_EQ (e.getPage(), 2) << "the page shown stays";
    EXPECT_EQ (e.rateBox.getSelectedId(), 4);
    EXPECT_FALSE (e.syncButton.getToggleState());
    EXPECT_FALSE (e.lightButton.getToggleState());
    EXPECT_TRUE (e.melButton.getToggleState());
    EXPECT_EQ (bk::test::internals (*e.padEditPanel).bank, 6);
    EXPECT_EQ (bk::test::internals (*e.padEditPanel).pad, 9);
    EXPECT_FLOAT_EQ ((float) bk::test::internals (*e.mixerPanel).channelFaders[5]->getValue(), -7.5f) << "the mixer shows the records";
    EXPECT_EQ (e.browser.refreshCount, browserRefreshes + 1);

    proc.editBank (6, [] (bk::Bank& b) { b.name = "melody"; });
    e.refreshAll();
    EXPECT_FALSE (e.melButton.getToggleState()) << "MEL is case-sensitive";
}

TEST_F (EditorShellTest, StartupMessagesCountBlockedThenOfflineFolders)
{
    const auto existing = bk::test::scratchDir ("bk-root");
    auto errors = [existing] (const juce::String& path)
    {
        if (path.contains ("blocked"))
            return EACCES;
        if (path.contains ("private"))
            return EPERM;
        return bk::fileStatusError (path);
    };

    auto one = bk::classifyScanRoots ({ "/Volumes/blocked", "/gone/a", existing.getFullPathName() }, errors);
    EXPECT_EQ (one.blocked, juce::StringArray ({ "/Volumes/blocked" }));
    EXPECT_EQ (one.offline, juce::StringArray ({ "/gone/a" }));
    EXPECT_EQ (bk::startupMessage (one), "This DAW needs permission to read 1 sample folder - hit Open on each");

    auto two = bk::classifyScanRoots ({ "/x/blocked", "/x/private" }, errors);
    EXPECT_EQ (bk::startupMessage (two), "This DAW needs permission to read 2 sample folders - hit Open on each");

    auto gone = bk::classifyScanRoots ({ "/gone/a", "/gone/b", existing.getFullPathName() }, errors);
    EXPECT_EQ (bk::startupMessage (gone),
               "2 sample folders are offline (drive unplugged or moved) - the rest of your crate is here");
    const auto file = existing.getChildFile ("a.txt");
    file.replaceWithText ("x");
    EXPECT_EQ (bk::startupMessage (bk::classifyScanRoots ({ file.getFullPathName() }, errors)),
               "1 sample folder is offline (drive unplugged or moved) - the rest of your crate is here");
    EXPECT_TRUE (bk::startupMessage (bk::classifyScanRoots ({ existing.getFullPathName() }, errors)).isEmpty());

    // The editor reports them when it opens, keeps the folders in the list,
    // and asks for the first-run card while the library is not onboarded.
    proc.library->setScanDirs ({ "/gone/a", existing.getFullPathName() });
    auto setOnboarded = [this] (bool on)
    {
        if (proc.library->config.getDynamicObject() == nullptr)
            proc.library->config = juce::var (new juce::DynamicObject());
        proc.library->config.getDynamicObject()->setProperty ("onboarded", on);
    };
    setOnboarded (false);
    openEditor();
    EXPECT_EQ (editor->getStatus(), "1 sample folder is offline (drive unplugged or moved) - the rest of your crate is here");
    EXPECT_EQ (proc.library->scanDirs().size(), 2);
    EXPECT_EQ (editor->onboardingRequests, 1);

    setOnboarded (true);
    proc.library->setScanDirs ({});
    openEditor();
    EXPECT_EQ (editor->onboardingRequests, 0);
    existing.deleteRecursively();
}

TEST_F (EditorShellTest, MelSpreadsTheSelectedPadAndGivesTheBankBack)
{
    const auto dir = bk::test::scratchDir ("bk-mel");
    const auto file = bk::test::writeClick (dir.getChildFile ("keys.wav"), 4410);
    openEditor();
    waitForPadLoad();
    auto& e = *editor;
    proc.currentBank = 2;
    e.selectedPad = 5;
    e.melButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return e.getStatus() == "Put a sound on a pad first, then hit MEL"; }));
    EXPECT_FALSE (e.melButton.getToggleState());

    proc.assignSample (2, 5, 0, file.getFullPathName(), "Keys");
    e.melButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return e.getStatus().startsWith ("MEL MODE: Keys"); }));
    EXPECT_EQ (e.getStatus(), "MEL MODE: Keys root snapped to C, chromatic across 16 pads");
    EXPECT_TRUE (e.melButton.getToggleState());
    EXPECT_EQ (live (proc).idea.crate.banks[2].pads[11].layers[0].path, file.getFullPathName());

    e.melButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return e.getStatus() == "MEL MODE off - bank restored"; }));
    EXPECT_FALSE (e.melButton.getToggleState());
    EXPECT_TRUE (live (proc).idea.crate.banks[2].pads[11].layers[0].path.isEmpty());
    closeEditor();
    dir.deleteRecursively();
}

TEST_F (EditorShellTest, BrowserScanWithoutFoldersAsksForOne)
{
    proc.library->setScanDirs ({});
    openEditor();
    editor->browser.onScan();
    EXPECT_EQ (editor->getStatus(), "Add a folder first");
}

TEST_F (EditorShellTest, WritesAPictureOfEveryPage)
{
    // A crate with a few sounds so the grid and strip show both looks.
    live (proc).idea.crate.banks[0].pads[0].layers[0].path = "/nowhere/kick.wav";
    live (proc).idea.crate.banks[0].pads[0].layers[0].name = "Big Kick";
    live (proc).idea.crate.banks[0].pads[5].layers[2].path = "/nowhere/tom.wav";
    live (proc).idea.crate.banks[0].pads[2].bpmSync = true;
    live (proc).idea.crate.banks[0].pads[2].layers[0].path = "/nowhere/loop.wav";
    live (proc).idea.crate.banks[0].pads[2].layers[0].name = "Dusty Loop 92bpm";
    live (proc).idea.crate.banks[3].pads[15].layers[3].path = "/nowhere/ride.wav";
    live (proc).idea.name = "Late Night";
    openEditor();
    auto& e = *editor;
    e.selectedPad = 4;
    e.padGrid.flash[9] = 0.8f;

    const char* names[] { "crate", "synth", "808", "mix", "sample" };
    for (int p = 0; p < 5; ++p)
    {
        e.setPage (p);
        EXPECT_TRUE (bk::test::writeSnapshot (e, juce::String ("editor-page-") + names[p] + ".png"));
    }
    e.setPage (0);
    e.setSize (1736, 1092);
    EXPECT_TRUE (bk::test::writeSnapshot (e, "editor-largest.png"));
    e.setSize (1240, 780);

    // Probes: the background gradient, the selected pad's gold border and the
    // current bank's bright cell.
    const auto shot = e.createComponentSnapshot (e.getLocalBounds());
    const auto corner = shot.getPixelAt (2, 700);
    EXPECT_LT (corner.getRed(), 30);
    EXPECT_LT (corner.getGreen(), 30);
    const auto selected = e.padGrid.padSquare (4) + e.padGrid.getPosition().toFloat();
    const auto border = shot.getPixelAt ((int) selected.getCentreX(), (int) selected.getY() + 2);
    EXPECT_GT (border.getRed(), 180);
    EXPECT_GT (border.getGreen(), 130);
    EXPECT_LT (border.getBlue(), 120);
    const auto strip = e.bankStrip.cellOf (0) + e.bankStrip.getPosition().toFloat();
    const auto current = shot.getPixelAt ((int) strip.getX() + 6, (int) strip.getBottom() - 4);
    const auto other = shot.getPixelAt ((int) (strip.getX() + e.bankStrip.getWidth() / 16.0f * 7.0f) + 6, (int) strip.getBottom() - 4);
    EXPECT_GT (current.getBrightness(), other.getBrightness() + 0.2f);
}

TEST_F (EditorShellTest, InfoBoxShowsOnlyOnWideWindows)
{
    live (proc).idea.name = "";
    openEditor();
    auto& e = *editor;
    auto insetAt = [&e] (int x)
    {
        const auto shot = e.createComponentSnapshot (e.getLocalBounds());
        return shot.getPixelAt (x, 50) == bk::colours::inset;
    };
    EXPECT_FALSE (insetAt (440)) << "no box at 1240";
    EXPECT_TRUE (e.infoBoxBounds().isEmpty());
    e.setSize (1290, (int) (1290 * 780.0 / 1240.0));
    ASSERT_FALSE (e.infoBoxBounds().isEmpty());
    EXPECT_TRUE (insetAt (e.infoBoxBounds().getX() + 10));
    EXPECT_TRUE (bk::test::writeSnapshot (e, "editor-info-box.png"));

    // At every width that shows it, the box lies between the title and the
    // header's buttons, never under one, and holds its texts.
    for (int w = 1286; w <= 1736; w += 10)
    {
        SCOPED_TRACE (w);
        e.setSize (w, (int) (w * 780.0 / 1240.0));
        const auto box = e.infoBoxBounds();
        ASSERT_FALSE (box.isEmpty());
        EXPECT_GE (box.getX(), 290);
        EXPECT_GE (box.getWidth(), 110);
        for (auto* c : std::initializer_list<juce::Component*> { &e.saveLoadButton, &e.crateButton, &e.bankButton })
            EXPECT_FALSE (box.intersects (c->getBounds()));
    }
    e.setSize (1736, 1092);
    EXPECT_TRUE (bk::test::writeSnapshot (e, "editor-info-box-largest.png"));
}
} // namespace

namespace
{
TEST_F (EditorShellTest, OneTooltipWindowShowsTipsInTheLook)
{
    openEditor();
    auto& e = *editor;
    EXPECT_EQ (e.tooltipWindow.getParentComponent(), &e);
    int windows = 0;
    for (auto* child : e.getChildren())
        windows += dynamic_cast<juce::TooltipWindow*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (windows, 1);
    EXPECT_FALSE (e.syncButton.getTooltip().isEmpty());

    e.tooltipWindow.displayTip (e.syncButton.getScreenBounds().getCentre(), e.syncButton.getTooltip());
    ASSERT_TRUE (e.tooltipWindow.isVisible());
    const auto tip = e.tooltipWindow.getBounds();
    EXPECT_TRUE (e.getLocalBounds().contains (tip));
    EXPECT_GT (tip.getWidth(), 40);
    EXPECT_LE (tip.getWidth(), 380);
    const auto shot = e.tooltipWindow.createComponentSnapshot (e.tooltipWindow.getLocalBounds());
    EXPECT_EQ (shot.getPixelAt (3, shot.getHeight() / 2), bk::colours::panel);
    EXPECT_TRUE (bk::test::writeSnapshot (e, "editor-tooltip.png"));
    e.tooltipWindow.hideTip();
}
} // namespace
