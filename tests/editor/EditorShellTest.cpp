/*
 * Checks the editor's outer shell: its layout at the smallest and largest sizes, page switching
 * and when pages get built, the header controls that write the idea, refreshAll, startup folder
 * messages, MEL mode, the info box and the tooltip window. Each test opens an editor through
 * EditorFixture::openEditor and reaches its private parts through bk::test::internals. It then
 * drives them directly, or by clicks followed by pumpUntil, and reads the result back from the
 * processor with readIdea or live. Reopening an editor closes the previous one first, so ui()
 * always refers to the newest window.
 */
#include "EditorTestSupport.h"

#include "editor/EditorStartup.h"
#include "look/Colours.h"
#include "pages/PageInternals.h"
#include "support/MessageLoop.h"

#include <cerrno>

using bk::test::live;

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;
using Rect = juce::Rectangle<int>;

// An empty subclass, so these tests share EditorFixture's processor, GUI initialiser and
// open/close steps under their own name.
class EditorShellTest : public EditorFixture
{
};

// Checks that the thirteen header controls run left to right at fixed widths and end flush at
// `right`. The widths add up to 786 px. The first control starts 862 px before `right`, so 76 px
// is left for the gaps between controls.
void expectHeaderFits (BrakkonAudioProcessorEditor& e, int right)
{
    auto in = bk::test::internals (e);
    // Left to right, with the widths the header gives each control.
    const std::pair<juce::Component*, int> order[] {
        { &in.saveLoadButton, 74 }, { &in.crateButton, 74 }, { &in.bankButton, 74 }, { &in.syncButton, 72 },
        { &in.melButton, 62 },      { &in.lightButton, 34 }, { &in.smpButton, 58 },  { &in.synButton, 58 },
        { &in.subButton, 58 },      { &in.mixButton, 58 },   { &in.rollButton, 62 }, { &in.rateBox, 68 },
        { &in.gearButton, 34 },
    };
    // Starts at -1 so the first control may sit at x 0. After that, each control must start
    // strictly after the previous one's exclusive right edge, which needs a gap of at least one
    // pixel.
    int x = -1;
    for (const auto& [c, width] : order)
    {
        EXPECT_EQ (c->getWidth(), width);
        EXPECT_GT (c->getX(), x);
        x = c->getRight();
        EXPECT_TRUE (c->isVisible());
    }
    EXPECT_EQ (in.saveLoadButton.getX(), right - 862);
    EXPECT_EQ (in.gearButton.getRight(), right);
    // The gear is 34 by 28 at y 18, so it spans 18 to 46. The rate box below spans 19 to 45, one
    // pixel inside that band at top and bottom.
    EXPECT_EQ (in.gearButton.getBounds(), Rect (right - 34, 18, 34, 28));
    EXPECT_EQ (in.rateBox.getY(), 19);
    EXPECT_EQ (in.rateBox.getHeight(), 26);
}

