#pragma once

#include "editor/browser/ActionRow.h"
#include "look/PaintedText.h"
#include "base/WorkerPool.h"
#include "widgets/IconButton.h"
#include "library/SampleInfo.h"
#include "library/SearchFilters.h"
#include "library/SoundForge.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class BrakkonAudioProcessor;

namespace bk
{
class Library;
struct VexaResponse;
}

// The editor's left column: the library's sounds by category, requests to
// The Vexa (FIND, MAKE IT), the onboarding steps while the library is empty,
// the result list (audition, favourite, assign, drag), the export card and
// the editor's one status line.
//
// Message thread only. Everything that takes the library's lock, decodes or
// writes files runs on the panel's workers with copies of what it needs and
// comes back through the panel's lifeline: listing, searching and
// favourites on one worker in the order asked; auditions on their own (only
// the newest click counts); exports on a third. The destructor waits
// for the running jobs and drops the queued ones.
class BrowserPanel : public juce::Component, private juce::ListBoxModel
{
public:
    explicit BrowserPanel (BrakkonAudioProcessor& processor);
    ~BrowserPanel() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void resized() override;

    // The texts the panel paints: its title and the export card's title
    // and line.
    std::vector<bk::PaintedText> paintedTexts() const;

    // Lists the category the box shows (at most 400 sounds) and writes the
    // library's sound count on the status line, unless someone wrote there
    // since the call. Asynchronous: the list changes when the worker is done.
    // Like every new category, search or filter, it shows from its first
    // row, the best match; refreshShown and listAgain keep the chosen row
    // chosen and in view.
    void refreshResults();
    // How many listings refreshResults has asked for.
    int refreshCount = 0;
    // Lists anew what the list shows (or the listing on its way, when one
    // is): the category, or the search the query box ran, run again as it
    // was run, so a sound added since appears where it belongs and the list
    // still matches the box. The status line is written as refreshResults
    // writes it. Asynchronous, as refreshResults.
    void refreshShown();
    // Lists again what the list shows (the same category or search, the
    // chosen row kept), with the sounds the library gained since (added by
    // this process, or taken in from another's saves) and favourites taken
    // in; the status line keeps its message (but for the sound count, which
    // follows). Asynchronous, as refreshResults.
    void listAgain();
    // True while a listing is on its way.
    bool isListing() const noexcept { return listingSerial != arrivedSerial; }

    // What a status line message is, which the dot beside the line shows:
    // news (green), a condition that holds (amber) or a failure (red).
    enum class StatusKind
    {
        news,
        condition,
        failure
    };
    // A message's kind from its words: a failure when it says that
    // something could not be done ("couldn't", "could not", "can't",
    // "cannot", "failed"), else `otherwise`. The one rule the status line
    // tells failures by.
    static StatusKind kindOf (const juce::String& message, StatusKind otherwise = StatusKind::news);
    static juce::Colour dotColour (StatusKind kind);

