#pragma once

#include "editor/BankStripComponent.h"
#include "editor/PadGridComponent.h"
#include "editor/StatusConditions.h"
#include "editor/browser/BrowserPanel.h"
#include "library/Library.h"
#include "look/BKLookAndFeel.h"
#include "look/BackdropCompose.h"
#include "look/KeptComponentImage.h"
#include "look/PixelMemory.h"
#include "pages/MixPage.h"
#include "pages/MixerPanel.h"
#include "pages/PadEditPanel.h"
#include "pages/SamplePanel.h"
#include "pages/SubPanel.h"
#include "pages/SynthPanel.h"
#include "widgets/FieldAttachment.h"
#include "widgets/IconButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class BrakkonAudioProcessor;
class OnboardingOverlay;

namespace bk::test
{
struct EditorInternals;
}

// The instrument's window: a header of page and tool buttons, the browser
// column on the left and a page area that shows one of five pages (the crate
// with its bank strip, pad grid and PAD EDIT / MIXER tabs, the synth, the
// 808, the mix page and the sample editor). Everything runs on the message
// thread; one 33 ms timer carries the audio side's news (pad hits, bank
// changes, tempo, meters) to the screen and drives whatever animates on the
// page shown. Each animated thing repaints its own rectangle, and only when
// what it draws changed: a still window draws nothing.
//
// Its public face is what a host needs: its sizes, making and painting it,
// and the ids of its menus' items. Everything else is its own; tests reach it
// through bk::test::EditorInternals.
class BrakkonAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::DragAndDropContainer,
                                    private juce::Timer,
                                    private bk::Backdrop
{
public:
    static constexpr int defaultWidth = 1240;
    static constexpr int defaultHeight = 780;
    static constexpr int maxWidth = 1736;
    static constexpr int maxHeight = 1092;
    static constexpr int timerIntervalMs = 33;
    static constexpr int headerHeight = 64;
    static constexpr int numPages = 5;

    // What the Standalone's window says when no audio output is open.
    static constexpr const char* noAudioOutputText =
        "No audio output is open, so nothing is heard: choose one in Options -> Audio/MIDI Settings...";

    explicit BrakkonAudioProcessorEditor (BrakkonAudioProcessor& owner);
    ~BrakkonAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    friend struct bk::test::EditorInternals;

    // Shows page p (clamped to 0..4), records it in the idea, points the MIDI
    // focus at its module (the mix page leaves it), sets the page buttons,
    // refreshes the page and shows its banner.
    void setPage (int p);
    int getPage() const noexcept { return page; }

    // Pushes the model into every view of shared state (PAD EDIT, mixer tab,
    // browser results, rate box, SYNC, MEL and LIGHT).
    void refreshAll();

    // The one status line of the whole window; a message stays until the
    // next one, or until a line that stands while its condition holds comes
    // back once it has been read (see statusConditions). readMs: how long it
    // is left to be read, 0 for as long as its length asks.
    void setStatus (const juce::String& message, juce::uint32 readMs = 0);
    // A condition's line (see statusConditions).
    void setStandingStatus (const juce::String& message);
    juce::String getStatus() const;

    // Puts a sound on layer 0 of a pad of the current bank, selects that pad
    // and reports it.
    void assignToPad (int pad, const juce::String& path, const juce::String& name);

    // A page put a sound on pad (bank, pad) on its own (the 808's print):
    // PAD EDIT shows it when it shows that pad, and the pad grid and the bank
    // strip draw it again.
    void padPrinted (int bank, int pad);

    // MEL: spreads the selected pad chromatically over the current bank, or
    // gives the bank back when it is in MEL mode.
    void toggleMelMode();

    // Opens the pad menu of a pad of the current bank (the pad grid's popup
    // click), attached to the pad grid. The bank is taken now: the choice
    // acts on it even when the bank changes while the menu is open. When
    // padMenuHandler is set it gets the pad instead (tests of the grid).
    void padMenu (int pad);
    std::function<void (int)> padMenuHandler;

    // Audio files dropped on the pad grid: the files with a playable ending
    // that decode go onto layer 0 of consecutive pads of the current bank
    // from firstPad up, decoded as one of the processor's background jobs;
    // the result comes back to the status line. Files that do not decode
    // change nothing and are reported.
    void assignFilesToPads (int firstPad, const juce::StringArray& files);
    int fileDropsFinished = 0;

public:
    // Ids of the pad menu's items.
    enum PadMenuId
    {
        padMenuClear = 1,
        padMenuLearn = 2,
        padMenuBounce = 3,
        padMenuLayerHint = 4,
        padMenuMel = 5,
        padMenuToSynth = 6,
        padMenuToSampleEditor = 7,
        padMenuRouteDrums = 20, // 21..28: "OUT 1".."OUT 8"
    };

private:

    // The pad menu of (bank, pad), built from the processor's records now.
    juce::PopupMenu buildPadMenu (int bank, int pad) const;
    // What the pad menu's choice id does to (bank, pad); 0 or an unknown id
    // does nothing.
    void padMenuChosen (int id, int bank, int pad);

    // ---------------------------------------------------------------------
    // Header menus: SAVE/LOAD (ideas), CRATE, BANK and the gear
    // (EditorHeaderMenus.cpp). Each menu is built from the processor's state
    // when it opens; its choice goes to the matching ...Chosen function, and
    // a chooser's file to the save/load function after it (tests call those).
    // ---------------------------------------------------------------------
public:
    enum DocumentMenuId
    {
        documentMenuSave = 1,
        documentMenuLoad = 2,
    };

    enum BankMenuId
    {
        bankMenuSave = 1,
        bankMenuLoad = 2,
        bankMenuSuggestDrums = 3,
        bankMenuSaveAll = 4,
    };

    enum GearMenuId
    {
        gearMenuOnboarding = 1,
        gearMenuRescan = 2,
        gearMenuBankChannel = 3,
        gearMenuBankOmni = 4,
        gearMenuAllNotesOff = 5,
        gearMenuLightShow = 6,
        gearMenuFocus = 7,
        gearMenuMulti = 8,
        gearMenuRelink = 12,
        gearMenuStandardMap = 100, // 101..120: the hardware controllers
        gearMenuChannels = 300,    // 300 + 16 * module + (channel - 1)
    };

private:

    void showIdeaMenu();
    void showCrateMenu();
    void showBankMenu();
    void showGearMenu();

    juce::PopupMenu buildIdeaMenu() const;
    juce::PopupMenu buildCrateMenu() const;
    juce::PopupMenu buildBankMenu (int bank) const;
    juce::PopupMenu buildGearMenu() const;

    void ideaMenuChosen (int id);
    void crateMenuChosen (int id);
    // bank: the bank the menu was opened on; its save and load act on it.
    void bankMenuChosen (int id, int bank);
    void gearMenuChosen (int id);

    // What the choosers' files do. A save never replaces a file the user was
    // not asked about; a load that cannot be read changes nothing and says
    // so. Loads and Suggest Drums run as the processor's jobs and report
    // when they come back (documentJobsFinished counts them).
    void saveIdeaTo (const juce::File& chosen);
    void loadIdeaFrom (const juce::File& file);
    void saveCrateTo (const juce::File& chosen);
    void loadCrateFrom (const juce::File& file);
    void saveBankTo (const juce::File& chosen, int bank);
    void loadBankFrom (const juce::File& file, int bank);
    void saveAllBanksTo (const juce::File& folder);
    void suggestDrums (int bank);
    // Reads a document whose root element is rootType on a processor job and
    // hands it to apply there; an unreadable one changes nothing and says so.
    void loadDocumentFrom (const juce::File& file, const char* rootType,
                           std::function<void (const juce::ValueTree&)> apply, const juce::String& loadedText);
    // Writes a document (its kind's word and extension) for the file the
    // user chose through `write`, asking first where that would replace a
    // file the chooser never warned about.
    void saveDocument (const char* word, const char* extension, const juce::File& chosen,
                       std::function<bool (const juce::File&)> write);
    int documentJobsFinished = 0;

    // Asks a yes/no question and runs `confirmed` only on yes. When
    // confirmHandler is set it answers instead of a dialog (tests).
    void askThen (const juce::String& title, const juce::String& question, std::function<void()> confirmed);
    std::function<void (const juce::String& question, std::function<void (bool)> answer)> confirmHandler;

    // The browser's ADD FOLDER: a folder chooser whose choice goes to
    // addScanFolder.
    void chooseScanFolder();
    // Adds a folder to the library's scan folders (unless exactly that path
    // is listed already) and reports it; a path that is not a folder does
    // nothing.
    void addScanFolder (const juce::String& path);
    // The browser's SCAN MY SOUNDS: scans the saved folders, reporting on
    // the status line.
    void scanSavedFolders();
    // Starts the library's scan of dirs in the background unless one is
    // running; false, with "A scan is already running" on the status line
    // (and on the card that asked), when one is. fromOnboarding: the open
    // onboarding card asked, and it alone shows this scan's progress and
    // result; otherwise, or once that card is gone, the status line does.
    bool startLibraryScan (const juce::StringArray& dirs, bool fromOnboarding = false);
    // The scan's reports, on the message thread: to the card that started
    // the scan while it exists (null: to the status line).
    void scanProgress (OnboardingOverlay* card, int done, int total);
    void scanFinished (OnboardingOverlay* card, int added, const bk::Library::Scan::Unreadable& unreadable);

    // (Re)starts the background load that decodes every pad's samples.
    void startPadLoad();
    int padLoadsFinished = 0;

    // Opens a fresh first-run card over the whole window (an open one is
    // replaced) and counts it.
    void showOnboarding();
    int onboardingRequests = 0;

    // Scan folders the host may not read, and those that are gone.
    juce::StringArray blockedScanRoots() const;
    juce::StringArray offlineScanRoots() const;
    // Walks blocked folders through a folder chooser each, then reloads pads.
    void relinkFolders (juce::StringArray folders);

    // The file-status call the folder checks use: the errno of stat() on a
    // path, 0 when it succeeds. Tests (which run with every permission) put
    // their own here to stand for folders the host may not read.
    static std::function<int (const juce::String& path)> fileStatus;
    // How the relink walk asks for one folder: by default the system's
    // folder dialog titled `title`, opened on `folder` and kept in
    // relinkChooser; `closed` goes on with the walk however the dialog was
    // left. Tests put their own here (the dialog would need a person).
    using RelinkChooserOpener = std::function<void (BrakkonAudioProcessorEditor&, const juce::String& title,
                                                    const juce::File& folder, std::function<void()> closed)>;
    static RelinkChooserOpener openRelinkChooser;

    BrakkonAudioProcessor& getProcessor() const noexcept { return audioProcessor; }
    // True while a pad load is queued or running.
    bool isPadLoading() const { return ! padLoads.isIdle(); }

    // One tick of the 33 ms timer (tests step it through the internals).
    void tick();

    // The idea as the window shows it: a copy holding the newest edits,
    // read again only when the processor's edit version has moved (so a
    // paint never copies the whole idea), with the bank on screen as its
    // selected bank. Message thread.
    const bk::IdeaState& shownIdea();

    BrakkonAudioProcessor& audioProcessor;
    int selectedPad = 0;
    // The library's changes (sounds this process added, take-ins of what
    // other instances saved; see bk::Library::changeCount) that the browser
    // lists: counted before the browser asks for its first listing. A change
    // that comes later (a bounce, a print, MAKE IT's USE, a scan) is listed
    // at the next tick while no listing is on its way, at most once every
    // listAgainMs while changes keep coming (a scan).
    int changesListed = 0;
    juce::uint32 listedAgainMs = 0;
    static constexpr juce::uint32 listAgainMs = 1000;
    void listLibraryChanges (juce::uint32 nowMs);

    // The parts of the idea the window's own drawing and tick show (light
    // show, name, bank names), as the newest edits left them. They are copied
    // from the processor only when its edit version moved.
    struct IdeaView
    {
        bool lightShow = false;
        juce::String name;
        std::array<juce::String, 16> bankNames;
    };
    IdeaView ideaView;
    juce::uint64 ideaViewVersion = 0;
    bool ideaViewRead = false;
    // Copies the idea's shown parts when an edit landed since the last copy.
    void refreshIdeaView();

    // The light show's beat moves while sound is heard (the master meter
    // above silence) and for beatHoldMs after; then the pulse finishes its
    // beat and rests at 0, and the glow stops repainting.
    static constexpr juce::uint32 beatHoldMs = 2000;
    juce::uint32 lastSoundMs = 0;
    bool beatRunning() const noexcept;
    // The glow and flare colours as painted now, and as last asked to be
    // painted: the glow area repaints only when they differ.
    juce::Colour glowColour() const;
    juce::Colour flareColour() const;
    juce::Colour drawnGlow, drawnFlare;

    // Light show and info box state.
    double lastBpm = 0.0;
    juce::String lastIdeaName;
    double lightPhase = 0.0;
    juce::uint32 lastTickMs = 0;
    int beatCount = 0;
    float pulse = 0.0f;
    float hue = 0.75f;
    int lastBank = -1;

    // A pad's flash fades by flashFadePerTick a tick but is drawn anew only
    // on the fade ticks, every flashStepTicks ticks and the same for every
    // pad and meter (a fade of a lit pad looks as smooth at ten steps a
    // second as at thirty, and each step repaints the pad); at once when it
    // is hit and when it lets the pad up (the press ends where it always
    // did). The ticks counted, for the fade ticks.
    static constexpr float flashFadePerTick = 0.12f;
    static constexpr int flashStepTicks = 3;
    struct PadFade
    {
        float level = 0.0f; // the fade by now
        float drawn = 0.0f; // the step the grid was given to draw
    };
    std::array<PadFade, 16> padFades {};
    juce::uint32 ticks = 0;

    // shownIdea's copy and the edit version it was read at.
    bk::IdeaState ideaCopy;
    juce::uint64 ideaCopyVersion = 0;
    bool ideaCopyRead = false;

    bk::BKLookAndFeel lookAndFeel;
    // The one display of every control's tooltip, a child of the editor so
    // the look draws it.
    juce::TooltipWindow tooltipWindow { this, 700 };

    // Page slots. The browser column and the pages are stand-ins until their
    // own components take these places.
    BrowserPanel browser;
    PadGridComponent padGrid;
    BankStripComponent bankStrip;
    // The pages other than the crate are made when first shown, or before
    // by the work ahead, not with the window: its making builds only what
    // it shows. Each accessor makes its page when it is missing.
    SynthPanel& synthPanel() { return static_cast<SynthPanel&> (makePage (1)); }
    SubPanel& subPanel() { return static_cast<SubPanel&> (makePage (2)); }
    MixPage& mixPage() { return static_cast<MixPage&> (makePage (3)); }
    SamplePanel& samplePanel() { return static_cast<SamplePanel&> (makePage (4)); }
    // Page p (1..4) if it is made, else null.
    juce::Component* madePage (int p) const noexcept;
    // Page p (1..4), made now when missing: wired to the window, drawn as
    // one picture over the window's backdrop, placed over the page area,
    // hidden.
    juce::Component& makePage (int p);
    struct Pages
    {
        std::unique_ptr<SynthPanel> synthPanel;
        std::unique_ptr<SubPanel> subPanel;
        std::unique_ptr<MixPage> mixPage;
        std::unique_ptr<SamplePanel> samplePanel;
    };
    Pages pages;

    int page = 0;
    juce::Rectangle<int> pageArea;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    PadEditPanel* padEditPanel = nullptr;
    MixerPanel* mixerPanel = nullptr;

    bk::IconButton saveLoadButton { "SAVE/LOAD", bk::Icon::none };
    bk::IconButton crateButton { "CRATE", bk::Icon::pads };
    bk::IconButton bankButton { "BANK", bk::Icon::folder };
    bk::IconButton rollButton { "ROLL", bk::Icon::bars };
    bk::IconButton syncButton { "SYNC", bk::Icon::wave };
    bk::IconButton melButton { "MEL", bk::Icon::keys };
    bk::IconButton lightButton { {}, bk::Icon::sun };
    bk::IconButton synButton { "SYN", bk::Icon::keys };
    bk::IconButton subButton { "808", bk::Icon::wave };
    bk::IconButton mixButton { "MIX", bk::Icon::bars };
    bk::IconButton smpButton { "SMP", bk::Icon::scissors };
    bk::IconButton gearButton { {}, bk::Icon::gear };
    juce::ComboBox rateBox;
    // The header's settings of the idea (the rate box, SYNC and LIGHT) and
    // the MEL state of the bank on screen, shown from one copy of the idea.
    bk::FieldAttachments<bk::IdeaState> headerFields;

    std::unique_ptr<OnboardingOverlay> onboarding;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<juce::FileChooser> relinkChooser;
    // Results of the window's background work reach it through here.
    bk::MessageThreadLifeline lifeline;
    // The pad loads: loads the samples of every pad that has sound, then has
    // the pad grid and bank strip repainted. A new load stops the running one
    // (between pads: a load that holds the sample cache's lock is never
    // killed) and waits for it; the window does the same when it closes.
    bk::Strand padLoads;
    // The pictures' decoding while the window is built; the window waits
    // for it when it closes.
    bk::Strand pictures;

    // The glow rectangle: the pad grid on the crate page, else the page area.
    juce::Rectangle<int> glowArea() const;
    // What a step of the glow changes on the screen: its box within the
    // window, less where a part kept over it is opaque.
    juce::RectangleList<int> glowRepaintArea();

    // The glow's and the flare's coverage, one byte a pixel over the glow's
    // box (row after row), drawn once per glow rectangle; two rectangles are
    // kept (the pad grid's and the other pages'). The flare's is made only
    // once the flare shows (or by the work ahead).
    struct GlowMask
    {
        juce::Rectangle<int> area;
        bk::PixelBlock alpha;
        int width = 0, height = 0;
        int builds = 0;
        // Rows computed so far: the work ahead fills a mask in slices.
        int rows = 0;
        bool isValid() const noexcept { return width > 0 && height > 0; }
        bool complete() const noexcept { return isValid() && rows >= height; }
    };
    std::array<GlowMask, 2> glowMasks, flareMasks;
    // From the end of the constructor until the window's first paint, each
    // size or page it takes readies the memory of the largest buffers that
    // paint makes (see warmPixelMemory).
    bool warmUntilPainted = false;
    void warmFirstPaint();
    // The window's background gradient at the window's size.
    juce::Image background;
    // The background, glow and flare over the glow's box composed into one
    // opaque image for the colours last painted: a pulse step is one pass
    // and one copy, and paints between steps (a pad's flash) copy it again.
    struct GlowFrame
    {
        juce::Rectangle<int> box;
        juce::Colour glow, flare;
        juce::Image image;
        // The storage of the other glow rectangle's size, kept for the next
        // switch between the crate and another page.
        juce::Image spare;
        int builds = 0;
    };
    GlowFrame glowFrame;
    // The frame for the colours given (over the page shown too: the page's
    // picture is composed over it).
    const juce::Image& composedGlow (juce::Rectangle<int> glowBox, juce::Colour glow, juce::Colour flare);
    // The background at the window's size, made when missing.
    void makeBackground();
    // The window's backdrop (background, glow, flare, dot grid) as layers.
    void paintBackdrop (juce::Graphics& g);
    // The glow and flare over the glow's box for the colours shown now,
    // written straight into g's target within its clip where g takes rows
    // directly (see bk::directRows); false, drawing nothing, otherwise.
    bool glowInto (juce::Graphics& g, juce::Rectangle<int> glowBox);
    // What composes a row of the glow's box: the coverage of the glow and
    // of the flare (null while it is transparent), one byte a pixel, row
    // after row over the box, and their colours now.
    struct GlowRows
    {
        juce::Rectangle<int> box;
        const std::uint8_t* glow = nullptr;
        const std::uint8_t* flare = nullptr;
        int width = 0;
        bk::backdrop::Tint glowTint, flareTint;
        // Where window pixel (x, y) of the box lies in the coverage.
        std::size_t offset (int x, int y) const noexcept
        {
            return (std::size_t) (y - box.getY()) * (std::size_t) width + (std::size_t) (x - box.getX());
        }
    };
    GlowRows glowRows (juce::Rectangle<int> glowBox);
    // What the pages over the page area are drawn over, and their composed
    // picture (one, shared by the pages).
    bk::Backdrop& pageBackdrop() noexcept { return *this; }
    const bk::Backdrop::Picture& pagePicture() const noexcept { return picture; }
    // What the backdrop was last composed for, and its version.
    struct BackdropKey
    {
        juce::Rectangle<int> box, window;
        juce::Colour glow, flare;
        int glowBuilds = 0, flareBuilds = 0;
        bool operator== (const BackdropKey& o) const noexcept
        {
            return box == o.box && window == o.window && glow == o.glow && flare == o.flare && glowBuilds == o.glowBuilds
                && flareBuilds == o.flareBuilds;
        }
    };
    BackdropKey backdropKey;
    juce::uint64 backdropVersionNow = 0;
    // Work ahead of a page's first show (see look/DRAWING.md): each call does slices until budgetMs
    // has passed (one at least) and says whether work remains; once all is done it does nothing
    // until the size changes again.
    bool workAhead (double budgetMs);
    bool workAheadDone() const noexcept { return ahead.done; }
    // Each slice paints a tile of this size of one part of a page (or
    // computes this many rows of the glow's coverage).
    static constexpr int aheadTileWidth = 160;
    static constexpr int aheadTileHeight = 64;
    // The timer's share: a few milliseconds a tick, starting a moment after
    // the last change of size (a drag of the window's corner resizes often).
    static constexpr double aheadBudgetMs = 5.0;
    static constexpr juce::uint32 aheadSettleMs = 200;
    struct WorkAhead
    {
        int step = 0, band = 0;
        bool done = false;
        juce::uint32 sinceMs = 0;
        juce::Image scratch;
    };
    WorkAhead ahead;
    // One slice of the work ahead; false when nothing is left.
    bool workAheadSlice();

    // Drawing ahead of the first paint (see look/DRAWING.md): each call draws bands until budgetMs
    // has passed (one at least) and says whether work remains; the first paint on the screen ends
    // it, and a new size before it starts it again.
    bool paintAhead (double budgetMs);
    bool paintAheadDone() const noexcept { return beforeFirstPaint.done; }
    // Rows of the window each band draws, and the share of one task: the
    // peer paints at its next frame (within 10 ms of the window's showing
    // where nothing maps it), so the whole window is drawn in one task where
    // it fits, well within a frame; what is left falls to the first paint.
    static constexpr int beforeBandHeight = 64;
    static constexpr double beforeBudgetMs = 20.0;
    struct PaintBefore final : juce::AsyncUpdater
    {
        explicit PaintBefore (BrakkonAudioProcessorEditor& e) noexcept : editor (e) {}
        ~PaintBefore() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;
        BrakkonAudioProcessorEditor& editor;
        int band = 0;
        bool done = false, painting = false;
        juce::Image scratch;
        // The longest of these tasks by the clock (ms), for measurements.
        double longestTaskMs = 0.0;
        // Starts again from the top (a new size or page).
        void restart() noexcept
        {
            band = 0;
            done = false;
        }
        // Nothing is left to draw (all bands drawn, or the first paint came).
        void finish()
        {
            done = true;
            scratch = {};
        }
    };
    PaintBefore beforeFirstPaint { *this };
    // Starts the tasks when the window is on the screen and still to paint.
    void startPaintAhead();
    // The glow coverage of glow rectangle R, computed up to maxRows more rows
    // (all when negative); true when it is whole.
    bool glowMasksFor (juce::Rectangle<int> R, int maxRows);

    // The pulse as the glow draws it, held to a few steps (see look/DRAWING.md).
    static constexpr float pulseSteps = 8.0f;
    float drawnPulse() const noexcept;
    // A fading glow moves on to a lower step at most every glowFadeMs (see look/DRAWING.md).
    static constexpr juce::uint32 glowFadeMs = 90;
    // The step and hue the glow was last drawn at, the light show's time
    // since (ms, from the ticks' clock), and the pulse a fade step is held
    // back for (negative: none held; a pulse set otherwise than by the tick
    // is drawn as it is).
    int shownStep = -1;
    float shownHue = -1.0f;
    juce::uint32 glowAgeMs = 0;
    float heldPulse = -1.0f;

    // Which header control goes where, left to right, for a window width.
    static juce::Rectangle<int> headerRow (int width);

    // The header's set/tempo box, empty where the window is too narrow for it.
    juce::Rectangle<int> infoBoxBounds() const;
    // The box's captions (SET, TEMPO), as it paints them.
    std::vector<bk::PaintedText> infoBoxLabels() const;

    static const char* const pageNames[numPages];
    static constexpr int pageFocus[numPages] { 0, 1, 2, -1, 3 };

    void timerCallback() override;
    // The image a window's peer paints into is let go by JUCE's X11 peer
    // after 3 s without a repaint; the next repaint (a page switch after a
    // pause) then makes a new shared-memory image of the area it repaints
    // and clears it, paying a page fault for each page first written, which
    // costs more than the page's own paint. While the window is on the
    // screen, a repaint of one pixel of the header, asked when nothing has
    // asked for one for keepScreenImageMs, keeps that image. Called by the
    // timer with the time now; true when it asked.
    bool keepScreenImage (juce::uint32 nowMs);
    // Notes that the window's peer repaints (or is about to) now.
    void screenImageUsed (juce::uint32 nowMs) noexcept { lastScreenUseMs = nowMs; }
    static constexpr juce::uint32 keepScreenImageMs = 2500;
    juce::uint32 lastScreenUseMs = 0;
    juce::uint64 backdropVersion() override;
    void composeUnder (const juce::Component& c, const juce::Image& kept, juce::Image& out, juce::Rectangle<int> area) override;
    void paintUnder (const juce::Component& c, juce::Graphics& g) override;
    bool composeInto (const juce::Component& c, const juce::Image& kept, juce::Graphics& g) override;
    // Damaged documents moved aside so far that the status line has told of:
    // one moved while the window is open (the settings saved, the index
    // read) is told at the next tick.
    int documentsMovedTold = 0;
    // The library's index was still being read when the window opened: what
    // its read finds is told with all the start found before, so that every
    // damaged document of the start is named.
    bool startDocumentsPending = false;
    // The status line's words for the damaged documents: the last `moves`
    // moved aside (all when negative), then those found damaged and not
    // moved (the settings wait for their first save to be moved). With
    // `keep`, only the documents it keeps (by file name).
    juce::String damagedDocumentsText (int moves, const std::function<bool (const juce::String&)>& keep = {}) const;
    // The processor's restores the status line has told of: a restore that
    // could not take the whole state, before the window opened or while it is
    // open (on the host's thread), is told when it opens or at the next tick.
    juce::uint32 restoresTold = 0;
    void tellRestoreProblem();
    // Insert slots a restore kept because their plug-in cannot be an insert
    // (not stereo in and out): told when the window opens and at the next
    // tick after a restore while it is open.
    juce::uint32 keptInsertsTold = 0;
    void tellKeptInserts();
    // The library's save reports told so far (see bk::Library::saveReport):
    // one that comes while the window is open is told at the next tick.
    int saveReportsTold = 0;
    // The factory patches' install, looked at once it has ended (when the
    // window opens, or at the tick after): told when it could not finish.
    bool factoryInstallLooked = false;
    void tellFactoryProblem();
    // The lines that stand while what they tell holds, in their weight:
    // the Standalone without an audio output (none chosen, or the device is
    // busy or missing), a library save that failed or waits for another
    // instance, damaged documents whose loss still shows, a sample-editor
    // edit whose file is missing, a scan the last close cut short, and the
    // insert windows open. See bk::StatusConditions.
    bk::StatusConditions statusConditions { statusLine() };
    bk::StatusConditions::Line statusLine();
    void addStatusConditions();
    // The no-output line while the Standalone has no audio output running
    // (in a host the host decides when audio runs), else empty.
    juce::String noAudioOutputLine() const;
    // The damaged documents whose loss still shows (an empty library after
    // its index, settings not written anew, a plug-in list not scanned
    // anew), in the words of damagedDocumentsText; cached by what it reads.
    juce::String damagedDocumentsHolding();
    struct DamagedCache
    {
        int moved = -1;
        bool configDamaged = false, indexDamaged = false, pluginListDamaged = false, emptyLibrary = false;
        juce::String text;
    };
    DamagedCache damagedCache;
    // The line of a restored sample-editor edit whose file was not taken:
    // the whole line where the status line shows it whole, else what is
    // wrong with each file found and what brings it back, else what is
    // wrong, pointing to the sample page, which tells the rest where there
    // is room for that; made again when a restore or the line's width
    // changed.
    juce::String keptEditLine();
    juce::uint32 keptEditLineRestore = 0;
    int keptEditLineWidth = -1;
    juce::String keptEditLineText;
    // The library has a listed sound again since its index was kept aside.
    bool indexRebuilt = false;
    // The line of a scan the last close cut short, while no scan runs; read
    // from the library only when its version moved.
    juce::String unfinishedScanLine();
    int unfinishedScanRead = -1;
    juce::String unfinishedScanText;
    // How many messages the status line has been given: what the start-up
    // checks and the tick's reports tell is also shown on the onboarding
    // card, which covers the status line (see showOnCardIfTold).
    juce::uint32 statusesSet = 0;
    void showOnCardIfTold (juce::uint32 statusesBefore);
    void buildHeader();
    // Sets what the pad grid and bank strip read and where their reports go.
    void wireCrate();
    void runStartupChecks();
    void paintHeader (juce::Graphics& g, int w, int h);
    void paintInfoBox (juce::Graphics& g, int w);
    // MEL on (bank, pad) through the processor; the message says what
    // applyMelMode really did (emptyText when it did nothing).
    void applyMel (int bank, int pad, const juce::String& emptyText);
    bool bankIsMel (int bank) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrakkonAudioProcessorEditor)
};