// At 1240 by 780, the browser is 303 wide and the page area starts 10 px after it. The area ends
// at 1230, leaving a 10 px right margin, and its bottom is 772. Inside the area, the strip, grid
// and tabs are stacked with 6 px gaps: 72 to 106, 112 to 532, and 538 to 772.
TEST_F (EditorShellTest, LaysOutTheWorkedExampleAtEverySize)
{
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    // The editor opens at its minimum size.
    EXPECT_EQ (e.getWidth(), 1240);
    EXPECT_EQ (e.getHeight(), 780);
    EXPECT_EQ (in.browser.getBounds(), Rect (10, 72, 303, 700));
    EXPECT_EQ (in.pageArea, Rect (323, 72, 907, 700));
    EXPECT_EQ (in.bankStrip.getBounds(), Rect (323, 72, 907, 34));
    EXPECT_EQ (in.padGrid.getBounds(), Rect (323, 112, 907, 420));
    EXPECT_EQ (in.tabs.getBounds(), Rect (323, 538, 907, 234));
    // Both full panels take the whole page area, the same rectangle the strip, grid and tabs
    // share.
    EXPECT_EQ (in.synthPanel().getBounds(), in.pageArea);
    EXPECT_EQ (in.samplePanel().getBounds(), in.pageArea);
    EXPECT_EQ (in.tabs.getTabBarDepth(), 26);
    EXPECT_EQ (in.tabs.getNumTabs(), 2);
    EXPECT_EQ (in.tabs.getTabNames(), juce::StringArray ({ "PAD EDIT", "MIXER" }));
    expectHeaderFits (e, 1230);

    // The host cannot go past the limits, and the ratio holds.
    auto* limits = e.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 1240);
    EXPECT_EQ (limits->getMinimumHeight(), 780);
    EXPECT_EQ (limits->getMaximumWidth(), 1736);
    EXPECT_EQ (limits->getMaximumHeight(), 1092);
    // The maximum is 1.4 times the minimum on both axes (1240 becomes 1736 and 780 becomes 1092),
    // so both limits keep the 1240:780 ratio.
    EXPECT_DOUBLE_EQ (limits->getFixedAspectRatio(), 1240.0 / 780.0);
    e.setBoundsConstrained ({ 0, 0, 4000, 3000 });
    EXPECT_EQ (e.getWidth(), 1736);
    EXPECT_EQ (e.getHeight(), 1092);
    e.setBoundsConstrained ({ 0, 0, 300, 200 });
    EXPECT_EQ (e.getWidth(), 1240);
    EXPECT_EQ (e.getHeight(), 780);

    // At the maximum size, the margins stay the same: 10 px left, a 10 px gap, 10 px right and an
    // 8 px bottom. The stack keeps its 6 px gaps, with the grid on 112 to 751 and the tabs on 757
    // to 1084.
    e.setSize (1736, 1092);
    EXPECT_EQ (in.browser.getBounds(), Rect (10, 72, 425, 1012));
    EXPECT_EQ (in.pageArea, Rect (445, 72, 1281, 1012));
    EXPECT_EQ (in.bankStrip.getBounds(), Rect (445, 72, 1281, 34));
    EXPECT_EQ (in.tabs.getBounds(), Rect (445, 757, 1281, 327));
    EXPECT_EQ (in.padGrid.getBounds(), Rect (445, 112, 1281, 639));
    expectHeaderFits (e, 1726);
}

TEST_F (EditorShellTest, SetPageClampsRecordsAndPointsTheMidiFocus)
{
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);

    struct Case
    {
        // `asked` is the page passed to setPage and `shown` is the page expected after clamping.
        // The two focus fields are the idea's midiFocus before and after the call.
        int asked, shown, focusBefore, focusAfter;
    };
    // -5 clamps to 0 and 9 clamps to 4. Pages 0, 1 and 2 set the focus to their own number, and
    // page 4 sets it to 3. Page 3, the mix page, leaves whatever focus was there.
    const Case cases[] { { -5, 0, 2, 0 }, { 9, 4, 0, 3 }, { 1, 1, 0, 1 }, { 2, 2, 0, 2 }, { 3, 3, 2, 2 }, { 4, 4, 1, 3 } };
    // Slot 0 is null because the crate page is the grid, strip and tabs rather than one panel; the
    // visibility loop starts at 1.
    juce::Component* pages[] { nullptr, &in.synthPanel(), &in.subPanel(), &in.mixPage(), &in.samplePanel() };
    for (const auto& c : cases)
    {
        // The focus is seeded before every call so that a page which leaves it alone can be told
        // apart from one that writes it.
        proc.editIdea ([&c] (bk::IdeaState& i) { i.midiFocus = c.focusBefore; });
        in.setPage (c.asked);
        EXPECT_EQ (in.getPage(), c.shown);
        const auto idea = proc.readIdea();
        EXPECT_EQ (idea.lastPage, c.shown);
        EXPECT_EQ (idea.midiFocus, c.focusAfter) << c.asked;
        EXPECT_EQ (in.synButton.getToggleState(), c.shown == 1);
        EXPECT_EQ (in.subButton.getToggleState(), c.shown == 2);
        EXPECT_EQ (in.mixButton.getToggleState(), c.shown == 3);
        EXPECT_EQ (in.smpButton.getToggleState(), c.shown == 4);
        EXPECT_EQ (in.padGrid.isVisible(), c.shown == 0);
        EXPECT_EQ (in.bankStrip.isVisible(), c.shown == 0);
        EXPECT_EQ (in.tabs.isVisible(), c.shown == 0);
        for (int p = 1; p < 5; ++p)
            EXPECT_EQ (pages[p]->isVisible(), p == c.shown);
        EXPECT_EQ (in.getStatus(), bk::test::EditorInternals::pageName (c.shown));
    }
    // The last case shows page 4, so this line is the banner pageName(4) gives.
    EXPECT_EQ (in.getStatus(), "SAMPLEVORN - chop it, rack it, flip it anywhere");
}

