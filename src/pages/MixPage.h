#pragma once

#include "look/PaintedText.h"
#include "widgets/FieldAttachment.h"
#include "model/IdeaState.h"
#include "pages/HostedPluginWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include "pages/PageTick.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class BrakkonAudioProcessor;
class MixKeptCards;
namespace bk::test
{
struct MixPageInternals;
}

// The mix page: four instrument section cards (level, pan, low and high tone,
// drive, space, mute, solo, output route) and the master card (master fader,
// LED meter, limit lamp and five insert slots that host other plug-ins, each
// with its editor window). Message thread only; the records are written
// through the mix pages' adapter (pages/MixEdits.h), the insert slots through
// the processor's insert rack.
//
// The editor's tick moves the meters: a card repaints its glow when the
// glow's strength moved, its meter or lamp when they did, and nothing else.
class MixPage : public juce::Component
{
public:
    static constexpr int numSections = 4;
    static constexpr int numSlots = 5;
    static const char* const kSectionNames[numSections + 1];

    explicit MixPage (BrakkonAudioProcessor& processor);
    ~MixPage() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Pushes the records into the controls without notifications; the insert
    // buttons are left as they are.
    void refresh();

    // ---- insert slots ----------------------------------------------------
    // Relabels the five slot buttons from the rack.
    void refreshInsertButtons();
    // The slot button's click: builds the slot's menu and shows it, once the
    // rack has read its plug-in list (at once when it has).
    void insertMenu (int slot);
    // What the menu offers of the known plug-in list: a copy of the types
    // that can run as audio inserts (MIDI-only plug-ins are left out).
    juce::Array<juce::PluginDescription> knownInserts() const;
    // The slot's menu for a copy of the known plug-in list.
    juce::PopupMenu buildInsertMenu (int slot, const juce::Array<juce::PluginDescription>& known) const;
    // What a menu choice does; `known` is the list copied when the menu opened.
    void handleInsertChoice (int slot, int id, const juce::Array<juce::PluginDescription>& known);
    // Opens the slot's plug-in editor in a new window (closing its old one)
    // and says that it is open, or why its own editor is not shown.
    // sayOpened false: only the latter (a load has said what it did).
    void openInsertEditor (int slot, bool sayOpened = true);
    // Deletes the slot's window, if any.
    void closeInsertWindow (int slot);
    // What the open insert windows are, in a status line ("x's window is
    // open (INSERT 1)"); empty while none is open.
    juce::String openWindowsLine() const;

    static constexpr int scanItem = 1, openItem = 2, bypassItem = 3, removeItem = 4;
    static constexpr int firstPluginItem = 0x324503F4;

    // The LED meter of a card: segments from the bottom, lit up to sqrt(level).
    void paintLedMeter (juce::Graphics& g, juce::Rectangle<float> area, float level, juce::Colour colour) const;

    // ---- geometry (shared by layout and painting) ------------------------
    int cardWidth() const noexcept { return (getWidth() - 52) / 5; }
    juce::Rectangle<int> cardBounds (int card) const noexcept;
    juce::Rectangle<float> masterMeterBounds() const noexcept;
    // The LED meter of card k (a section's beside its fader, the master's).
    juce::Rectangle<float> meterBounds (int card) const noexcept;
    juce::Rectangle<float> limitLampBounds() const noexcept;
    // The texts the page paints (the read-outs apart): its title and line,
    // the cards' names, the knob captions, LIMIT and INSERTS.
    std::vector<bk::PaintedText> paintedTexts() const;

    // The readout text of a gain in dB: "+3.0 dB", "-6.0 dB", "0.0 dB".
    static juce::String gainText (float dB);
    // Lets the meters' pictures kept for every page go: the last instrument
    // in the process has gone, and no page is left to draw.
    static void forgetKeptMeters();
    // A card whose glow and meter only fall moves on at the editor's shared
    // fade ticks (every third), at least cardFallMs after its last step (a
    // falling glow and meter look as smooth at ten steps a second, and each
    // glow step repaints the card whole); a rise (a hit) is drawn at the tick
    // it comes.
    static constexpr juce::uint32 cardFallMs = 90;
    // The glow of a card at a level: its alpha byte and blur radius.
    static juce::uint8 glowAlpha (float level);
    static int glowRadius (float level);
    // The limit lamp's colour at a master level.
    static juce::Colour lampColour (float level);

    struct SectionControls
    {
        juce::Slider fader, pan, low, high, drive, space;
        juce::TextButton mute { "M" };
        juce::TextButton solo { "S" };
        juce::ComboBox route;
    };

    std::function<void (const juce::String&)> onStatus;
    // One tick of the editor's timer: closes the windows of slots replaced
    // elsewhere and, when the page is shown, repaints the meters and glows
    // whose drawing changed.
    void tick (const bk::PageTick& t);

private:
    friend struct bk::test::MixPageInternals;

    BrakkonAudioProcessor& processor;
    std::array<SectionControls, numSections> sections;
    juce::Slider masterFader;
    std::array<juce::TextButton, numSlots> insertButtons;
    std::array<std::unique_ptr<HostedPluginWindow>, numSlots> insertWindows;
    // The slot whose menu waits for the plug-in list to be read (-1: none);
    // the latest click wins.
    int menuAwaitingList = -1;

    // The controls of each section, bound to its record.
    juce::OwnedArray<bk::FieldAttachments<bk::MixSection>> sectionFields;
    bk::FieldAttachment<bk::IdeaState, float> masterField;

    // The level card k draws: while the editor's tick moves the shown page,
    // the level its tick chose (every part of a card repainted at another
    // time draws the same look); else the newest block's.
    float cardLevel (int card) const;
    float liveLevel (int card) const;
    // What card k draws for a level: glow alpha and radius, lit segments and
    // lamp colour, packed; and what each card drew last, at which level.
    juce::uint64 cardLook (int card, float level) const;
    std::array<juce::uint64, numSections + 1> drawnCards {};
    std::array<float, numSections + 1> drawnLevels {};
    bool levelsFromTick = false;
    // The ticks' time since each card last moved, in ms (see cardFallMs).
    std::array<juce::uint32, numSections + 1> cardAgeMs {};

    // ---- painting in layers ----------------------------------------------
    // The page's panel, beneath everything.
    void paintPanel (juce::Graphics& g) const;
    // Card k's body over its glow: fill, sheen and outline.
    void paintCardBody (juce::Graphics& g, int card) const;
    // What moves on card k: its meter, its read-out and (the master) the lamp.
    void paintCardReadings (juce::Graphics& g, int card, float level) const;
    // Over the cards' bodies: the maker mark, then the page's texts (a kept
    // card keeps them with its body; the readings go over both).
    void paintOverCards (juce::Graphics& g) const;
    void paintMark (juce::Graphics& g) const;
    void paintTexts (juce::Graphics& g) const;
    // Where card k's readings draw.
    juce::RectangleList<int> readingAreas (int card) const;
    // How far beyond its card a glow draws at most: its widest blur radius
    // (glowRadius (1)) and a pixel.
    static constexpr int glowReach = 19;

    // The cards kept as pictures while their glows move.
    friend class MixKeptCards;
    std::unique_ptr<MixKeptCards> keptCards;
    // Every layer of the page, drawn through the clip.
    void paintLayers (juce::Graphics& g) const;
    bool useKeptCards = true;
    void status (const juce::String& text) const;
    void closeWindowsOfReplacedSlots();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixPage)
};
