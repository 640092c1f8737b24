#include "editor/browser/BrowserPanel.h"

#include "base/Counted.h"
#include "base/Paths.h"
#include "editor/browser/ResultExport.h"
#include "library/AIClient.h"
#include "library/IndexDocument.h"
#include "library/Library.h"
#include "library/VexaSettings.h"
#include "look/Look.h"
#include "processor/BrakkonAudioProcessor.h"
#include "widgets/ReplaceQuestion.h"

#include <cmath>

namespace
{
constexpr int listLimit = 400;
constexpr int searchLimit = 200;
} // namespace

struct BrowserPanel::Listing
{
    juce::uint64 serial = 0;
    ListingKind kind = ListingKind::category;
    juce::String category; // the category listed (category listings)
    bk::SearchFilters filters; // the filters searched (other listings)
    bool again = false;        // the shown listing made again (see listAgain)
    bool refresh = false;      // the shown listing made anew (see refreshShown)
    juce::uint64 statusWhenAsked = 0; // the status line's message then (statusesWritten)
    std::vector<bk::SampleInfo> found;
    int total = 0;
};

BrowserPanel::BrowserPanel (BrakkonAudioProcessor& owner)
    : processor (owner),
      addFolderRow ("ADD FOLDER", "Add your sample folders", bk::Icon::folder),
      scanRow ("SCAN MY SOUNDS", "Analyze your samples", bk::Icon::wave),
      digRow ("START DIGGING", "Let's find some gems", bk::Icon::shovel),
      wavButton ("WAV", bk::Icon::wave),
      csvButton ("CSV", bk::Icon::document),
      library (owner.sampleLibrary())
{
    categoryBox.addItem ("All", 1);
    categoryBox.addItem ("Favorites", 2);
    for (int i = 0; i < bk::Library::kCategories.size(); ++i)
        categoryBox.addItem (bk::Library::kCategories[i], 3 + i);
    categoryBox.setSelectedId (1, juce::dontSendNotification);
    categoryBox.onChange = [this] { refreshResults(); };
    addAndMakeVisible (categoryBox);

    queryBox.setMultiLine (false);
    // A made sound keeps its request in the library's index, which reads
    // back requests up to a length.
    queryBox.setInputRestrictions (bk::indexdoc::maxRequestChars());
    queryBox.setTextToShowWhenEmpty ("ask The Vexa for a sound...", bk::colours::textDim);
    queryBox.setFont (bk::bkFont (17.0f, false));
    queryBox.setIndents (28, 6);
    queryBox.setColour (juce::TextEditor::outlineColourId, bk::colours::amber.withAlpha ((juce::uint8) 217));
    queryBox.setColour (juce::TextEditor::focusedOutlineColourId, bk::colours::amber);
    queryBox.onReturnKey = [this] { runLocalSearch(); };
    addAndMakeVisible (queryBox);

    findButton.getProperties().set ("purple", true);
    findButton.setColour (juce::TextButton::textColourOffId, bk::colours::text);
    findButton.onClick = [this] { runFind(); };
    makeButton.getProperties().set ("goldEdge", true);
    makeButton.onClick = [this] { runMake(); };
    addAndMakeVisible (findButton);
    addAndMakeVisible (makeButton);

    addFolderRow.onClick = [this] {
        if (onAddFolders)
            onAddFolders();
    };
    scanRow.onClick = [this] {
        if (onScan)
            onScan();
    };
    digRow.onClick = [this] { startDigging(); };
    addAndMakeVisible (addFolderRow);
    addAndMakeVisible (scanRow);
    addAndMakeVisible (digRow);

    wavButton.onClick = [this] { exportWav(); };
    csvButton.onClick = [this] { exportCsv(); };
    // A press on a disabled export button still reaches the panel, which
    // says why nothing happens.
    wavButton.addMouseListener (this, false);
    csvButton.addMouseListener (this, false);
    addAndMakeVisible (wavButton);
    addAndMakeVisible (csvButton);

    resultList.setModel (this);
    resultList.setRowHeight (34);
    addAndMakeVisible (resultList);

    // In the list, over its first row, while it is empty: why nothing shows.
    emptyLine.setFont (bk::bkFont (12.5f, false));
    emptyLine.setColour (juce::Label::textColourId, bk::colours::textDim);
    emptyLine.setJustificationType (juce::Justification::centred);
    emptyLine.setInterceptsMouseClicks (false, false);
    resultList.addChildComponent (emptyLine);

    statusLabel.setFont (bk::bkFont (statusFontHeight, false));
    statusLabel.setColour (juce::Label::textColourId, bk::colours::text);
    // Long messages wrap onto a second line rather than being squeezed.
    statusLabel.setMinimumHorizontalScale (1.0f);
    statusLabel.setBorderSize ({ 0, 2, 0, 0 });
    addAndMakeVisible (statusLabel);

    wavButton.getProperties().set ("purple", true);

    askToReplace = [this] (const juce::File& target, std::function<void (bool)> answer) {
        bk::askToReplace (this, target, std::move (answer));
    };

    refreshResults();
}

