#pragma once

#include "library/SampleInfo.h"
#include "model/Crate.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <vector>

namespace bk
{
// ---------------------------------------------------------------------------
// Document files of the header menus
// ---------------------------------------------------------------------------

// The file a document is written to: the chosen file with the document's
// extension (another extension is replaced, a name without one gets it).
juce::File withDocumentExtension (const juce::File& chosen, const juce::String& extension);

// True when writing to `target` would replace a file the user was never asked
// about: the extension changed the chosen name and a file of the new name
// exists (the chooser only warned about the name that was typed).
bool replacesUnconfirmedFile (const juce::File& chosen, const juce::File& target);

// True when some layer of some pad of the bank has a sound.
bool bankHasSound (const Bank& bank);

// The file name a bank gets when every bank is saved into one folder:
// "BANK 01" .. "BANK 16", then " - " and the bank's name kept to letters,
// digits, blanks, "_" and "-" (and trimmed) when that is not empty, then
// ".bkbank".
juce::String bankFileName (int bankIndex, const juce::String& bankName);

// ---------------------------------------------------------------------------
// Controller maps
// ---------------------------------------------------------------------------
struct ControllerMap
{
    const char* name;
    std::array<int, 16> notes;
};

// The standard map (also the idea's default).
extern const ControllerMap kStandardController;

// Hardware pad controllers, in menu order.
extern const std::array<ControllerMap, 20> kControllers;

// ---------------------------------------------------------------------------
// Suggest Drums
// ---------------------------------------------------------------------------

// The library category wanted on pad 0..15 (pads outside read as the nearest).
juce::String padRoleCategory (int pad);

// The categories tried for a pad, in order: its role's category, then "Perc"
// after "Tom" and "Snare" after "Clap".
juce::StringArray padRoleCategories (int pad);

struct DrumPick
{
    int pad = 0;
    juce::String path;
    juce::String name;
};

// How many sounds of a category are looked at for one pad.
constexpr int suggestionsPerCategory = 60;

// Which sound goes on which empty pad of the bank: for each empty pad in
// order, the first sound of its categories (as `listCategory` ranks at most
// 60 of them) that is neither on the bank already nor picked for an earlier
// pad. Filled pads are left alone; a pad without a free sound stays empty.
std::vector<DrumPick> pickDrums (const Bank& bank,
                                 const std::function<std::vector<SampleInfo> (const juce::String& category, int limit)>& listCategory);

// ---------------------------------------------------------------------------
// MIDI channels of the modules (0 synth, 1 808, 2 sample editor)
// ---------------------------------------------------------------------------
constexpr int numChannelModules = 3;

// The word a module has in the channel submenus and in status messages.
juce::String moduleMenuWord (int module);
juce::String moduleStatusWord (int module);

// The status message after module m was put on channel n; chans holds every
// module's channel after the change.
juce::String channelChangeMessage (int module, int channel, const std::array<int, numChannelModules>& chans);
} // namespace bk
