/*
 * Gives tests and benchmarks direct reach into one BrakkonAudioProcessorEditor. Each field is a
 * reference bound to the editor's own member, and each method forwards to the editor's step of the
 * same name. Because the fields are references, reading one sees the editor's current state and
 * writing one changes it in place, so a test can set the pulse, hue or last tick time and then
 * tick or paint. A view keeps no state of its own, so a fresh one costs only the binding of its
 * references. It must not be used after the editor it was made from is destroyed.
 */
#pragma once

#include "editor/BrakkonAudioProcessorEditor.h"

namespace bk::test
{
// The window's parts, state and steps, for tests and benchmarks. Only they use
// this; the window names it as a friend. A host sees the window's public face
// only.
struct EditorInternals
{
    using Editor = BrakkonAudioProcessorEditor;
    using GlowMask = Editor::GlowMask;

    // Copies of the editor's timing and band constants, so a test can work out expected counts
    // from the same values the editor uses.
    static constexpr auto beatHoldMs = Editor::beatHoldMs;
    static constexpr auto glowFadeMs = Editor::glowFadeMs;
    static constexpr auto beforeBandHeight = Editor::beforeBandHeight;
    static constexpr auto beforeBudgetMs = Editor::beforeBudgetMs;
    static constexpr auto aheadBudgetMs = Editor::aheadBudgetMs;
    // p indexes the editor's page name table directly with no range check, so it must be a valid
    // page number.
    static const char* pageName (int p) { return Editor::pageNames[p]; }
    // Returns the editor's static hook itself, not a copy. Assigning to it changes the file check
    // for every window until it is set back.
    static std::function<int (const juce::String&)>& fileStatus() { return Editor::fileStatus; }
    // Also a reference to the class-wide hook, so a test can replace how every window opens the
    // relink chooser.
    static Editor::RelinkChooserOpener& openRelinkChooser() { return Editor::openRelinkChooser; }

    // Binds each reference once. A reference can't be reseated, so this view always aliases the
    // editor given here.
    explicit EditorInternals (Editor& e)
        : window (e), selectedPad (e.selectedPad), fileDropsFinished (e.fileDropsFinished),
          changesListed (e.changesListed), documentJobsFinished (e.documentJobsFinished),
          padLoadsFinished (e.padLoadsFinished), onboardingRequests (e.onboardingRequests),
          padMenuHandler (e.padMenuHandler), confirmHandler (e.confirmHandler), lastSoundMs (e.lastSoundMs),
          drawnGlow (e.drawnGlow), lastBpm (e.lastBpm), lastIdeaName (e.lastIdeaName), lightPhase (e.lightPhase),
          lastTickMs (e.lastTickMs), beatCount (e.beatCount), pulse (e.pulse), hue (e.hue),
          tooltipWindow (e.tooltipWindow), browser (e.browser), padGrid (e.padGrid), bankStrip (e.bankStrip),
          pageArea (e.pageArea), tabs (e.tabs), padEditPanel (e.padEditPanel), mixerPanel (e.mixerPanel),
          saveLoadButton (e.saveLoadButton), crateButton (e.crateButton), bankButton (e.bankButton),
          rollButton (e.rollButton), syncButton (e.syncButton), melButton (e.melButton), lightButton (e.lightButton),
          synButton (e.synButton), subButton (e.subButton), mixButton (e.mixButton), smpButton (e.smpButton),
          gearButton (e.gearButton), rateBox (e.rateBox), onboarding (e.onboarding), relinkChooser (e.relinkChooser),
          glowMasks (e.glowMasks), flareMasks (e.flareMasks), glowFrame (e.glowFrame)
    {
    }

    // The editor that every wrapper below forwards to, and that every field belongs to.
    Editor& window;

    // Counters of finished work and requests, kept for tests.
    int& selectedPad;
    int& fileDropsFinished;
    // The library's changes the list has been asked to show.
    int& changesListed;
    int& documentJobsFinished;
    int& padLoadsFinished;
    int& onboardingRequests;
    // Stand-ins for a person: the pad grid's menu, a yes/no question.
    std::function<void (int)>& padMenuHandler;
    // Receives the question's text and a callback that takes the answer; whoever stands in answers
    // by calling that callback.
    std::function<void (const juce::String&, std::function<void (bool)>)>& confirmHandler;