BrowserPanel::~BrowserPanel()
{
    overlay.reset();
    resultList.setModel (nullptr);
}

//==============================================================================
void BrowserPanel::runOn (bk::Strand& worker, std::function<Continuation (const bk::CancelFlag&)> work)
{
    ++pendingReplies;
    // The strands are destroyed before the lifeline, so a running job may
    // still post through it.
    worker.post ([this, work = std::move (work)] (const bk::CancelFlag& stop) {
        auto then = work (stop);
        lifeline.post ([this, then = std::move (then)] {
            --pendingReplies;
            if (then)
                then (*this);
        });
    });
}

bool BrowserPanel::isBusy() const
{
    return pendingReplies > 0 || ! libraryWorker.isIdle() || ! auditionWorker.isIdle() || ! exportWorker.isIdle();
}

BrowserPanel::StatusKind BrowserPanel::kindOf (const juce::String& message, StatusKind otherwise)
{
    for (const auto* words : { "couldn't", "could not", "can't", "cannot", "failed" })
        if (message.containsIgnoreCase (words))
            return StatusKind::failure;
    return otherwise;
}

juce::Colour BrowserPanel::dotColour (StatusKind kind)
{
    switch (kind)
    {
        case StatusKind::condition:
            return bk::colours::amber;
        case StatusKind::failure:
            return bk::colours::red;
        case StatusKind::news:
            break;
    }
    return bk::colours::green;
}

void BrowserPanel::setStatus (const juce::String& message, juce::uint32 readMs)
{
    writeStatus (message, false, kindOf (message), false, readMs);
}

void BrowserPanel::setStandingStatus (const juce::String& message)
{
    writeStatus (message, false, kindOf (message, StatusKind::condition), true);
}

void BrowserPanel::writeStatus (const juce::String& message, bool resting, StatusKind kind, bool standing,
                                juce::uint32 readMs)
{
    ++statusesWritten;
    statusWrittenMs = clock();
    statusReadingMs = readMs > 0 ? readMs : readingMs (message);
    statusResting = resting;
    statusStanding = standing;
    if (kind != statusKindShown)
    {
        statusKindShown = kind;
        repaint (statusDotArea().getSmallestIntegerContainer());
    }
    statusLabel.setText (message, juce::sendNotificationSync);
    fitStatusText();
}

juce::Rectangle<float> BrowserPanel::statusDotArea() const
{
    const auto s = statusLabel.getBounds().toFloat();
    return { s.getX() - 12.0f, s.getCentreY() - 4.0f, 8.0f, 8.0f };
}

juce::String BrowserPanel::countText (int sounds)
{
    return bk::counted (sounds, "sound", "sounds") + " in the crate";
}

void BrowserPanel::showRestingLine()
{
    writeStatus (libraryLoading ? juce::String ("Loading library...") : countText (soundCount), true);
}

juce::uint32 BrowserPanel::readingMs (const juce::String& text)
{
    // About twenty characters a second, and a moment to look at the line.
    const auto ms = 1000u + 50u * (juce::uint32) text.length();
    return juce::jlimit (shortestReadingMs, longestReadingMs, ms);
}

bool BrowserPanel::statusRead (juce::uint32 nowMs) const
{
    // A time taken before the message was written (a tick's, read before a
    // line it showed) is no time at all.
    const auto age = (juce::int32) (nowMs - statusWrittenMs);
    return statusResting || (age >= 0 && (juce::uint32) age >= statusReadingMs);
}

int BrowserPanel::statusLinesAt (const juce::String& text, float fontHeight, int width)
{
    juce::AttributedString s (text);
    s.setFont (bk::bkFont (fontHeight, false));
    s.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout (s, (float) juce::jmax (1, width));
    int lines = layout.getNumLines();
    // A single word wider than the line does not fit at all.
    for (int i = 0; i < layout.getNumLines(); ++i)
        if (layout.getLine (i).getLineBoundsX().getLength() > (float) width + 0.5f)
            lines = 1000;
    return lines;
}

