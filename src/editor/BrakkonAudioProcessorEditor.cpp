#include "editor/BrakkonAudioProcessorEditor.h"

#include "editor/OnboardingOverlay.h"
#include "editor/WindowEventWake.h"

#include "look/KeptComponentImage.h"
#include "look/Look.h"
#include "model/Documents.h"
#include "base/AudioFileReading.h"
#include "base/WorkerPool.h"
#include "processor/BrakkonAudioProcessor.h"

const char* const BrakkonAudioProcessorEditor::pageNames[numPages] {
    "THE CRATE",
    "ZEDAZIROV - drop any sound on an OSC, or ask for an AI PATCH",
    "SUBVORN - the 808 engine. Play the low keys",
    "ZUZAVUV - level, FX and routing per instrument",
    "SAMPLEVORN - chop it, rack it, flip it anywhere",
};

BrakkonAudioProcessorEditor::BrakkonAudioProcessorEditor (BrakkonAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), audioProcessor (owner), changesListed (owner.sampleLibrary().changeCount()),
      browser (owner), headerFields ([this] { return audioProcessor.readIdea(); },
                                     [this] (const auto& change) { audioProcessor.editIdea (change); })
{
    setLookAndFeel (&lookAndFeel);
    // The pictures (the watermark, the mascot and its silhouette) are
    // decoded once while instruments live in the process: on the window's own
    // strand of the pool while the window is built, not in its making or its
    // first paint.
    pictures.post ([] (const bk::CancelFlag&) { bk::mascotGhost(); });
    pictures.post ([] (const bk::CancelFlag&) { bk::qmmMark(); });

    // The window draws every one of its pixels (the background and the glow
    // under everything else): the host's window leaves its area to it and
    // draws nothing under it.
    setOpaque (true);

    addAndMakeVisible (browser);
    wireCrate();
    addAndMakeVisible (padGrid);
    addAndMakeVisible (bankStrip);

    padEditPanel = new PadEditPanel (audioProcessor);
    mixerPanel = new MixerPanel (audioProcessor);
    tabs.addTab ("PAD EDIT", juce::Colours::transparentBlack, padEditPanel, true);
    tabs.addTab ("MIXER", juce::Colours::transparentBlack, mixerPanel, true);
    tabs.setTabBarDepth (26);
    // The tab not shown is taken off the tabs: it keeps the window's look
    // so that it draws the same while apart (the work ahead draws it).
    padEditPanel->setLookAndFeel (&lookAndFeel);
    mixerPanel->setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (tabs);

    browser.onAssign = [this] (const juce::String& path, const juce::String& name) { assignToPad (selectedPad, path, name); };
    browser.onAddFolders = [this] { chooseScanFolder(); };
    browser.onScan = [this] { scanSavedFolders(); };
    padEditPanel->onChanged = [this]
    {
        padGrid.repaint();
        bankStrip.repaint();
    };
    padEditPanel->onStatus = [this] (const juce::String& m) { setStatus (m); };

    buildHeader();

    setResizable (true, true);
    setResizeLimits (defaultWidth, defaultHeight, maxWidth, maxHeight);
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio ((double) defaultWidth / (double) defaultHeight);
    setSize (defaultWidth, defaultHeight);

    padEditPanel->showPad (audioProcessor.shownBank(), 0);
    startPadLoad();
    if (const int last = audioProcessor.readIdea().lastPage; last != 0)
        setPage (last);
    // What lies over the glow keeps its drawing in an image: a pulse of the
    // glow repaints the background and blits these, and each repaints
    // itself only where it changed.
    // The page parts' images can be made ready ahead while they are hidden.
    for (auto* c : std::initializer_list<juce::Component*> { &browser, &padGrid, &bankStrip, &tabs })
        c->setCachedComponentImage (new bk::KeptComponentImage (*c));
    for (auto* c : std::initializer_list<juce::Component*> { &saveLoadButton, &crateButton, &bankButton, &rollButton, &syncButton,
                                                             &melButton, &lightButton, &synButton, &subButton, &mixButton,
                                                             &smpButton, &gearButton, &rateBox })
        c->setBufferedToImage (true);

    addStatusConditions();
    runStartupChecks();
    refreshIdeaView();
    warmUntilPainted = true;
    warmFirstPaint();
    startTimer (timerIntervalMs);
    // The host puts the window on the screen before this task ends.
    beforeFirstPaint.triggerAsyncUpdate();
}

BrakkonAudioProcessorEditor::~BrakkonAudioProcessorEditor()
{
    stopTimer();
    padLoads.cancelAndWait();
    padEditPanel->setLookAndFeel (nullptr);
    mixerPanel->setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
    relinkChooser.reset();
    fileChooser.reset();
    onboarding.reset();
}