// Clicks go through the message loop, so each step waits with pumpUntil. Clicking the button of
// the page already shown returns to page 0.
TEST_F (EditorShellTest, PageButtonsTurnTheirPageOnAndOff)
{
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    in.synButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return in.getPage() == 1; }));
    in.subButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return in.getPage() == 2; }));
    EXPECT_FALSE (in.synButton.getToggleState());
    EXPECT_TRUE (in.subButton.getToggleState());
    in.subButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return in.getPage() == 0; }));
    EXPECT_FALSE (in.subButton.getToggleState());
    EXPECT_EQ (in.getStatus(), "THE CRATE");

    in.mixButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return in.getPage() == 3; }));
    // Drains the whole queue, then checks page 3 again, so a message queued later cannot switch
    // the page back.
    bk::test::drainMessages();
    EXPECT_EQ (in.getPage(), 3);
    EXPECT_TRUE (in.mixButton.getToggleState());
    in.smpButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return in.getPage() == 4; }));
    EXPECT_FALSE (in.mixButton.getToggleState());
}

// Only the page shown at open is built with the window. workAhead builds each of the others, one
// per call, in page order.
TEST_F (EditorShellTest, TheWindowMakesThePageItShowsAndTheWorkAheadTheOthersOneASlice)
{
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    constexpr int numPages = BrakkonAudioProcessorEditor::numPages;
    for (int p = 1; p < numPages; ++p)
        EXPECT_EQ (in.madePage (p), nullptr) << "page " << p << " is not made with the window";

    // A page made after the window changed size is placed at the new size,
    // under the crate's tabs and everything drawn after them.
    e.setSize (BrakkonAudioProcessorEditor::maxWidth, BrakkonAudioProcessorEditor::maxHeight);
    for (int p = 1; p < numPages; ++p)
    {
        // Each call with a zero budget still builds exactly one more page, p, and reports that it
        // did work.
        EXPECT_TRUE (in.workAhead (0.0));
        for (int q = 1; q < numPages; ++q)
            EXPECT_EQ (in.madePage (q) != nullptr, q <= p) << "slice " << p << ", page " << q;
        auto* page = in.madePage (p);
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (page->getParentComponent(), &e);
        // The page is given the current page area, so a page built after a resize gets the new
        // size. It starts hidden, opaque and backed by a cached image.
        EXPECT_EQ (page->getBounds(), in.pageArea);
        EXPECT_FALSE (page->isVisible());
        EXPECT_TRUE (page->isOpaque());
        EXPECT_NE (page->getCachedComponentImage(), nullptr);
        // A lower child index means it is drawn before the tabs, so the tabs paint over it.
        EXPECT_LT (e.getIndexOfChildComponent (page), e.getIndexOfChildComponent (&in.tabs));
    }
    // Each is made once: showing it takes the one made.
    auto* synth = in.madePage (1);
    in.setPage (1);
    EXPECT_EQ (in.madePage (1), synth);
    EXPECT_TRUE (synth->isVisible());
    int slices = 0;
    // workAhead may keep reporting work after every page exists. The cap of 5000 stops the loop
    // from spinning forever, and page 1 must survive the loop without being rebuilt.
    while (in.workAhead (0.0))
        ASSERT_LT (++slices, 5000);
    EXPECT_EQ (in.madePage (1), synth);

    // The window opened on another page makes that one, shown, and no other.
    in.setPage (4);
    // The idea now records page 4, so the reopened window builds that page and no other.
    openEditor();
    EXPECT_EQ (ui().getPage(), 4);
    for (int p = 1; p < numPages; ++p)
        EXPECT_EQ (ui().madePage (p) != nullptr, p == 4) << p;
    EXPECT_TRUE (ui().madePage (4)->isVisible());
    // Showing a page not made yet makes it, at once.
    ui().setPage (2);
    ASSERT_NE (ui().madePage (2), nullptr);
    EXPECT_TRUE (ui().madePage (2)->isVisible());
    EXPECT_FALSE (ui().madePage (4)->isVisible());
}