bool BrowserPanel::statusShowsWhole (const juce::String& text) const
{
    const int width = statusLabel.getWidth() - statusLabel.getBorderSize().getLeftAndRight();
    return statusLinesAt (text, statusTwoLineFontHeight, width) <= 2;
}

void BrowserPanel::fitStatusText()
{
    // One line in the status size when the message fits, else two lines in
    // a size that keeps both inside the band. The whole message is always
    // the line's tooltip, for one that even two lines cut.
    const auto text = statusLabel.getText();
    const int width = statusLabel.getWidth() - statusLabel.getBorderSize().getLeftAndRight();
    const bool oneLine = statusLinesAt (text, statusFontHeight, width) <= 1;
    statusLabel.setFont (bk::bkFont (oneLine ? statusFontHeight : statusTwoLineFontHeight, false));
    statusLabel.setTooltip (text);
}

//==============================================================================
void BrowserPanel::refreshResults()
{
    ++refreshCount;
    auto category = categoryBox.getText();
    if (category.isEmpty())
        category = "All";
    startListing (ListingKind::category, category, {});
}

void BrowserPanel::applyFilters (const bk::SearchFilters& filters)
{
    startListing (ListingKind::filters, {}, filters);
}

void BrowserPanel::refreshShown()
{
    ++refreshCount;
    startListing (askedKind, askedCategory, askedFilters, false, true);
}

void BrowserPanel::listAgain()
{
    startListing (askedKind, askedCategory, askedFilters, true);
}

void BrowserPanel::startListing (ListingKind kind, const juce::String& category, const bk::SearchFilters& given,
                                 bool again, bool refresh)
{
    auto listing = std::make_shared<Listing>();
    listing->serial = ++listingSerial;
    listing->kind = kind;
    listing->category = category;
    listing->again = again;
    listing->refresh = refresh;
    // The library reads its index on its own thread; the listing waits for
    // it on the library worker and replaces this message when it arrives.
    libraryLoading = ! library.isLoaded();
    if (libraryLoading)
        writeStatus ("Loading library...", true);
    listing->statusWhenAsked = statusesWritten;

    bk::SearchFilters filters (given);
    // A search made again keeps the category it was run with.
    if (kind != ListingKind::category && ! again && ! refresh)
    {
        // The category box joins the search at the moment it is asked for.
        const auto box = categoryBox.getText();
        if (filters.categories.isEmpty() && box.isNotEmpty() && box != "All" && box != "Favorites")
            filters.categories.add (box);
        if (box == "Favorites")
            filters.favoritesOnly = true;
    }

    listing->filters = filters;
    askedKind = kind;
    askedCategory = category;
    askedFilters = filters;
    runOn (libraryWorker, [lib = &library, listing, category, filters] (const auto&) -> Continuation {
        if (listing->kind == ListingKind::category)
            listing->found = lib->byCategory (category, listLimit);
        else
            listing->found = lib->search (filters, searchLimit);
        {
            const juce::ScopedLock sl (lib->lock);
            listing->total = lib->listedCount();
        }
        return [listing] (BrowserPanel& panel) { panel.listingArrived (*listing); };
    });
}