juce::Component* BrakkonAudioProcessorEditor::madePage (int p) const noexcept
{
    switch (p)
    {
        case 1: return pages.synthPanel.get();
        case 2: return pages.subPanel.get();
        case 3: return pages.mixPage.get();
        case 4: return pages.samplePanel.get();
        default: return nullptr;
    }
}

juce::Component& BrakkonAudioProcessorEditor::makePage (int p)
{
    jassert (p >= 1 && p < numPages);
    p = juce::jlimit (1, numPages - 1, p);
    if (auto* made = madePage (p))
        return *made;

    const auto status = [this] (const juce::String& m) { setStatus (m); };
    juce::Component* c = nullptr;
    switch (p)
    {
        case 1:
            pages.synthPanel = std::make_unique<SynthPanel> (audioProcessor);
            pages.synthPanel->onStatus = status;
            pages.synthPanel->onPadsChanged = [this] { refreshAll(); };
            c = pages.synthPanel.get();
            break;
        case 2:
            pages.subPanel = std::make_unique<SubPanel> (audioProcessor);
            pages.subPanel->onStatus = status;
            pages.subPanel->onPadPrinted = [this] (int bank, int pad) { padPrinted (bank, pad); };
            c = pages.subPanel.get();
            break;
        case 3:
            pages.mixPage = std::make_unique<MixPage> (audioProcessor);
            pages.mixPage->onStatus = status;
            c = pages.mixPage.get();
            break;
        default:
            pages.samplePanel = std::make_unique<SamplePanel> (audioProcessor);
            pages.samplePanel->onStatus = status;
            pages.samplePanel->onPadsChanged = [this] { refreshAll(); };
            pages.samplePanel->getSelectedPad = [this] { return selectedPad; };
            c = pages.samplePanel.get();
            break;
    }
    // A page is drawn opaque, as one picture of itself over the window's
    // background and glow (composed where either changed), so the window
    // draws nothing under it. It lies under the crate's tabs and everything
    // after them (the header, the tooltips, the onboarding overlay).
    c->setOpaque (true);
    c->setCachedComponentImage (new bk::KeptComponentImage (*c, this));
    c->setVisible (false);
    addChildComponent (c, getIndexOfChildComponent (&tabs));
    c->setBounds (pageArea);
    return *c;
}

void BrakkonAudioProcessorEditor::wireCrate()
{
    padGrid.shownIdea = [this]() -> const bk::IdeaState& { return shownIdea(); };
    padGrid.currentBank = [this] { return audioProcessor.shownBank(); };
    padGrid.selectedPad = [this] { return selectedPad; };
    padGrid.onSelect = [this] (int bank, int pad)
    {
        selectedPad = pad;
        padEditPanel->showPad (bank, pad);
    };
    padGrid.onPlay = [this] (int bank, int pad, float velocity, bool noteOn)
    { audioProcessor.pushPadEvent ({ bank, pad, velocity, noteOn }); };
    padGrid.onMenu = [this] (int pad) { padMenu (pad); };
    padGrid.onSampleDropped = [this] (int pad, const juce::String& path, const juce::String& name) { assignToPad (pad, path, name); };
    padGrid.onFilesDropped = [this] (int firstPad, const juce::StringArray& files) { assignFilesToPads (firstPad, files); };

    bankStrip.shownIdea = padGrid.shownIdea;
    bankStrip.currentBank = padGrid.currentBank;
    bankStrip.onBankChosen = [this] (int b)
    {
        audioProcessor.showBank (b);
        audioProcessor.editIdea ([b] (bk::IdeaState& i) { i.selectedBank = b; });
        padEditPanel->showPad (b, selectedPad);
        headerFields.show (shownIdea());
        padGrid.repaint();
    };
}

const bk::IdeaState& BrakkonAudioProcessorEditor::shownIdea()
{
    // The version is read before the copy: an edit landing in between moves
    // it again, and the next call reads once more.
    const auto version = audioProcessor.editVersion();
    if (! ideaCopyRead || version != ideaCopyVersion)
    {
        ideaCopy = audioProcessor.readIdea();
        ideaCopyVersion = version;
        ideaCopyRead = true;
    }
    ideaCopy.selectedBank = juce::jlimit (0, bk::Crate::numBanks - 1, audioProcessor.shownBank());
    return ideaCopy;
}