// Opening restores the idea's lastPage but never writes midiFocus, unlike setPage. With lastPage
// 0, the focus stays 1 here, where setPage(0) would write 0.
TEST_F (EditorShellTest, OpensOnTheIdeasLastPageWithoutTouchingFocusForTheMixPage)
{
    live (proc).idea.lastPage = 3;
    live (proc).idea.midiFocus = 2;
    openEditor();
    EXPECT_EQ (ui().getPage(), 3);
    EXPECT_TRUE (ui().mixPage().isVisible());
    EXPECT_EQ (proc.readIdea().midiFocus, 2);

    proc.editIdea ([] (bk::IdeaState& i) {
        i.lastPage = 0;
        i.midiFocus = 1;
    });
    openEditor();
    EXPECT_EQ (ui().getPage(), 0);
    EXPECT_EQ (proc.readIdea().midiFocus, 1);
    EXPECT_NE (ui().getStatus(), "THE CRATE") << "a last page of 0 writes no banner";
}

TEST_F (EditorShellTest, HeaderTogglesWriteTheModel)
{
    // Seeds every header control away from its default, so each state shown can only come from the
    // idea.
    proc.setRoll (true);
    live (proc).idea.lightShow = false;
    live (proc).idea.masterSync = true;
    live (proc).idea.rollRate = 2;
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    EXPECT_TRUE (in.rollButton.getToggleState()) << "note repeat left on shows ROLL on";
    EXPECT_FALSE (in.lightButton.getToggleState());
    EXPECT_TRUE (in.syncButton.getToggleState());
    // Item ids are one-based, so a stored rate of 2 shows id 3.
    EXPECT_EQ (in.rateBox.getSelectedId(), 3);
    EXPECT_EQ (in.rateBox.getNumItems(), 5);
    EXPECT_EQ (in.rateBox.getItemText (3), "1/8T");

    in.rollButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! in.rollButton.getToggleState(); }));
    EXPECT_FALSE (proc.rollEnabled()) << "one click turns note repeat off";
    in.rollButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return proc.rollEnabled(); }));

    in.syncButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! proc.readIdea().masterSync; }));
    EXPECT_EQ (in.getStatus(), "Master BPM sync OFF");

    in.lightButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return proc.readIdea().lightShow; }));
    EXPECT_EQ (in.getStatus(), "LIGHT SHOW on - stage pulses to the tempo");

    // A synchronous notification writes the choice at once: id 5 stores rate 4.
    in.rateBox.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (proc.readIdea().rollRate, 4);

    // The icon buttons' looks, as they paint them: MEL is purple when off,
    // and each of LIGHT, SYN, SUB and SMP lights in the colour of what it
    // opens, none in the plain gold of a button without a look of its own.
    const auto look = [] (juce::Button& b, bool on)
    {
        // Copies the button's properties onto a bare probe with the wanted toggle state, then
        // reads its colours through the same static that IconButton paints with.
        bk::IconButton probe ("", bk::Icon::none);
        probe.getProperties() = b.getProperties();
        probe.setToggleState (on, juce::dontSendNotification);
        return bk::IconButton::coloursFor (probe, false, false);
    };
    const auto hueDistance = [] (juce::Colour a, juce::Colour b)
    {
        // Hue wraps around, so the distance takes the shorter way: hues 0.95 and 0.05 are 0.1
        // apart, not 0.9.
        const float d = std::abs (a.getHue() - b.getHue());
        return juce::jmin (d, 1.0f - d);
    };
    bk::IconButton plain ("", bk::Icon::none);
    EXPECT_NE (look (in.melButton, false).top, look (plain, false).top);
    EXPECT_LT (hueDistance (look (in.melButton, false).top, bk::colours::accent), 0.02f);
    const std::pair<juce::Button*, juce::Colour> lit[] = {
        { &in.lightButton, bk::colours::green }, { &in.synButton, bk::kSynthColour },
        { &in.subButton, bk::kSubColour },       { &in.smpButton, bk::kSampleColour },
    };
    for (const auto& [button, colour] : lit)
    {
        SCOPED_TRACE (button->getName() + " " + button->getTooltip());
        const auto on = look (*button, true);
        EXPECT_NE (on.top, look (plain, true).top);
        EXPECT_LT (hueDistance (on.top, colour), 0.02f) << on.top.toDisplayString (true);
        EXPECT_LT (hueDistance (on.border, colour), 0.02f) << on.border.toDisplayString (true);
    }
    // MEL does not toggle itself on click. The editor sets its state from the result, which is why
    // a failed MEL stays off.
    EXPECT_FALSE (in.melButton.getClickingTogglesState());
    EXPECT_EQ (in.lightButton.icon, bk::Icon::sun);
    EXPECT_TRUE (in.lightButton.getButtonText().isEmpty());
}