void BrowserPanel::listingArrived (Listing& listing)
{
    if (listing.serial != listingSerial)
        return; // a newer listing is on its way
    arrivedSerial = listing.serial;

    // The sound the user chose stays chosen wherever the new list holds it.
    const int chosenRow = resultList.getSelectedRow();
    const auto chosenPath =
        juce::isPositiveAndBelow (chosenRow, (int) results.size()) ? results[(size_t) chosenRow].path : juce::String();

    results = std::move (listing.found);
    const auto countBefore = soundCount;
    soundCount = listing.total;
    libraryLoading = false;
    shownKind = listing.kind;
    shownCategory = listing.category;
    shownFilters = listing.filters;

    // Favourites toggled after this listing was asked for are not in it yet.
    for (const auto& click : favouritesSinceListing)
        if (click.listingAtClick >= listing.serial)
            for (auto& r : results)
                if (r.path == click.path)
                    r.fav = click.fav;
    favouritesSinceListing.clear();

    resultList.updateContent();
    // A new category, search or filter opens at its first row, the best
    // match; the same list made again keeps the chosen row in view.
    const bool sameList = listing.again || listing.refresh;
    const int chosen = selectListed (chosenPath);
    if (! sameList)
        resultList.scrollToEnsureRowIsOnscreen (0);
    else if (chosen >= 0)
        resultList.scrollToEnsureRowIsOnscreen (chosen);
    resultList.repaint();
    updateEmptyLine();

    const int count = (int) results.size();
    if (listing.again)
    {
        // The same list with what another instance saved taken in: the
        // status line keeps its message, unless that is the old count.
        if (statusLabel.getText() == countText (countBefore))
            showRestingLine();
        resized();
        repaint();
        updateExportButtons();
        return;
    }
    if (listing.kind == ListingKind::category)
    {
        // A message written since the refresh was asked for stays (a
        // failure told twice in a row too), and so do a line that stands
        // while what it tells holds and the word that the library is empty
        // while it is.
        if (statusesWritten == listing.statusWhenAsked && ! statusStanding
            && ! (soundCount == 0 && statusLabel.getText() == emptyLibraryText))
            showRestingLine();
        resized();
        repaint();
        return;
    }
    // A search made anew writes its count only where nothing was written
    // since it was asked for, as a category's listing does.
    if (! listing.refresh || (statusesWritten == listing.statusWhenAsked && ! statusStanding))
    {
        switch (listing.kind)
        {
            case ListingKind::findOnline:
                setStatus (bk::counted (count, "sound", "sounds") + " found");
                break;
            case ListingKind::findOffline:
                setStatus ("Offline - keyword search (" + juce::String (count) + ")");
                break;
            case ListingKind::local:
                setStatus (bk::counted (count, "sound", "sounds"));
                break;
            case ListingKind::category:
            case ListingKind::filters:
                break;
        }
    }
    updateExportButtons();
}

int BrowserPanel::selectListed (const juce::String& path)
{
    if (path.isNotEmpty())
        for (size_t i = 0; i < results.size(); ++i)
            if (results[i].path == path)
            {
                // Where the list shows it is the caller's choice.
                resultList.selectRow ((int) i, true, true);
                return (int) i;
            }
    resultList.deselectAllRows();
    return -1;
}

//==============================================================================
void BrowserPanel::runFind()
{
    const auto query = queryBox.getText().trim();
    if (query.isEmpty())
        return;

    setStatus ("The Vexa is digging...");
    findButton.setEnabled (false);

    bk::AIClient::request ("find", query, lifeline, [this] (bk::VexaResponse answer) {
        findButton.setEnabled (true);
        startListing (answer.online ? ListingKind::findOnline : ListingKind::findOffline, {}, answer.filters);
    });
}

void BrowserPanel::runLocalSearch()
{
    const auto answer = bk::AIClient::offlineFallback (queryBox.getText());
    startListing (ListingKind::local, {}, answer.filters);
}

void BrowserPanel::runMake()
{
    const auto query = queryBox.getText().trim();
    if (query.isEmpty())
    {
        setStatus ("Type what you want made first");
        return;
    }
    // The library's own count when it is free; while a search or a scan step
    // holds it, the count of the last listing (the message thread never waits).
    if (! library.isLoaded())
    {
        writeStatus ("Loading library...", true);
        return;
    }
    int sounds = soundCount;
    {
        const juce::ScopedTryLock sl (library.lock);
        if (sl.isLocked())
            sounds = library.listedCount();
    }
    if (sounds == 0)
    {
        setStatus ("Scan your sounds first (gear menu)");
        return;
    }

    setStatus ("The Vexa is cooking...");
    makeButton.setEnabled (false);
    const auto serial = ++makeSerial;
    bk::AIClient::request ("make", query, lifeline,
                           [this, serial, query] (bk::VexaResponse answer) { makeAnswered (serial, answer, query); });
}