void BrakkonAudioProcessorEditor::buildHeader()
{
    const auto idea = audioProcessor.readIdea();

    for (auto* b : { &rollButton, &synButton, &subButton, &mixButton, &smpButton, &lightButton, &syncButton })
        b->setClickingTogglesState (true);

    syncButton.setTooltip ("Master BPM sync - pads with SYNC on stretch to the host tempo");
    melButton.setTooltip ("MEL MODE on/off: split the selected pad's sound chromatically across the bank (pad 1 = C)");
    lightButton.setTooltip ("LIGHT SHOW: the stage pulses colors to the tempo");
    synButton.setTooltip ("ZEDAZIROV: the synth/sampler page");
    subButton.setTooltip ("SUBVORN: the 808 / sub bass engine");
    mixButton.setTooltip ("ZUZAVUV: sections, FX and output routing for every instrument");
    smpButton.setTooltip ("SAMPLEVORN: the sample editor - chop it, rack it, flip it");

    melButton.getProperties().set ("purple", true);
    lightButton.getProperties().set ("greenOn", true);
    synButton.getProperties().set ("cyanOn", true);
    subButton.getProperties().set ("flameOn", true);
    smpButton.getProperties().set ("magentaOn", true);

    rollButton.setToggleState (audioProcessor.rollEnabled(), juce::dontSendNotification);

    melButton.onClick = [this] { toggleMelMode(); };
    saveLoadButton.onClick = [this] { showIdeaMenu(); };
    crateButton.onClick = [this] { showCrateMenu(); };
    bankButton.onClick = [this] { showBankMenu(); };
    gearButton.onClick = [this] { showGearMenu(); };
    rollButton.onClick = [this] { audioProcessor.setRoll (rollButton.getToggleState()); };
    headerFields.toggle (syncButton, &bk::IdeaState::masterSync, {}, [this]
    {
        setStatus (syncButton.getToggleState() ? "Master BPM sync ON" : "Master BPM sync OFF");
        padGrid.repaint();
    });
    headerFields.toggle (lightButton, &bk::IdeaState::lightShow, {}, [this]
    {
        setStatus (lightButton.getToggleState() ? "LIGHT SHOW on - stage pulses to the tempo" : "LIGHT SHOW off");
        repaint();
    });
    synButton.onClick = [this] { setPage (synButton.getToggleState() ? 1 : 0); };
    subButton.onClick = [this] { setPage (subButton.getToggleState() ? 2 : 0); };
    mixButton.onClick = [this] { setPage (mixButton.getToggleState() ? 3 : 0); };
    smpButton.onClick = [this] { setPage (smpButton.getToggleState() ? 4 : 0); };

    // The note-repeat rates in the order of the idea's rollRate.
    static constexpr const char* rollRateItems[] { "1/8", "1/16", "1/32", "1/8T", "1/16T" };
    static_assert (std::size (rollRateItems) == bk::numRollRates, "one item for each roll rate");
    for (int i = 0; i < bk::numRollRates; ++i)
        rateBox.addItem (rollRateItems[i], i + 1);
    headerFields.box (rateBox, &bk::IdeaState::rollRate);

    headerFields.alsoShow ([this] (const bk::IdeaState& i)
    {
        const auto& bank = i.crate.banks[(size_t) juce::jlimit (0, bk::Crate::numBanks - 1, i.selectedBank)];
        melButton.setToggleState (bk::isMelName (bank.name), juce::dontSendNotification);
    });
    headerFields.show (idea);

    for (juce::Component* c : std::initializer_list<juce::Component*> { &saveLoadButton, &crateButton, &bankButton,
                                                                         &rollButton, &syncButton, &melButton,
                                                                         &lightButton, &synButton, &subButton,
                                                                         &mixButton, &smpButton, &rateBox, &gearButton })
        addAndMakeVisible (c);
}

juce::Rectangle<int> BrakkonAudioProcessorEditor::headerRow (int width)
{
    return juce::Rectangle<int> (0, 0, width, headerHeight).reduced (10, 18);
}

void BrakkonAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    auto area = getLocalBounds();
    auto header = area.removeFromTop (juce::jmin (headerHeight, area.getHeight()));
    auto row = header.reduced (10, 18);

    // Right to left: each control, then the gap to its left neighbour.
    const std::pair<juce::Component*, int> controls[] {
        { &gearButton, 34 }, { nullptr, 6 },  { &rateBox, 68 },    { nullptr, 4 },  { &rollButton, 62 },
        { nullptr, 8 },      { &mixButton, 58 }, { nullptr, 4 },   { &subButton, 58 }, { nullptr, 4 },
        { &synButton, 58 },  { nullptr, 4 },  { &smpButton, 58 },  { nullptr, 8 },  { &lightButton, 34 },
        { nullptr, 6 },      { &melButton, 62 }, { nullptr, 6 },   { &syncButton, 72 }, { nullptr, 14 },
        { &bankButton, 74 }, { nullptr, 6 },  { &crateButton, 74 }, { nullptr, 6 }, { &saveLoadButton, 74 },
    };
    auto right = row.removeFromRight (juce::jmin (868, row.getWidth()));
    for (const auto& [c, width] : controls)
    {
        auto slot = right.removeFromRight (juce::jmin (width, right.getWidth()));
        if (c == &rateBox)
            c->setBounds (slot.reduced (0, 1));
        else if (c != nullptr)
            c->setBounds (slot);
    }

    auto content = area.reduced (10, 8);
    browser.setBounds (content.removeFromLeft (juce::jmin ((int) (0.245 * w), content.getWidth())));
    content.removeFromLeft (juce::jmin (10, content.getWidth()));
    pageArea = content;
    for (int p = 1; p < numPages; ++p)
        if (auto* made = madePage (p))
            made->setBounds (pageArea);

    auto crate = pageArea;
    bankStrip.setBounds (crate.removeFromTop (juce::jmin (34, crate.getHeight())));
    crate.removeFromTop (juce::jmin (6, crate.getHeight()));
    tabs.setBounds (crate.removeFromBottom (juce::jmin ((int) (0.3 * h), crate.getHeight())));
    crate.removeFromBottom (juce::jmin (6, crate.getHeight()));
    padGrid.setBounds (crate);

    if (onboarding != nullptr)
        onboarding->setBounds (getLocalBounds());

    // What the pages keep is drawn again ahead for the new size.
    ahead.step = 0;
    ahead.band = 0;
    ahead.done = false;
    ahead.sinceMs = juce::Time::getMillisecondCounter();
    if (warmUntilPainted)
    {
        warmFirstPaint();
        // The drawing ahead of the first paint starts again at this size.
        beforeFirstPaint.restart();
    }
}

void BrakkonAudioProcessorEditor::setPage (int p)
{
    p = juce::jlimit (0, numPages - 1, p);
    // What a switch changes: the page area and the glow around the glow
    // rectangle it leaves and the one it comes to (the header's title, the
    // browser column and what the controls repaint themselves stay).
    juce::RectangleList<int> changed (pageArea);
    changed.add (glowArea().expanded (60));
    page = p;
    const int focus = pageFocus[p];
    audioProcessor.editIdea ([p, focus] (bk::IdeaState& i) {
        i.lastPage = p;
        if (focus >= 0)
            i.midiFocus = focus;
    });

    synButton.setToggleState (p == 1, juce::dontSendNotification);
    subButton.setToggleState (p == 2, juce::dontSendNotification);
    mixButton.setToggleState (p == 3, juce::dontSendNotification);
    smpButton.setToggleState (p == 4, juce::dontSendNotification);

    bankStrip.setVisible (p == 0);
    padGrid.setVisible (p == 0);
    tabs.setVisible (p == 0);
    if (p != 0)
        makePage (p);
    for (int i = 1; i < numPages; ++i)
        if (auto* made = madePage (i))
            made->setVisible (p == i);

    switch (p)
    {
        case 1: pages.synthPanel->refresh(); break;
        case 2: pages.subPanel->refresh(); break;
        case 3: pages.mixPage->refresh(); break;
        case 4: pages.samplePanel->refresh(); break;
        default: break;
    }

    // A banner names the page: it passes in the shortest time a line is
    // given, and a line that stands comes back after it.
    setStatus (pageNames[p], BrowserPanel::shortestReadingMs);
    changed.add (glowArea().expanded (60));
    changed.clipTo (getLocalBounds());
    for (const auto& r : changed)
        repaint (r);
    if (warmUntilPainted)
    {
        warmFirstPaint();
        beforeFirstPaint.restart();
    }
}

void BrakkonAudioProcessorEditor::refreshAll()
{
    const int bank = juce::jlimit (0, 15, audioProcessor.shownBank());
    padEditPanel->showPad (bank, selectedPad);
    mixerPanel->refresh();
    browser.refreshShown();

    const auto idea = audioProcessor.readIdea();
    headerFields.show (idea);
    // The tick's copy is taken again too.
    ideaViewRead = false;
    bankStrip.repaint();
    padGrid.repaint();
}

void BrakkonAudioProcessorEditor::setStatus (const juce::String& message, juce::uint32 readMs)
{
    ++statusesSet;
    browser.setStatus (message, readMs);
}