// The rate box offers one item for each value of the idea's roll-rate
// field, shows the stored value and writes the chosen one; a stored value
// beyond the field's range (kept as read) selects no item and stays.
TEST_F (EditorShellTest, RateBoxCoversTheRollRateField)
{
    // The roll-rate field's range metadata drives both the item count and the id mapping, so the
    // box follows the field if its range changes.
    constexpr auto field = bk::fields::of<&bk::IdeaState::rollRate>();
    openEditor();
    auto e = bk::test::internals (*editor);
    ASSERT_EQ (e.rateBox.getNumItems(), (int) (field.highest - field.lowest) + 1);

    for (int v = (int) field.lowest; v <= (int) field.highest; ++v)
    {
        SCOPED_TRACE (v);
        live (proc).idea.rollRate = v;
        e.refreshAll();
        // A value equal to the field's lowest shows id 1, and each higher value shows the next id.
        EXPECT_EQ (e.rateBox.getSelectedId(), v - (int) field.lowest + 1);
        EXPECT_TRUE (e.rateBox.getText().isNotEmpty());

        // Choosing the next item (wrapping round) writes its value.
        const int next = v == (int) field.highest ? (int) field.lowest : v + 1;
        e.rateBox.setSelectedId (next - (int) field.lowest + 1, juce::sendNotificationSync);
        EXPECT_EQ (proc.readIdea().rollRate, next);
    }

    // Values 5 above and 4 below the range check both sides of the bounds.
    for (const int stored : { (int) field.highest + 5, (int) field.lowest - 4 })
    {
        SCOPED_TRACE (stored);
        live (proc).idea.rollRate = stored;
        e.refreshAll();
        EXPECT_TRUE (e.rateBox.getText().isEmpty());
        EXPECT_EQ (proc.readIdea().rollRate, stored) << "showing the idea never writes it";
    }
}