void BrowserPanel::makeAnswered (juce::uint64 serial, const bk::VexaResponse& answer, const juce::String& query)
{
    makeButton.setEnabled (true);
    if (! answer.online)
    {
        // No address is no matter of the connection: the user has to set one.
        setStatus (answer.message == "no_proxy" ? bk::noVexaAddressMessage ("MAKE IT")
                                                : juce::String ("MAKE IT needs the connection - try again online"));
        return;
    }

    // The processor owns the render and waits for it when it goes; the
    // worker has its own copy of the answer.
    processor.backgroundJobs().launch ([road = lifeline.road(), panel = this, proc = &processor, answer, query, serial] {
        auto made = std::make_shared<std::vector<bk::MakeCandidate>> (
            bk::SoundForge::makeCandidates (answer, proc->sampleCache(), proc->sampleLibrary()));
        // A panel closed meanwhile leaves no rendered file behind.
        road.post ([panel, made, query, serial] { panel->candidatesArrived (serial, std::move (*made), query); },
                   [made] {
                       for (const auto& c : *made)
                           if (! c.fromCrate)
                               c.file.deleteFile();
                   });
    });
}

void BrowserPanel::candidatesArrived (juce::uint64 serial, std::vector<bk::MakeCandidate> candidates,
                                      const juce::String& query)
{
    if (serial < shownMakeSerial)
    {
        // A newer request's candidates are already on the table.
        for (const auto& c : candidates)
            if (! c.fromCrate)
                c.file.deleteFile();
        return;
    }
    if (candidates.empty())
    {
        setStatus ("Couldn't cook that one - scan more sounds?");
        return;
    }

    shownMakeSerial = serial;
    const auto n = (int) candidates.size();
    overlay.reset();
    overlay = std::make_unique<MakeOverlay> (*this, std::move (candidates), query);
    addAndMakeVisible (*overlay);
    overlay->toFront (false);
    overlay->setBounds (getLocalBounds());
    // The status line stays readable over the dimming: it says what the
    // overlay holds.
    statusLabel.toFront (false);
    setStatus (MakeOverlay::onTableText (n));
}

void BrowserPanel::startDigging()
{
    library.setOnboarded (true);
    categoryBox.setSelectedId (1, juce::sendNotificationAsync);
    refreshResults();
    // Written after the listing is asked for, so the count does not replace it.
    if (soundCount == 0)
        setStatus (emptyLibraryText);
}

void BrowserPanel::mouseDown (const juce::MouseEvent& e)
{
    const bool onExport = e.eventComponent == &wavButton || e.eventComponent == &csvButton;
    if (onExport && ! e.eventComponent->isEnabled())
        setStatus (soundCount == 0 && ! libraryLoading ? emptyCrateExportText : emptyListText);
}

//==============================================================================
void BrowserPanel::toggleFavourite (int row)
{
    auto& r = results[(size_t) row];
    r.fav = ! r.fav;
    favouritesSinceListing.push_back ({ listingSerial, r.path, r.fav });
    runOn (libraryWorker, [lib = &library, path = r.path, fav = r.fav] (const auto&) -> Continuation {
        lib->setFavorite (path, fav);
        return {};
    });
    resultList.repaintRow (row);
}

void BrowserPanel::audition (const juce::String& path)
{
    // Decoding a sound the first time takes a while: the newest click wins,
    // older ones still waiting are dropped.
    const auto serial = ++auditionSerial;
    runOn (auditionWorker, [this, serial, path, proc = &processor] (const auto&) -> Continuation {
        if (auditionSerial.load() == serial)
            proc->previewFile (path);
        return {};
    });
}

//==============================================================================
int BrowserPanel::getNumRows()
{
    return (int) results.size();
}

void BrowserPanel::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    if (row < 0 || row >= (int) results.size())
        return;
    if (inStarCorner (e))
        toggleFavourite (row);
    else
        audition (results[(size_t) row].path);
}

void BrowserPanel::listBoxItemDoubleClicked (int row, const juce::MouseEvent& e)
{
    // Two quick clicks on the star toggle it twice, each click on its own:
    // they never replace a pad's sound.
    if (row < 0 || row >= (int) results.size() || ! onAssign || inStarCorner (e))
        return;
    const auto& r = results[(size_t) row];
    onAssign (r.path, r.name);
}

bool BrowserPanel::inStarCorner (const juce::MouseEvent& e) const
{
    // The row ends where the scroll bar begins.
    return e.x > resultList.getVisibleRowWidth() - starCornerWidth;
}

juce::String BrowserPanel::dragDescription (const bk::SampleInfo& info)
{
    return "sample|" + info.path + "|" + info.name;
}

juce::var BrowserPanel::getDragSourceDescription (const juce::SparseSet<int>& rows)
{
    if (rows.isEmpty())
        return {};
    const int row = rows[0];
    if (row < 0 || row >= (int) results.size())
        return {};
    return dragDescription (results[(size_t) row]);
}

