#pragma once

#include "widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace bk
{
class Library;
namespace test
{
struct OnboardingInternals;
}
} // namespace bk

// The first-run card laid over the whole editor: it lists the folders the
// library scans (each with a tick to leave it out), adds folders, starts the
// scan of the ticked ones and shows its progress, and ends onboarding
// (START DIGGING). The scan itself belongs to the library; the card asks its
// owner for it (onScan), and the owner hands the scan's progress to the card
// that asked for it. Message thread only.
class OnboardingOverlay : public juce::Component
{
public:
    // shownSoundCount: the sound count the window shows, taken while a scan
    // or a search holds the library's lock.
    OnboardingOverlay (bk::Library& library, int shownSoundCount);
    ~OnboardingOverlay() override;

    // SCAN MY SOUNDS asks for a scan of the ticked folders; the owner starts
    // it, or answers with showRefused.
    std::function<void (const juce::StringArray& folders)> onScan;
    // START DIGGING, once onboarding is marked done: the owner closes the
    // card (it may destroy it from here).
    std::function<void()> onStartDigging;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Hears presses on START DIGGING, which say why it is disabled.
    void mouseDown (const juce::MouseEvent& e) override;

    // Written by the editor's scan callbacks while this card's scan runs.
    void showProgress (int done, int total);
    // `unreadable`: what the scan says of the files it could not read
    // (empty when it read them all); `unsaved`: the status line's words for
    // what the library could not save (empty when all is saved).
    void showFinished (int added, const juce::String& unreadable = {}, const juce::String& unsaved = {});
    // A message of the window's (a start-up problem, a save that failed)
    // that the status line shows beneath the card: shown on the card's
    // message line too, unless the card's scan is running (its progress and
    // its end hold that line, and the end says what could not be saved).
    void showNotice (const juce::String& message);
    // A notice that no longer holds (the window took its line back): the
    // message line is cleared when it still shows it.
    void takeBackNotice (const juce::String& message);
    // The editor refused this card's scan (another one runs): the card goes
    // back to where it was before SCAN MY SOUNDS and says why.
    void showRefused();

    // "  -  about N min left" / "  -  about Ns left", or empty: the time the
    // rest of a scan will take at the pace of the first `done` files.
    static juce::String estimateText (int done, int total, juce::uint32 elapsedMs);
    // The width of the progress bar's gold fill inside a bar of barWidth.
    static float fillWidth (float barWidth, float progress);
    // The card's message once its scan has brought `added` sounds and could
    // not read what `unreadable` says. When the library could not be saved
    // (`unsaved`, the status line's words), that is said in place of
    // calling the user ready.
    static juce::String finishedText (int added, const juce::String& unreadable = {}, const juce::String& unsaved = {});
    // What SCAN MY SOUNDS says with no folder ticked, until one is.
    static constexpr const char* noFolderTickedText = "Check at least one folder first";
    // What a press on the disabled START DIGGING says.
    static constexpr const char* emptyCrateText = "Your crate is empty - add a folder, then SCAN MY SOUNDS";
    // How faded a disabled START DIGGING is drawn.
    static constexpr float disabledAlpha = 0.45f;
    // Where ADD FOLDER...'s chooser starts: the music folder, or the home
    // folder when there is none.
    static juce::File chooserStartFolder();

private:
    friend struct bk::test::OnboardingInternals;

    // One ticked row per entry of folderList, and the title above them.
    void rebuildFolderRows();
    // The folders whose rows are ticked, in order.
    juce::StringArray tickedFolders() const;
    // Clears the request for a ticked folder once the rows show one.
    void messageFollowsTicks();
    // START DIGGING's enabled state and its look.
    void setStartEnabled (bool enabled);

    // ADD FOLDER...: a folder chooser; its choice goes to folderChosen.
    void addFolder();
    // Adds an existing folder to the library's scan folders (read again
    // first, so folders added elsewhere stay) and lists them all, ticked.
    // Anything that is not an existing folder is ignored.
    void folderChosen (const juce::File& folder);

    // SCAN MY SOUNDS: scans the ticked folders, reporting on this card.
    void scanCheckedFolders();

    // START DIGGING: ends onboarding and closes the card (the card is
    // destroyed: nothing may touch it afterwards).
    void startDigging();

    // The card inside the dimmed window, and the progress bar in it.
    juce::Rectangle<float> cardArea() const;
    juce::Rectangle<float> progressBar() const;
    // The box the maker's mark is fitted into, and where the controls
    // draw (kept clear of the mark).
    juce::Rectangle<float> markBox() const;
    juce::RectangleList<int> controlsDrawnArea() const;

    bk::Library& library;
    juce::Image mascot;
    bk::IconButton addButton { "ADD FOLDER...", bk::Icon::folder };
    bk::IconButton scanButton { "SCAN MY SOUNDS", bk::Icon::wave };
    bk::IconButton startButton { "START DIGGING", bk::Icon::shovel };
    juce::Label folderTitle;
    // The message line: a message longer than the line wraps into smaller
    // lines (over the progress bar's band while no bar shows), so it can be
    // read whole; it is its tooltip too.
    struct MessageLine : juce::Label
    {
        explicit MessageLine (OnboardingOverlay& o) : owner (o) {}
        juce::String getTooltip() override { return getText(); }
        void textWasChanged() override { owner.fitMessage(); }
        OnboardingOverlay& owner;
    };
    MessageLine messageLabel { *this };
    // Where the message line and the progress bar go, and the message's fit
    // of size and lines in them.
    juce::Rectangle<int> messageBand, progressBand;
    void fitMessage();
    static constexpr float messageFontHeight = 16.0f;
    juce::OwnedArray<juce::ToggleButton> folderRows;
    juce::StringArray folderList;
    std::unique_ptr<juce::FileChooser> folderChooser;
    bool scanning = false;
    float progress = -1.0f;
    juce::uint32 scanStartMs = 0;

    static constexpr const char* paragraph =
        "Point BRAKKON YOQ at your sample folders. Every sound gets analyzed, tagged and sorted into your "
        "categories - then The Vexa can find, curate or generate anything you ask for. Your audio never leaves "
        "this machine.";

    bool startWasEnabled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnboardingOverlay)
};