TEST_F (EditorShellTest, RefreshAllPushesTheModelIntoTheViews)
{
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    live (proc).idea.rollRate = 3;
    live (proc).idea.masterSync = false;
    live (proc).idea.lightShow = false;
    live (proc).idea.crate.banks[6].name = "MELODY";
    // Shows bank 6 and selects pad 9, so refreshAll must pass both to the pad edit panel.
    proc.showBank (6);
    in.selectedPad = 9;
    proc.editMixer (5, [] (bk::MixerChannel& ch) { ch.gain = -7.5f; });
    // Records the browser's count first, so exactly one refresh can be attributed to refreshAll.
    const int browserRefreshes = in.browser.refreshCount;
    in.setPage (2);
    in.refreshAll();
    EXPECT_EQ (in.getPage(), 2) << "the page shown stays";
    // Stored rate 3 shows id 4.
    EXPECT_EQ (in.rateBox.getSelectedId(), 4);
    EXPECT_FALSE (in.syncButton.getToggleState());
    EXPECT_FALSE (in.lightButton.getToggleState());
    EXPECT_TRUE (in.melButton.getToggleState());
    EXPECT_EQ (bk::test::internals (*in.padEditPanel).bank, 6);
    EXPECT_EQ (bk::test::internals (*in.padEditPanel).pad, 9);
    EXPECT_FLOAT_EQ ((float) bk::test::internals (*in.mixerPanel).channelFaders[5]->getValue(), -7.5f) << "the mixer shows the records";
    EXPECT_EQ (in.browser.refreshCount, browserRefreshes + 1);

    proc.editBank (6, [] (bk::Bank& b) { b.name = "melody"; });
    in.refreshAll();
    EXPECT_FALSE (in.melButton.getToggleState()) << "MEL is case-sensitive";
}

TEST_F (EditorShellTest, StartupMessagesCountBlockedThenOfflineFolders)
{
    const auto existing = bk::test::scratchDir ("bk-root");
    // Fakes errno results: any path containing "blocked" gives EACCES and any containing "private"
    // gives EPERM. Every other path gets its real status.
    auto errors = [existing] (const juce::String& path)
    {
        if (path.contains ("blocked"))
            return EACCES;
        if (path.contains ("private"))
            return EPERM;
        return bk::fileStatusError (path);
    };

    // One blocked, one missing and one existing folder: blocked folders take priority, so the
    // message counts only the blocked one.
    auto one = bk::classifyScanRoots ({ "/Volumes/blocked", "/gone/a", existing.getFullPathName() }, errors);
    EXPECT_EQ (one.blocked, juce::StringArray ({ "/Volumes/blocked" }));
    EXPECT_EQ (one.offline, juce::StringArray ({ "/gone/a" }));
    EXPECT_EQ (bk::startupMessage (one), "This DAW needs permission to read 1 sample folder - hit Open on each");

    auto two = bk::classifyScanRoots ({ "/x/blocked", "/x/private" }, errors);
    EXPECT_EQ (bk::startupMessage (two), "This DAW needs permission to read 2 sample folders - hit Open on each");

    auto gone = bk::classifyScanRoots ({ "/gone/a", "/gone/b", existing.getFullPathName() }, errors);
    EXPECT_EQ (bk::startupMessage (gone),
               "2 sample folders are offline (drive unplugged or moved) - the rest of your crate is here");
    // A plain file listed as a scan root counts as offline, just like a missing folder.
    const auto file = existing.getChildFile ("a.txt");
    file.replaceWithText ("x");
    EXPECT_EQ (bk::startupMessage (bk::classifyScanRoots ({ file.getFullPathName() }, errors)),
               "1 sample folder is offline (drive unplugged or moved) - the rest of your crate is here");
    // With every root readable, there is no message at all.
    EXPECT_TRUE (bk::startupMessage (bk::classifyScanRoots ({ existing.getFullPathName() }, errors)).isEmpty());

    // The editor reports them when it opens, keeps the folders in the list,
    // and asks for the first-run card while the library is not onboarded.
    proc.sampleLibrary().setScanDirs ({ "/gone/a", existing.getFullPathName() });
    // Creates the config object when there is none, so the onboarded flag always has somewhere to
    // go.
    auto setOnboarded = [this] (bool on)
    {
        if (proc.sampleLibrary().config.getDynamicObject() == nullptr)
            proc.sampleLibrary().config = juce::var (new juce::DynamicObject());
        proc.sampleLibrary().config.getDynamicObject()->setProperty ("onboarded", on);
    };
    setOnboarded (false);
    openEditor();
    EXPECT_EQ (ui().getStatus(), "1 sample folder is offline (drive unplugged or moved) - the rest of your crate is here");
    // The offline folder stays in the scan list; reporting it does not remove it.
    EXPECT_EQ (proc.sampleLibrary().scanDirs().size(), 2);
    EXPECT_EQ (ui().onboardingRequests, 1);

    setOnboarded (true);
    proc.sampleLibrary().setScanDirs ({});
    openEditor();
    EXPECT_EQ (ui().onboardingRequests, 0);
    existing.deleteRecursively();
}