    // The light show's state.
    juce::uint32& lastSoundMs;
    juce::Colour& drawnGlow;
    double& lastBpm;
    juce::String& lastIdeaName;
    double& lightPhase;
    juce::uint32& lastTickMs;
    int& beatCount;
    float& pulse;
    float& hue;

    // The window's parts.
    juce::TooltipWindow& tooltipWindow;
    BrowserPanel& browser;
    PadGridComponent& padGrid;
    BankStripComponent& bankStrip;
    juce::Rectangle<int>& pageArea;
    juce::TabbedComponent& tabs;
    // References to the editor's pointers, not copies of their values, so they follow whichever
    // panel the editor holds at the moment of use.
    PadEditPanel*& padEditPanel;
    MixerPanel*& mixerPanel;
    bk::IconButton &saveLoadButton, &crateButton, &bankButton, &rollButton, &syncButton, &melButton, &lightButton, &synButton,
        &subButton, &mixButton, &smpButton, &gearButton;
    juce::ComboBox& rateBox;
    // The owning pointers by reference: a test can see whether the card or chooser exists, or
    // reset it, and the editor sees the change.
    std::unique_ptr<OnboardingOverlay>& onboarding;
    std::unique_ptr<juce::FileChooser>& relinkChooser;

    // The glow's kept coverage and composed frame.
    std::array<GlowMask, 2>& glowMasks;
    std::array<GlowMask, 2>& flareMasks;
    // The composed glow frame as the editor keeps it, shared rather than copied.
    Editor::GlowFrame& glowFrame;

    // Pages and status.
    void setPage (int p) { window.setPage (p); }
    int getPage() const noexcept { return window.getPage(); }
    void refreshAll() { window.refreshAll(); }
    void setStatus (const juce::String& message) { window.setStatus (message); }
    juce::String getStatus() const { return window.getStatus(); }
    void assignToPad (int pad, const juce::String& path, const juce::String& name) { window.assignToPad (pad, path, name); }
    SynthPanel& synthPanel() { return window.synthPanel(); }
    SubPanel& subPanel() { return window.subPanel(); }
    MixPage& mixPage() { return window.mixPage(); }
    SamplePanel& samplePanel() { return window.samplePanel(); }
    juce::Component* madePage (int p) const noexcept { return window.madePage (p); }
    juce::Component& makePage (int p) { return window.makePage (p); }
    // Reads the editor's page field directly, whereas getPage goes through the editor's own
    // method.
    int page() const noexcept { return window.page; }

    // The pad menu.
    void padMenu (int pad) { window.padMenu (pad); }
    juce::PopupMenu buildPadMenu (int bank, int pad) const { return window.buildPadMenu (bank, pad); }
    void padMenuChosen (int id, int bank, int pad) { window.padMenuChosen (id, bank, pad); }

    // The header menus and what their choosers' files do.
    void showIdeaMenu() { window.showIdeaMenu(); }
    void showCrateMenu() { window.showCrateMenu(); }
    void showBankMenu() { window.showBankMenu(); }
    void showGearMenu() { window.showGearMenu(); }
    juce::PopupMenu buildIdeaMenu() const { return window.buildIdeaMenu(); }
    juce::PopupMenu buildCrateMenu() const { return window.buildCrateMenu(); }
    juce::PopupMenu buildBankMenu (int bank) const { return window.buildBankMenu (bank); }
    juce::PopupMenu buildGearMenu() const { return window.buildGearMenu(); }
    void ideaMenuChosen (int id) { window.ideaMenuChosen (id); }
    void crateMenuChosen (int id) { window.crateMenuChosen (id); }
    void bankMenuChosen (int id, int bank) { window.bankMenuChosen (id, bank); }
    void gearMenuChosen (int id) { window.gearMenuChosen (id); }
    void saveIdeaTo (const juce::File& f) { window.saveIdeaTo (f); }
    void loadIdeaFrom (const juce::File& f) { window.loadIdeaFrom (f); }
    void saveCrateTo (const juce::File& f) { window.saveCrateTo (f); }
    void loadCrateFrom (const juce::File& f) { window.loadCrateFrom (f); }
    void saveBankTo (const juce::File& f, int bank) { window.saveBankTo (f, bank); }
    void loadBankFrom (const juce::File& f, int bank) { window.loadBankFrom (f, bank); }
    void saveAllBanksTo (const juce::File& folder) { window.saveAllBanksTo (folder); }
    void suggestDrums (int bank) { window.suggestDrums (bank); }

