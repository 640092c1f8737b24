/*
 * Pure rules behind the header menus: naming a document or bank file and spotting an overwrite the
 * user never confirmed, the controller note maps, drum suggestions for empty pads, and the module
 * channel words and messages. The functions share no state. pickDrums builds on padRoleCategories,
 * which extends padRoleCategory, and channelChangeMessage words its text with moduleStatusWord.
 */
#include "editor/HeaderMenuRules.h"

#include <set>

namespace bk
{
juce::File withDocumentExtension (const juce::File& chosen, const juce::String& extension)
{
    // An empty chosen file stays empty, so no bare extension is made out of nothing.
    if (chosen == juce::File())
        return {};
    return chosen.withFileExtension (extension);
}

bool replacesUnconfirmedFile (const juce::File& chosen, const juce::File& target)
{
    // Only a name the extension actually changed counts; an unchanged name was the one the chooser
    // already warned about.
    return target != chosen && target.exists();
}

bool bankHasSound (const Bank& bank)
{
    for (const auto& pad : bank.pads)
        for (const auto& layer : pad.layers)
            if (layer.path.isNotEmpty())
                return true;
    return false;
}

juce::String bankFileName (int bankIndex, const juce::String& bankName)
{
    // Other characters are dropped, not replaced: " Kick/Snare! " keeps "KickSnare".
    const auto kept = bankName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-").trim();
    // bankIndex is 0-based: index 2 with name " Trap Kit " gives "BANK 03 - Trap Kit.bkbank".
    auto name = "BANK " + juce::String (bankIndex + 1).paddedLeft ('0', 2);
    if (kept.isNotEmpty())
        name << " - " << kept;
    return name + ".bkbank";
}

namespace
{
// Sixteen consecutive notes from first: run (36) gives 36..51, run (0) gives 0..15.
constexpr std::array<int, 16> run (int first)
{
    std::array<int, 16> notes {};
    for (int i = 0; i < 16; ++i)
        notes[(size_t) i] = first + i;
    return notes;
}
} // namespace

const ControllerMap kStandardController { "MPC Standard (36-51)", run (36) };

const std::array<ControllerMap, 20> kControllers { {
    { "Akai MPK Mini MK3 (pads A+B)", run (36) },
    { "Akai MPK Mini Play (pads A+B)", run (36) },
    { "Akai MPK Mini Plus (pads A+B)", run (36) },
    { "Akai MPC One / Live II / X / Key 61", run (36) },
    { "Akai MPC Studio / MPC Mini", run (36) },
    { "Akai MPD218 / 226 / 232", run (36) },
    { "Akai MPK 225 / 249 / 261", run (36) },
    { "Akai APC Key 25 (bottom 2 grid rows)", run (0) },
    { "Novation Launchkey Mini MK3 (drum mode)", run (36) },
    { "Novation Launchkey 25-61 MK3/MK4", run (36) },
    { "Novation Launchpad X / Mini (drum mode)", run (36) },
    { "Arturia MiniLab 3 (pads, both banks)", run (36) },
    { "Arturia KeyLab Essential / MkII", run (36) },
    { "NI Maschine MK3 / Mikro / Plus", run (36) },
    { "NI Komplete Kontrol A / M / S (keys)", run (36) },
    { "M-Audio Oxygen Pro 25 / 49 / 61", run (36) },
    { "Alesis V / VI Series", run (36) },
    { "Korg nanoPAD2 (scene 1)", run (36) },
    { "PreSonus ATOM / ATOM SQ", run (36) },
    { "IK Multimedia iRig Pads", run (36) },
} };

juce::String padRoleCategory (int pad)
{
    // The General MIDI drum notes 36..51, pad by pad.
    static const char* const categories[16] { "Kick", "Snare", "Snare", "Clap", "Snare", "Tom", "Hat", "Tom",
                                              "Hat",  "Tom",   "Hat",   "Tom",  "Tom",   "Hat", "Tom", "Hat" };
    // Out-of-range pads clamp: -3 reads as pad 0 ("Kick"), 20 as pad 15 ("Hat").
    return categories[juce::jlimit (0, 15, pad)];
}

juce::StringArray padRoleCategories (int pad)
{
    juce::StringArray categories (padRoleCategory (pad));
    // Fallbacks for when the role's own category has no free sound; other roles get none.
    if (categories[0] == "Tom")
        categories.add ("Perc");
    else if (categories[0] == "Clap")
        categories.add ("Snare");
    return categories;
}

std::vector<DrumPick> pickDrums (const Bank& bank,
                                 const std::function<std::vector<SampleInfo> (const juce::String&, int)>& listCategory)
{
    // Seeded with every sound already on the bank and grown with each pick, so no suggestion
    // repeats a sound.
    std::set<juce::String> used;
    for (const auto& pad : bank.pads)
        for (const auto& layer : pad.layers)
            if (layer.path.isNotEmpty())
                used.insert (layer.path);

    std::vector<DrumPick> picks;
    for (int p = 0; p < Bank::numPads; ++p)
    {
        if (bank.pads[(size_t) p].hasSound())
            continue;

        bool placed = false;
        for (const auto& category : padRoleCategories (p))
        {
            // The list is asked for afresh for each category of each empty pad; entries with an
            // empty path are passed over.
            for (const auto& sound : listCategory (category, suggestionsPerCategory))
                if (sound.path.isNotEmpty() && used.count (sound.path) == 0)
                {
                    used.insert (sound.path);
                    picks.push_back ({ p, sound.path, sound.name });
                    placed = true;
                    break;
                }
            // A placed pad stops here; otherwise the next category is tried, and a pad with none
            // free gets no pick.
            if (placed)
                break;
        }
    }
    return picks;
}

juce::String moduleMenuWord (int module)
{
    static const char* const words[numChannelModules] { "ZEDAZIROV", "SUBVORN (808)", "SAMPLEVORN" };
    return words[juce::jlimit (0, numChannelModules - 1, module)];
}

juce::String moduleStatusWord (int module)
{
    static const char* const words[numChannelModules] { "ZEDAZIROV", "SUBVORN", "SAMPLEVORN" };
    return words[juce::jlimit (0, numChannelModules - 1, module)];
}

juce::String channelChangeMessage (int module, int channel, const std::array<int, numChannelModules>& chans)
{
    int other = -1;
    // With two other modules on the same channel only the last is named: module 0 on CH 10 with
    // chans {10, 10, 10} names SAMPLEVORN.
    for (int m = 0; m < numChannelModules; ++m)
        if (m != module && chans[(size_t) m] == channel)
            other = m; // the later module wins
    auto message = moduleStatusWord (module) + " -> CH " + juce::String (channel);
    if (other >= 0)
        message << " - HEADS UP: " << moduleStatusWord (other) << " is on CH " << juce::String (channel)
                << " too, both will play in MULTI mode";
    return message;
}
} // namespace bk