    // The status line's text, news or a failure by its words; the label's
    // listeners hear every message as it is written (several can be written
    // in one pass of the message loop). readMs: how long it is left to be
    // read (see readingMs), 0 for as long as its length asks.
    void setStatus (const juce::String& message, juce::uint32 readMs = 0);
    // A line that stands while what it tells holds (see StatusConditions):
    // a condition, or a failure by its words. A listing's count never
    // replaces it.
    void setStandingStatus (const juce::String& message);
    // The panel's resting line: the library's sound count, or that the
    // library is being read. It needs no time to be read (see statusRead).
    void showRestingLine();
    // The resting line's words for a sound count ("1 sound in the crate").
    static juce::String countText (int sounds);
    // How long a message is left on the status line to be read before a
    // line that may wait (a condition the window tells while it holds)
    // takes its place: longer for a longer message, within bounds.
    static juce::uint32 readingMs (const juce::String& text);
    static constexpr juce::uint32 shortestReadingMs = 2500;
    static constexpr juce::uint32 longestReadingMs = 8000;
    // Whether the status line's message has had its time to be read at
    // nowMs (a millisecond counter); the resting line always has.
    bool statusRead (juce::uint32 nowMs) const;
    bool statusIsResting() const noexcept { return statusResting; }
    bool statusIsStanding() const noexcept { return statusStanding; }
    StatusKind statusKind() const noexcept { return statusKindShown; }
    // The millisecond counter the status line's times are taken from (a
    // test puts a clock of its own here).
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };

    // The status line's text sizes and the room its info mark keeps at its
    // right end; how many lines a text takes at a size and width.
    static constexpr float statusFontHeight = 14.5f;
    static constexpr float statusTwoLineFontHeight = 11.5f;
    static constexpr int statusMarkWidth = 20;
    static int statusLinesAt (const juce::String& text, float fontHeight, int width);
    // Whether the status line shows `text` whole (on one line or two) at its
    // present width.
    bool statusShowsWhole (const juce::String& text) const;

    // FIND: asks The Vexa; the answer's filters are listed.
    void runFind();
    // Return in the query box: the offline keyword search of the text as typed.
    void runLocalSearch();
    // Lists what the filters, merged with the category box, find (at most 200).
    void applyFilters (const bk::SearchFilters& filters);
    // MAKE IT: asks The Vexa to make the typed sound; the processor's jobs
    // render the candidates and the overlay offers them. The newest request
    // wins: candidates of a request older than the ones shown are dropped.
    void runMake();
    // The candidates of MAKE IT request number `serial` (counted by runMake)
    // are ready: shown unless a newer request's are already shown, in which
    // case their rendered files are deleted.
    void candidatesArrived (juce::uint64 serial, std::vector<bk::MakeCandidate> candidates, const juce::String& query);

    // The card MAKE IT shows over the panel: one row per candidate (PLAY,
    // USE) and CANCEL. Rendered candidates not kept are deleted when the
    // card goes.
    class MakeOverlay : public juce::Component
    {
    public:
        MakeOverlay (BrowserPanel& panel, std::vector<bk::MakeCandidate> candidates, juce::String query);
        ~MakeOverlay() override;

        void paint (juce::Graphics& g) override;
        void resized() override;

        void playCandidate (int index);
        // Closes the card: do not touch it after these.
        void useCandidate (int index);
        void cancel();

        // The card drawn over the dimmed panel: it ends statusGap px above
        // the panel's status line.
        juce::Rectangle<float> cardArea() const;
        static constexpr int statusGap = 4;
        // The status line while the card is shown.
        static juce::String onTableText (int candidates);

        // The file-name part of a kept sound: the query's letters, digits,
        // blanks, underscores and hyphens, trailing blanks cut, at most 40;
        // "made" when nothing is left.
        static juce::String safeName (const juce::String& query);
        // Copies a rendered candidate into `folder` as "BK_<safe name>.wav"
        // (a free "(2)", "(3)"... name when taken) through a temporary file,
        // analyses the copy and adds it to the library as a custom sound.
        // Returns the new file, or an empty File when nothing could be
        // written (then no file is left behind). Worker thread.
        static juce::File keep (const juce::File& rendered, const juce::String& query, const juce::File& folder,
                                bk::Library& library);

        struct Row
        {
            juce::Label label;
            juce::TextButton playButton { "PLAY" };
            juce::TextButton useButton { "USE" };
        };

        BrowserPanel& panel;
        std::vector<bk::MakeCandidate> candidates;
        juce::String query;
        juce::Label title;
        juce::OwnedArray<Row> rows;
        juce::TextButton cancelButton { "CANCEL" };

    private:
        // Deletes the rendered candidates' files (those not from the crate).
        void dropRenderedFiles();
        bool filesHandedOn = false;

        JUCE_DECLARE_NON_COPYABLE (MakeOverlay)
    };

    // The two exports: each opens its chooser; the chosen file or folder goes
    // to the matching function below (tests call those directly).
    void exportCsv();
    void exportWav();
    void csvFileChosen (const juce::File& chosen);
    void wavFolderChosen (const juce::File& folder);
    // The answer to the question whether an existing file that the ".csv"
    // ending lands on may be replaced.
    void csvReplaceAnswered (const juce::File& target, bool replace);

    // The text a row drags: "sample|" + path + "|" + name.
    static juce::String dragDescription (const bk::SampleInfo& info);
    // A row's second line: category, duration and, when known, tempo.
    static juce::String detailText (const bk::SampleInfo& info);
    // A row's right corner that toggles the favourite, and the star drawn in
    // it, for a row of the given size.
    static constexpr int starCornerWidth = 30;
    // Whether a click on a row (in the row's coordinates) is in that corner.
    bool inStarCorner (const juce::MouseEvent& e) const;

    // What the status line says when START DIGGING finds an empty library,
    // and when an export button is pressed with nothing listed.
    static constexpr const char* emptyLibraryText = "Your crate is empty - ADD FOLDER, then SCAN MY SOUNDS";
    static constexpr const char* emptyListText = "Nothing listed to export - pick a category or search first";
    static constexpr const char* emptyCrateExportText = "Nothing to export - your crate is empty";

    // The line shown in the result list while it is empty, saying why (the
    // crate is empty, nothing matched, an empty category); empty while
    // something is listed or a listing is on its way. An empty library whose
    // index was damaged and kept aside says so, and what rebuilds it: with
    // no scan folder saved, a folder has to be added first.
    juce::String emptyListLine() const;
    static constexpr const char* indexKeptAsideText =
        "Your library's index was damaged and kept aside. SCAN MY SOUNDS rebuilds it from your folders";
    static constexpr const char* indexKeptAsideNoFoldersText =
        "Your library's index was damaged and kept aside. ADD FOLDER, then SCAN MY SOUNDS to rebuild it";
    // Shows emptyListLine in the list; the window calls it when the scan
    // folders change, which the line tells of.
    void updateEmptyLine();

    // Where the export choosers start: the desktop, or the home folder
    // when there is no desktop folder.
    static juce::File csvStartFile();
    static juce::File wavStartFolder();
    static juce::Rectangle<float> starBox (int rowWidth, int rowHeight);

    // True while a job of the panel is queued, running or on its way back.
    bool isBusy() const;

    std::function<void (juce::String path, juce::String name)> onAssign;
    std::function<void()> onAddFolders;
    std::function<void()> onScan;

    BrakkonAudioProcessor& processor;

    juce::ComboBox categoryBox;
    juce::TextEditor queryBox;
    juce::TextButton findButton { "FIND" };
    juce::TextButton makeButton { "MAKE IT" };
    bk::ActionRow addFolderRow, scanRow, digRow;
    bk::IconButton wavButton, csvButton;
    juce::Rectangle<int> exportCard;
    juce::ListBox resultList;
    juce::Label emptyLine;
    juce::Label statusLabel;
    // Moves on with every message written on the status line, the same text
    // again included: a listing writes its count only over the message it
    // found there when it was asked for.
    juce::uint64 statusesWritten = 0;
    // When the status line's message was written, how long it is left to be
    // read, whether it is the resting line or a standing one, and its kind.
    juce::uint32 statusWrittenMs = 0;
    juce::uint32 statusReadingMs = 0;
    bool statusResting = false;
    bool statusStanding = false;
    StatusKind statusKindShown = StatusKind::news;
    std::unique_ptr<juce::FileChooser> chooser;
    std::vector<bk::SampleInfo> results;
    std::unique_ptr<MakeOverlay> overlay;

    // Asks whether `target` may be replaced and hands the answer on; by
    // default an asynchronous message box. Tests put their own answer here.
    std::function<void (const juce::File& target, std::function<void (bool)> answer)> askToReplace;

    // The library's sound count as the last listing found it.
    int librarySoundCount() const noexcept { return soundCount; }

    // Exports copy at most this many files.
    static constexpr int maxWavCopies = 100;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override;

    enum class ListingKind
    {
        category,
        findOnline,
        findOffline,
        local,
        filters
    };

    struct Listing;
    // again: the shown listing made again with what the library took in
    // (see listAgain); refresh: made anew (see refreshShown).
    void startListing (ListingKind kind, const juce::String& category, const bk::SearchFilters& filters,
                       bool again = false, bool refresh = false);
    void writeStatus (const juce::String& message, bool resting, StatusKind kind = StatusKind::news,
                      bool standing = false, juce::uint32 readMs = 0);
    // Where the dot beside the status line is drawn.
    juce::Rectangle<float> statusDotArea() const;
    // Selects the row of the sound at `path`, or none when it is not listed;
    // returns the row, or -1. The list does not scroll.
    int selectListed (const juce::String& path);
    void listingArrived (Listing& listing);
    void toggleFavourite (int row);
    void fitStatusText();
    void audition (const juce::String& path);
    void writeCsv (const juce::File& target);
    void startDigging();
    void updateExportButtons();
    void layOutEmptyLine();
    // Runs `work` on a worker; the continuation it returns (may be empty)
    // runs on the message thread while the panel still exists.
    using Continuation = std::function<void (BrowserPanel&)>;
    void runOn (bk::Strand& worker, std::function<Continuation (const bk::CancelFlag&)> work);

    bk::Library& library;
    int soundCount = 0;
    // What the list shows: the kind of its listing and, for a category
    // listing, the category.
    ListingKind shownKind = ListingKind::category;
    juce::String shownCategory;
    bk::SearchFilters shownFilters; // the search shown (other kinds)
    // The same of the newest listing asked for: what the list shows once
    // it arrives (an older one arriving meanwhile is dropped).
    ListingKind askedKind = ListingKind::category;
    juce::String askedCategory;
    bk::SearchFilters askedFilters;
    // Set while a listing asked for before the library's index was read is
    // on its way.
    bool libraryLoading = false;
    juce::uint64 listingSerial = 0;
    juce::uint64 arrivedSerial = 0; // the newest listing that arrived
    // Favourite clicks since a listing was asked for: a listing made before
    // the worker saw them still shows the old mark.
    struct FavouriteClick
    {
        juce::uint64 listingAtClick;
        juce::String path;
        bool fav;
    };
    std::vector<FavouriteClick> favouritesSinceListing;
    std::atomic<juce::uint64> auditionSerial { 0 };
    int pendingReplies = 0;
    // MAKE IT requests asked for, and the newest whose candidates were shown.
    juce::uint64 makeSerial = 0;
    juce::uint64 shownMakeSerial = 0;
    void makeAnswered (juce::uint64 serial, const bk::VexaResponse& answer, const juce::String& query);

    // Answers reach the panel through here, never after it has gone.
    bk::MessageThreadLifeline lifeline;
    // Last: destroyed first, so no job outlives what it uses.
    bk::Strand libraryWorker, auditionWorker, exportWorker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserPanel)
};
