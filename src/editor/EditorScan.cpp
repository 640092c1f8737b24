// Library scans started from the window: the start, the refusal of a second
// scan, and where the scan's progress and result are shown.
#include "editor/BrakkonAudioProcessorEditor.h"

#include "base/Counted.h"
#include "editor/OnboardingOverlay.h"
#include "library/Library.h"
#include "processor/BrakkonAudioProcessor.h"

bool BrakkonAudioProcessorEditor::startLibraryScan (const juce::StringArray& dirs, bool fromOnboarding)
{
    // Only the message thread checks and replaces the library's scan, so two
    // scans never run at once, whichever window asks.
    auto& library = audioProcessor.sampleLibrary();
    OnboardingOverlay* const card = fromOnboarding ? onboarding.get() : nullptr;
    if (library.scan != nullptr && library.scan->isRunning())
    {
        setStatus ("A scan is already running");
        if (card != nullptr)
            card->showRefused();
        return false;
    }

    // The reports go to the card that asked while it exists: a card opened
    // later (or after this one was closed) starts fresh and never sees them.
    using SafeEditor = juce::Component::SafePointer<BrakkonAudioProcessorEditor>;
    using SafeCard = juce::Component::SafePointer<OnboardingOverlay>;
    library.scan.reset();
    library.scan = std::make_unique<bk::Library::Scan> (
        library, dirs,
        [safe = SafeEditor (this), safeCard = SafeCard (card)] (int done, int total) {
            if (auto* editor = safe.getComponent())
                editor->scanProgress (safeCard.getComponent(), done, total);
        },
        [safe = SafeEditor (this), safeCard = SafeCard (card)] (int added, const bk::Library::Scan::Unreadable& unreadable) {
            if (auto* editor = safe.getComponent())
                editor->scanFinished (safeCard.getComponent(), added, unreadable);
        });
    library.scan->start();
    return true;
}

void BrakkonAudioProcessorEditor::scanProgress (OnboardingOverlay* card, int done, int total)
{
    if (card == nullptr)
    {
        setStatus ("Digging... " + juce::String (done) + " / " + juce::String (total));
        return;
    }
    card->showProgress (done, total);
}

void BrakkonAudioProcessorEditor::scanFinished (OnboardingOverlay* card, int added,
                                                const bk::Library::Scan::Unreadable& unreadable)
{
    audioProcessor.sampleLibrary().setOnboarded (true);
    // What the scan's save or the settings could not keep: the card's end
    // says it instead of calling the user ready.
    const auto unsaved = audioProcessor.sampleLibrary().unsavedReport();
    if (card != nullptr)
        card->showFinished (added, bk::Library::Scan::unreadableText (unreadable, false), unsaved);
    // The one listing of what the scan added: the tick's listing of the
    // library's changes counts it as done.
    changesListed = audioProcessor.sampleLibrary().changeCount();
    listedAgainMs = juce::Time::getMillisecondCounter();
    browser.refreshShown();
    // Written after the refresh, so this message stays over the count; the
    // files the scan could not read, and what the scan's save or the
    // settings could not keep, are told with it.
    const auto skipped = bk::Library::Scan::unreadableText (unreadable, true);
    setStatus (bk::counted (added, "new sound", "new sounds") + " tagged"
               + (skipped.isEmpty() ? juce::String() : " - " + skipped)
               + (unsaved.isEmpty() ? juce::String() : " - " + unsaved));
    saveReportsTold = audioProcessor.sampleLibrary().saveReportCount();
}