juce::String BrowserPanel::detailText (const bk::SampleInfo& info)
{
    static const auto dot = juce::String::fromUTF8 ("  \xe2\x80\xa2  ");
    juce::String text;
    text << info.cat << dot << juce::String (bk::resultExport::wholeMs (info.dur)) << " ms";
    if (info.bpm > 0.0f && std::isfinite (info.bpm))
        text << dot << juce::String (bk::resultExport::wholeMs (std::round ((double) info.bpm))) << " BPM";
    return text;
}

//==============================================================================
void BrowserPanel::exportCsv()
{
    if (results.empty())
        return;
    chooser = std::make_unique<juce::FileChooser> ("Save results CSV", csvStartFile(), "*.csv");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& fc) { csvFileChosen (fc.getResult()); });
}

void BrowserPanel::csvFileChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    const auto target = bk::resultExport::csvTarget (chosen);
    // The chooser asked about the name as typed; the ".csv" ending may land
    // on another file, which is not replaced unasked.
    if (target != chosen && target.exists() && askToReplace)
    {
        askToReplace (target, [this, target] (bool replace) { csvReplaceAnswered (target, replace); });
        return;
    }
    writeCsv (target);
}

void BrowserPanel::csvReplaceAnswered (const juce::File& target, bool replace)
{
    if (replace)
        writeCsv (target);
}

void BrowserPanel::writeCsv (const juce::File& target)
{
    int reencoded = 0;
    auto text = bk::resultExport::csvText (results, &reencoded);
    runOn (exportWorker, [target, reencoded, text = std::move (text)] (const auto&) -> Continuation {
        juce::String why;
        const bool ok = bk::resultExport::writeCsv (target, text, &why);
        return [ok, why, target, reencoded] (BrowserPanel& panel) {
            auto message = ok ? "CSV saved: " + target.getFileName() : "Save failed - " + why;
            if (ok && reencoded > 0)
                message << " (" << reencoded << (reencoded == 1 ? " name was" : " names were")
                        << " not valid UTF-8 and had characters replaced)";
            panel.setStatus (message);
        };
    });
}

void BrowserPanel::exportWav()
{
    if (results.empty())
        return;
    chooser = std::make_unique<juce::FileChooser> ("Copy result WAVs into folder...", wavStartFolder());
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [this] (const juce::FileChooser& fc) { wavFolderChosen (fc.getResult()); });
}

juce::File BrowserPanel::csvStartFile()
{
    return bk::existingUserFolder (juce::File::userDesktopDirectory).getChildFile ("brakkon_results.csv");
}

juce::File BrowserPanel::wavStartFolder()
{
    return bk::existingUserFolder (juce::File::userDesktopDirectory);
}

void BrowserPanel::wavFolderChosen (const juce::File& folder)
{
    if (folder == juce::File())
        return; // cancelled
    if (! folder.isDirectory())
    {
        setStatus ("Nothing copied - " + bk::whyNotWritableFolder (folder));
        return;
    }

    std::vector<juce::File> sources;
    sources.reserve (results.size());
    for (const auto& r : results)
        if (juce::File::isAbsolutePath (r.path))
            sources.emplace_back (r.path);

    runOn (exportWorker, [sources = std::move (sources), folder] (const auto& stop) -> Continuation {
        const auto report = bk::resultExport::copyFiles (sources, folder, maxWavCopies, &stop);
        return [text = bk::resultExport::copySummary (report, folder)] (BrowserPanel& panel) { panel.setStatus (text); };
    });
}

//==============================================================================
void BrowserPanel::updateExportButtons()
{
    // Disabled buttons are drawn faded: they look like what they are.
    for (auto* b : { &wavButton, &csvButton })
    {
        b->setEnabled (! results.empty());
        b->setAlpha (results.empty() ? 0.45f : 1.0f);
    }
}