TEST_F (EditorShellTest, MelSpreadsTheSelectedPadAndGivesTheBankBack)
{
    const auto dir = bk::test::scratchDir ("bk-mel");
    const auto file = bk::test::writeClick (dir.getChildFile ("keys.wav"), 4410);
    openEditor();
    waitForPadLoad();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    proc.showBank (2);
    in.selectedPad = 5;
    in.melButton.triggerClick();
    // With no sound on the selected pad, MEL only asks for one and stays off.
    ASSERT_TRUE (pumpUntil ([&] { return in.getStatus() == "Put a sound on a pad first, then hit MEL"; }));
    EXPECT_FALSE (in.melButton.getToggleState());

    proc.assignSample (2, 5, 0, file.getFullPathName(), "Keys");
    in.melButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return in.getStatus().startsWith ("MEL MODE: Keys"); }));
    EXPECT_EQ (in.getStatus(), "MEL MODE: Keys root snapped to C, chromatic across 16 pads");
    EXPECT_TRUE (in.melButton.getToggleState());
    // Spreading copies the sound from pad 5 onto the other pads of the bank; pad 11 gets the same
    // file.
    EXPECT_EQ (live (proc).idea.crate.banks[2].pads[11].layers[0].path, file.getFullPathName());

    in.melButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return in.getStatus() == "MEL MODE off - bank restored"; }));
    EXPECT_FALSE (in.melButton.getToggleState());
    // Turning MEL off puts back the bank as it was, so pad 11 is empty again.
    EXPECT_TRUE (live (proc).idea.crate.banks[2].pads[11].layers[0].path.isEmpty());
    // The editor is closed before its scratch folder is deleted.
    closeEditor();
    dir.deleteRecursively();
}

TEST_F (EditorShellTest, BrowserScanWithoutFoldersAsksForOne)
{
    proc.sampleLibrary().setScanDirs ({});
    openEditor();
    ui().browser.onScan();
    EXPECT_EQ (ui().getStatus(), "Add a folder first");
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
    auto in = bk::test::internals (e);
    in.selectedPad = 4;
    // Sets a flash on pad 9 and selects pad 4, so both states appear in the pictures.
    in.padGrid.flash[9] = 0.8f;

    // Indexed by page number, matching the setPage order 0 to 4.
    const char* names[] { "crate", "synth", "808", "mix", "sample" };
    for (int p = 0; p < 5; ++p)
    {
        in.setPage (p);
        EXPECT_TRUE (bk::test::writeSnapshot (e, juce::String ("editor-page-") + names[p] + ".png"));
    }
    in.setPage (0);
    e.setSize (1736, 1092);
    EXPECT_TRUE (bk::test::writeSnapshot (e, "editor-largest.png"));
    // Goes back to the minimum size, because the probes below use pixel positions taken at that
    // size.
    e.setSize (1240, 780);

    // Probes: the background gradient, the selected pad's gold border and the
    // current bank's bright cell.
    const auto shot = e.createComponentSnapshot (e.getLocalBounds());
    const auto corner = shot.getPixelAt (2, 700);
    EXPECT_LT (corner.getRed(), 30);
    EXPECT_LT (corner.getGreen(), 30);
    // padSquare is in the grid's own coordinates; adding the grid's position moves it into the
    // editor's, where the snapshot pixels are.
    const auto selected = in.padGrid.padSquare (4) + in.padGrid.getPosition().toFloat();
    const auto border = shot.getPixelAt ((int) selected.getCentreX(), (int) selected.getY() + 2);
    EXPECT_GT (border.getRed(), 180);
    EXPECT_GT (border.getGreen(), 130);
    EXPECT_LT (border.getBlue(), 120);
    const auto strip = in.bankStrip.cellOf (0) + in.bankStrip.getPosition().toFloat();
    const auto current = shot.getPixelAt ((int) strip.getX() + 6, (int) strip.getBottom() - 4);
    // Samples the same spot in cell 7, taking the strip as sixteen equal cells across its width.
    const auto other = shot.getPixelAt ((int) (strip.getX() + in.bankStrip.getWidth() / 16.0f * 7.0f) + 6, (int) strip.getBottom() - 4);
    EXPECT_GT (current.getBrightness(), other.getBrightness() + 0.2f);
}