void BrakkonAudioProcessorEditor::setStandingStatus (const juce::String& message)
{
    ++statusesSet;
    browser.setStandingStatus (message);
}

juce::String BrakkonAudioProcessorEditor::getStatus() const
{
    return browser.statusLabel.getText();
}

void BrakkonAudioProcessorEditor::assignToPad (int pad, const juce::String& path, const juce::String& name)
{
    if (! juce::isPositiveAndBelow (pad, 16))
        return;
    const int bank = juce::jlimit (0, 15, audioProcessor.shownBank());
    audioProcessor.assignSample (bank, pad, 0, path, name);
    selectedPad = pad;
    padEditPanel->showPad (bank, pad);
    padGrid.repaint();
    bankStrip.repaint();
    // The pad keeps the sound's path either way (a relinked folder brings it
    // back); one that did not decode is said to be silent, and why.
    if (! audioProcessor.sampleCache().contains (path))
        setStatus (bk::unreadableSoundMessage (juce::File (path)) + " - PAD " + juce::String (pad + 1)
                   + " stays silent");
    else
        setStatus (name + "  ->  PAD " + juce::String (pad + 1));
}

void BrakkonAudioProcessorEditor::padPrinted (int bank, int pad)
{
    if (padEditPanel->showsPad (bank, pad))
        padEditPanel->refresh();
    if (bank == juce::jlimit (0, 15, audioProcessor.shownBank()))
        padGrid.repaintPad (pad);
    // The bank's cell is drawn as holding sounds now.
    bankStrip.repaint();
}

void BrakkonAudioProcessorEditor::toggleMelMode()
{
    applyMel (audioProcessor.shownBank(), selectedPad, "Put a sound on a pad first, then hit MEL");
}

void BrakkonAudioProcessorEditor::timerCallback()
{
    // A window that went away above this one (a chooser, a menu, a drag
    // image) leaves its exposure queued where the event loop may not see it.
    bk::handleQueuedWindowEvents (lifeline);
    const auto statusesBefore = statusesSet;
    // Read first: the index's read moves what it finds aside before it ends.
    const bool indexRead = audioProcessor.sampleLibrary().isLoaded();
    if (const int moved = bk::damagedDocumentsMovedCount(); moved != documentsMovedTold)
    {
        const int fresh = startDocumentsPending ? -1 : moved - documentsMovedTold;
        documentsMovedTold = moved;
        setStatus (damagedDocumentsText (fresh));
    }
    startDocumentsPending = startDocumentsPending && ! indexRead;
    if (audioProcessor.insertRack().notAnInsertCount() != keptInsertsTold)
        tellKeptInserts();
    if (audioProcessor.restoreCount() != restoresTold)
        tellRestoreProblem();
    if (const int reports = audioProcessor.sampleLibrary().saveReportCount(); reports != saveReportsTold)
    {
        saveReportsTold = reports;
        setStatus (audioProcessor.sampleLibrary().saveReport());
    }
    listLibraryChanges (juce::Time::getMillisecondCounter());
    if (! factoryInstallLooked)
        tellFactoryProblem();
    statusConditions.tick (browser.clock());
    showOnCardIfTold (statusesBefore);
    tick();
    startPaintAhead();
    // The work ahead runs only in a window on the screen, once its size has
    // held for a moment.
    if (! ahead.done && isShowing() && juce::Time::getMillisecondCounter() - ahead.sinceMs >= aheadSettleMs)
        workAhead (aheadBudgetMs);
    keepScreenImage (juce::Time::getMillisecondCounter());
}

void BrakkonAudioProcessorEditor::listLibraryChanges (juce::uint32 nowMs)
{
    // Every path that adds to the library (a bounce, a print, a resample,
    // MAKE IT's USE, a scan) and every take-in of another instance's saves
    // comes to the list here: the list shows its category or search again,
    // the chosen row kept, and the status line keeps its message.
    const int changes = audioProcessor.sampleLibrary().changeCount();
    if (changes == changesListed || browser.isListing() || nowMs - listedAgainMs < listAgainMs)
        return;
    changesListed = changes;
    listedAgainMs = nowMs;
    browser.listAgain();
}

bool BrakkonAudioProcessorEditor::keepScreenImage (juce::uint32 nowMs)
{
    // The time first: whether a top-level window shows asks the window
    // system (a round trip to the X server), too dear for every tick.
    if (nowMs - lastScreenUseMs < keepScreenImageMs)
        return false;
    if (! isShowing() || getPeer() == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return false;
    screenImageUsed (nowMs);
    // The header's top left pixel: the window's own drawing, painted again
    // as it is.
    repaint (0, 0, 1, 1);
    return true;
}