    // The library's folders, the first-run card and the pad loads.
    void addScanFolder (const juce::String& path) { window.addScanFolder (path); }
    void scanSavedFolders() { window.scanSavedFolders(); }
    // fromOnboarding defaults to false in this view. The flag is passed through unchanged, and the
    // editor's result is returned as is.
    bool startLibraryScan (const juce::StringArray& dirs, bool fromOnboarding = false)
    {
        return window.startLibraryScan (dirs, fromOnboarding);
    }
    void scanProgress (OnboardingOverlay* card, int done, int total) { window.scanProgress (card, done, total); }
    void startPadLoad() { window.startPadLoad(); }
    bool isPadLoading() const { return window.isPadLoading(); }
    void showOnboarding() { window.showOnboarding(); }
    juce::StringArray blockedScanRoots() const { return window.blockedScanRoots(); }
    // Takes the list by value and moves it into the editor's call, so the caller's own list is
    // left untouched.
    void relinkFolders (juce::StringArray folders) { window.relinkFolders (std::move (folders)); }

    // The timer's step and what the window shows and draws.
    void tick() { window.tick(); }
    // The window's timer stopped, for a test that steps what the timer does
    // by a clock of its own.
    void stopTimer() { static_cast<juce::Timer&> (window).stopTimer(); }
    // What a tick at nowMs does for the lines that stand while their
    // condition holds (the Standalone without an audio output, an insert
    // window open...), the card's copy of the status line included.
    void tellStandingLines (juce::uint32 nowMs)
    {
        // The status set is copied before the conditions tick, so showOnCardIfTold receives the
        // state from before the tick; taken afterwards, it would equal the current state.
        const auto before = window.statusesSet;
        // Steps only the standing-line conditions at the given time, not the rest of the editor's
        // tick.
        window.statusConditions.tick (nowMs);
        window.showOnCardIfTold (before);
    }
    // What the library's changes do to the list at nowMs.
    void listLibraryChanges (juce::uint32 nowMs) { window.listLibraryChanges (nowMs); }
    const bk::IdeaState& shownIdea() { return window.shownIdea(); }
    void refreshIdeaView() { window.refreshIdeaView(); }
    bool beatRunning() const noexcept { return window.beatRunning(); }
    juce::Colour glowColour() const { return window.glowColour(); }
    juce::Colour flareColour() const { return window.flareColour(); }
    juce::Rectangle<int> glowArea() const { return window.glowArea(); }
    juce::RectangleList<int> glowRepaintArea() { return window.glowRepaintArea(); }
    juce::Rectangle<int> infoBoxBounds() const { return window.infoBoxBounds(); }
    std::vector<bk::PaintedText> infoBoxLabels() const { return window.infoBoxLabels(); }
    bk::Backdrop& pageBackdrop() noexcept { return window.pageBackdrop(); }
    const bk::Backdrop::Picture& pagePicture() const noexcept { return window.pagePicture(); }
    bool workAhead (double budgetMs) { return window.workAhead (budgetMs); }
    bool workAheadDone() const noexcept { return window.workAheadDone(); }
    bool paintAhead (double budgetMs) { return window.paintAhead (budgetMs); }
    bool paintAheadDone() const noexcept { return window.paintAheadDone(); }
    // Read straight from the editor's before-first-paint record rather than through a method.
    double longestPaintAheadTaskMs() const noexcept { return window.beforeFirstPaint.longestTaskMs; }
    static constexpr auto keepScreenImageMs = Editor::keepScreenImageMs;
    // The caller supplies nowMs, so a test can step this clock without waiting on real time.
    bool keepScreenImage (juce::uint32 nowMs) { return window.keepScreenImage (nowMs); }
    // The time of the screen image's last use as the editor recorded it, for comparing against
    // keepScreenImageMs.
    juce::uint32 lastScreenUseMs() const noexcept { return window.lastScreenUseMs; }
};

// Each call makes a new view over e. Views share nothing but the editor they refer to.
inline EditorInternals internals (BrakkonAudioProcessorEditor& e)
{
    // Built as a prvalue, so the returned view is constructed in place and its references bind
    // straight to e's members.
    return EditorInternals (e);
}
} // namespace bk::test