TEST_F (EditorShellTest, InfoBoxShowsOnlyOnWideWindows)
{
    live (proc).idea.name = "";
    openEditor();
    auto& e = *editor;
    auto in = bk::test::internals (e);
    auto insetAt = [&e] (int x)
    {
        const auto shot = e.createComponentSnapshot (e.getLocalBounds());
        return shot.getPixelAt (x, 50) == bk::colours::inset;
    };
    EXPECT_FALSE (insetAt (440)) << "no box at 1240";
    EXPECT_TRUE (in.infoBoxBounds().isEmpty());
    // 1290 wide gives 811 high (1290 × 780 / 1240 is 811.45, truncated), which keeps the window's
    // ratio.
    e.setSize (1290, (int) (1290 * 780.0 / 1240.0));
    ASSERT_FALSE (in.infoBoxBounds().isEmpty());
    EXPECT_TRUE (insetAt (in.infoBoxBounds().getX() + 10));
    EXPECT_TRUE (bk::test::writeSnapshot (e, "editor-info-box.png"));

    // At every width that shows it, the box lies between the title and the
    // header's buttons, never under one, and holds its texts.
    for (int w = 1286; w <= 1736; w += 10)
    {
        SCOPED_TRACE (w);
        e.setSize (w, (int) (w * 780.0 / 1240.0));
        const auto box = in.infoBoxBounds();
        ASSERT_FALSE (box.isEmpty());
        // The box must start at x 290 or later, be at least 110 wide and never overlap the first
        // three header buttons.
        EXPECT_GE (box.getX(), 290);
        EXPECT_GE (box.getWidth(), 110);
        for (auto* c : std::initializer_list<juce::Component*> { &in.saveLoadButton, &in.crateButton, &in.bankButton })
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
    auto in = bk::test::internals (e);
    // The tooltip window is a child of the editor, not a desktop window, and it is the only
    // TooltipWindow among the editor's children.
    EXPECT_EQ (in.tooltipWindow.getParentComponent(), &e);
    int windows = 0;
    for (auto* child : e.getChildren())
        windows += dynamic_cast<juce::TooltipWindow*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (windows, 1);
    EXPECT_FALSE (in.syncButton.getTooltip().isEmpty());

    in.tooltipWindow.displayTip (in.syncButton.getScreenBounds().getCentre(), in.syncButton.getTooltip());
    ASSERT_TRUE (in.tooltipWindow.isVisible());
    const auto tip = in.tooltipWindow.getBounds();
    // The tip must fit inside the editor and be between 41 and 380 px wide.
    EXPECT_TRUE (e.getLocalBounds().contains (tip));
    EXPECT_GT (tip.getWidth(), 40);
    EXPECT_LE (tip.getWidth(), 380);
    const auto shot = in.tooltipWindow.createComponentSnapshot (in.tooltipWindow.getLocalBounds());
    EXPECT_EQ (shot.getPixelAt (3, shot.getHeight() / 2), bk::colours::panel);
    EXPECT_TRUE (bk::test::writeSnapshot (e, "editor-tooltip.png"));
    // Hides the tip so it does not stay up after the check.
    in.tooltipWindow.hideTip();
}
} // namespace