void BrowserPanel::resized()
{
    const int width = juce::jmax (0, getWidth() - 20);
    juce::Rectangle<int> area (10, 10, width, juce::jmax (0, getHeight() - 20));

    area.removeFromTop (24);
    categoryBox.setBounds (area.removeFromTop (32));
    area.removeFromTop (6);
    queryBox.setBounds (area.removeFromTop (44));
    area.removeFromTop (6);
    {
        auto row = area.removeFromTop (28);
        findButton.setBounds (row.removeFromLeft (juce::jmax (0, juce::jmin (width, (width - 6) / 2))));
        row.removeFromLeft (6);
        makeButton.setBounds (row);
    }
    area.removeFromTop (8);

    // While the index is read the library is not known to be empty.
    const bool empty = soundCount == 0 && ! libraryLoading;
    for (auto* row : { &addFolderRow, &scanRow, &digRow })
        row->setVisible (empty);
    if (empty)
    {
        addFolderRow.setBounds (area.removeFromTop (46));
        area.removeFromTop (6);
        scanRow.setBounds (area.removeFromTop (46));
        area.removeFromTop (6);
        digRow.setBounds (area.removeFromTop (46));
        area.removeFromTop (8);
    }

    const auto status = area.removeFromBottom (24);
    // The dot left of the line, the info mark right of it.
    statusLabel.setBounds (status.getX() + 16, status.getY(), juce::jmax (0, status.getWidth() - 16 - statusMarkWidth),
                           status.getHeight());
    fitStatusText();
    area.removeFromBottom (4);

    exportCard = area.removeFromBottom (92);
    {
        auto inner = exportCard.reduced (12, 8);
        inner.removeFromTop (35);
        auto row = inner.removeFromTop (30);
        const int iw = row.getWidth();
        wavButton.setBounds (row.removeFromLeft (juce::jmax (0, juce::jmin (iw, (iw - 8) / 2))));
        row.removeFromLeft (8);
        csvButton.setBounds (row);
    }
    updateExportButtons();

    resultList.setBounds (area.withTrimmedBottom (juce::jmin (8, area.getHeight())));
    layOutEmptyLine();

    // Last: the MAKE IT card is laid out against the status line.
    if (overlay != nullptr)
        overlay->setBounds (getLocalBounds());
}

juce::String BrowserPanel::emptyListLine() const
{
    if (! results.empty() || libraryLoading || listingSerial == 0)
        return {};
    if (soundCount == 0)
    {
        if (! library.isLoaded() || ! library.indexDamaged)
            return "No sounds yet";
        return library.scanDirs().isEmpty() ? indexKeptAsideNoFoldersText : indexKeptAsideText;
    }
    if (shownKind != ListingKind::category)
        return "No sounds match";
    return shownCategory == "Favorites" ? "No favorites yet" : "No sounds in this category";
}

void BrowserPanel::updateEmptyLine()
{
    const auto text = emptyListLine();
    emptyLine.setText (text, juce::dontSendNotification);
    emptyLine.setVisible (text.isNotEmpty());
    layOutEmptyLine();
}

void BrowserPanel::layOutEmptyLine()
{
    // A row's height, or the lines a longer text wraps into (whole: the
    // label draws as many lines as its height holds).
    const auto list = resultList.getLocalBounds();
    const int width = juce::jmax (1, list.getWidth() - 16);
    const int lines = juce::jlimit (1, 6, statusLinesAt (emptyLine.getText(), emptyLine.getFont().getHeight(), width));
    const int height =
        juce::jmax (resultList.getRowHeight(), (int) std::ceil ((float) lines * emptyLine.getFont().getHeight()) + 10);
    emptyLine.setBounds (list.withHeight (juce::jmin (list.getHeight(), height)).reduced (8, 0));
}

//==============================================================================
std::vector<bk::PaintedText> BrowserPanel::paintedTexts() const
{
    std::vector<bk::PaintedText> list;
    // The title after the connector icon (16 px and a 6 px gap).
    juce::Rectangle<int> strip (12, 6, juce::jmax (0, getWidth() - 24), juce::jmax (0, juce::jmin (getHeight(), 28) - 12));
    strip.removeFromLeft (juce::jmin (22, strip.getWidth()));
    list.push_back ({ "THE VEXA", strip, 13.0f, true, bk::colours::gold });

    if (exportCard.getWidth() > 0 && exportCard.getHeight() > 0)
    {
        // The card's title left of its share icon (15 px), its line below.
        auto inner = exportCard.reduced (12, 8);
        auto title = inner.removeFromTop (juce::jmin (inner.getHeight(), 18));
        title.removeFromRight (juce::jmin (title.getWidth(), 15));
        list.push_back ({ "EXPORT RESULTS", title, 12.5f, true, bk::colours::text });
        list.push_back ({ "Export your findings to use", inner.removeFromTop (juce::jmin (inner.getHeight(), 15)), 10.5f, false,
                          bk::colours::textDim });
    }
    return list;
}

void BrowserPanel::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (bk::colours::panel);
    g.fillRoundedRectangle (bounds, 10.0f);
    g.setColour (bk::colours::panelEdge);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 10.0f, 1.0f);

    {
        juce::Rectangle<float> strip (12.0f, 6.0f, (float) juce::jmax (0, w - 24), (float) juce::jmax (0, juce::jmin (h, 28) - 12));
        g.setColour (bk::colours::gold);
        bk::drawIcon (g, bk::Icon::connector, strip.removeFromLeft (juce::jmin (16.0f, strip.getWidth())), 1.5f);
    }

    if (exportCard.getWidth() > 0 && exportCard.getHeight() > 0)
    {
        const auto card = exportCard.toFloat();
        g.setColour (bk::colours::card);
        g.fillRoundedRectangle (card, 8.0f);
        g.setColour (bk::colours::panelEdge);
        g.drawRoundedRectangle (card.reduced (0.5f), 8.0f, 1.0f);

        auto inner = card.reduced (12.0f, 8.0f);
        auto title = inner.removeFromTop (juce::jmin (inner.getHeight(), 18.0f));
        g.setColour (bk::colours::gold);
        bk::drawIcon (g, bk::Icon::share, title.removeFromRight (juce::jmin (title.getWidth(), 15.0f)).reduced (1.0f), 1.5f);
    }

    for (const auto& text : paintedTexts())
        bk::drawPaintedText (g, text);

    const auto s = statusLabel.getBounds().toFloat();
    g.setColour (dotColour (statusKindShown));
    g.fillEllipse (statusDotArea());
    g.setColour (bk::colours::muted);
    bk::drawIcon (g, bk::Icon::info,
                  juce::Rectangle<float> (13.0f, 13.0f).withCentre ({ s.getRight() + statusMarkWidth - 9.0f, s.getCentreY() }), 1.3f);
}

void BrowserPanel::paintOverChildren (juce::Graphics& g)
{
    // The magnifier sits in the query box's left indent; drawn over the box,
    // whose own background would hide it. The MAKE IT card covers it.
    if (overlay != nullptr)
        return;
    const auto q = queryBox.getBounds().toFloat();
    g.setColour (bk::colours::textDim);
    bk::drawIcon (g, bk::Icon::search, juce::Rectangle<float> (12.0f, 11.0f).withCentre ({ q.getX() + 13.0f, q.getCentreY() }),
                  1.4f);
}

juce::Rectangle<float> BrowserPanel::starBox (int rowWidth, int rowHeight)
{
    return juce::Rectangle<float> (15.0f, 15.0f).withCentre ({ (float) rowWidth - starCornerWidth / 2.0f, (float) rowHeight / 2.0f });
}

void BrowserPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) results.size())
        return;
    const auto& r = results[(size_t) row];

    const juce::Rectangle<float> card (1.0f, 2.0f, (float) width - 2.0f, (float) height - 4.0f);
    g.setColour (selected ? bk::colours::cardHi : bk::colours::card.withAlpha ((juce::uint8) 166));
    g.fillRoundedRectangle (card, 6.0f);
    if (selected)
    {
        g.setColour (bk::colours::gold);
        g.drawRoundedRectangle (card.reduced (0.5f), 6.0f, 1.4f);
    }
    else
    {
        g.setColour (bk::colours::panelEdge.withAlpha ((juce::uint8) 89));
        g.drawRoundedRectangle (card.reduced (0.5f), 6.0f, 1.0f);
    }

    g.setColour (selected ? bk::colours::gold : bk::colours::accent.withAlpha ((juce::uint8) 204));
    bk::drawIcon (g, bk::Icon::wave, { 8.0f, (float) (height / 2 - 6), 13.0f, 12.0f }, 1.3f);

    g.setColour (r.fav ? bk::colours::gold : bk::colours::muted);
    bk::drawStar (g, starBox (width, height), r.fav, 1.3f);

    const int nameHeight = juce::jmin (height, 3 * height / 5);
    g.setColour (r.custom ? bk::colours::amber : bk::colours::text);
    g.setFont (bk::bkFont (12.5f, false));
    g.drawText (r.name, 28, 0, width - 58, nameHeight, juce::Justification::bottomLeft, true);

    g.setColour (bk::colours::muted);
    g.setFont (bk::bkFont (10.0f, false));
    g.drawText (detailText (r), 28, nameHeight, width - 58, height - nameHeight, juce::Justification::topLeft, true);
}
