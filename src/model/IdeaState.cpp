/*
 * Turns an idea's settings (name, master level, bank and MIDI choices, controller map, crate, one
 * mixer channel per channel and the global mix sections) into a value tree and back, and saves or
 * loads that tree as a document through writeDocument and loadRecord. toTree writes the root's
 * attributes, then three children in order: the crate, a MIXER holding one CHAN per channel, and a
 * GLOBALMIX holding one MIXSEC per section, each child tagged with its index "i". fromTree starts
 * from a default-built state and replaces a field only with what the tree holds, clamping indices
 * and several levels into their ranges. A child of the wrong type or with an index out of range is
 * skipped, so it cannot change another slot.
 */
#include "model/IdeaState.h"

#include "model/Documents.h"

#include <limits>

namespace bk
{
namespace
{
namespace ids
{
const juce::Identifier idea ("BRAKKON_IDEA");
const juce::Identifier crate ("CRATE");
const juce::Identifier mixer ("MIXER");
const juce::Identifier chan ("CHAN");
const juce::Identifier globalMix ("GLOBALMIX");
const juce::Identifier mixSec ("MIXSEC");

const juce::Identifier version ("version");
const juce::Identifier name ("name");
const juce::Identifier master ("master");
const juce::Identifier selectedBank ("selectedBank");
const juce::Identifier bankMode ("bankMode");
const juce::Identifier rollRate ("rollRate");
const juce::Identifier masterSync ("masterSync");
const juce::Identifier lightShow ("lightShow");
const juce::Identifier midiMode ("midiMode");
const juce::Identifier midiFocus ("midiFocus");
const juce::Identifier lastPage ("lastPage");
const juce::Identifier ctrlName ("ctrlName");
const juce::Identifier ctrlMap ("ctrlMap");

const juce::Identifier i ("i");
const juce::Identifier route ("route");
const juce::Identifier gain ("gain");
const juce::Identifier pan ("pan");
const juce::Identifier mute ("mute");
const juce::Identifier solo ("solo");
const juce::Identifier eqLow ("eqLow");
const juce::Identifier eqMid ("eqMid");
const juce::Identifier eqMidHz ("eqMidHz");
const juce::Identifier eqHigh ("eqHigh");
const juce::Identifier cThresh ("cThresh");
const juce::Identifier cRatio ("cRatio");
const juce::Identifier cAtk ("cAtk");
const juce::Identifier cRel ("cRel");
const juce::Identifier cMakeup ("cMakeup");
const juce::Identifier drive ("drive");
const juce::Identifier space ("space");
} // namespace ids

// Written as the root's "version" attribute by toTree.
constexpr int documentVersion = 1;

// Reads the map token that starts at p the way C's atoi does (leading white
// space, an optional sign, then digits; no digits gives 0), but saturates
// instead of overflowing, so a huge number simply lands out of the note range.
// The blank that ends a token is never skipped as leading white space.
int tokenValue (juce::String::CharPointerType p)
{
    // A plain space is left out on purpose: it separates tokens, so an empty token reads as no
    // digits, which gives 0.
    auto isLeadingSpace = [] (juce::juce_wchar c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    while (isLeadingSpace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    long long value = 0;
    // The limit is INT_MAX + 1 so that a minus sign can still reach INT_MIN: "-2147483648" caps at
    // 2147483648, then negates to exactly INT_MIN. Digits stop adding once the limit is reached,
    // so the long long cannot overflow.
    constexpr long long limit = (long long) std::numeric_limits<int>::max() + 1;
    while (isDigit (*p))
    {
        if (value < limit)
            value = value * 10 + (long long) (*p - '0');
        ++p;
    }
    // One more digit can push the value past the limit, for example 999999999 * 10 + 9, so it is
    // capped here before the sign is applied.
    value = juce::jmin (value, limit);
    if (negative)
        value = -value;
    // Only the positive side can still be out of range: "99999999999" caps at 2147483648 and ends
    // as INT_MAX, which lies outside 0..127 and so keeps the slot's default.
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(),
                               (long long) std::numeric_limits<int>::max(),
                               value);
}

// Fills the controller map from its text: tokens split at every blank (two
// blanks in a row make an empty token), one token per slot; a note outside
// 0..127 keeps the slot's default.
void readCtrlMap (const juce::String& text, std::array<int, IdeaState::numChannels>& map)
{
    // With empty text, every slot keeps its default.
    if (text.isEmpty())
        return;

    auto p = text.getCharPointer();
    for (int slot = 0; slot < IdeaState::numChannels; ++slot)
    {
        // Only the token's leading number counts. "36x" gives 36, and the loop below skips the
        // "x". An empty token gives 0, which lies in range: "10  12" sets the first three slots to
        // 10, 0 and 12.
        const int note = tokenValue (p);
        if (note >= 0 && note <= 127)
            map[(size_t) slot] = note;

        while (! p.isEmpty() && *p != ' ')
            ++p;
        // Fewer tokens than slots leaves the later slots unchanged. Tokens beyond numChannels are
        // never read.
        if (p.isEmpty())
            break;
        ++p; // past the blank: the next token starts here, even when empty
    }
}

// Writes decimal notes joined by single blanks, the form readCtrlMap splits; {36, 37, 38} becomes
// "36 37 38". Four bytes per slot fits three digits and a blank.
juce::String ctrlMapText (const std::array<int, IdeaState::numChannels>& map)
{
    juce::String text;
    text.preallocateBytes (IdeaState::numChannels * 4);
    for (size_t k = 0; k < map.size(); ++k)
    {
        if (k > 0)
            text << ' ';
        text << map[k];
    }
    return text;
}

MixerChannel readChannel (const juce::ValueTree& t)
{
    // Each field starts at its default, which is also its attribute's default.
    MixerChannel c;
    // Gain is bounded only above, at 12. The EQ bands are bounded to -12..12 and makeup to 0..18.
    // The other levels are read with getFloat and no bounds.
    c.gain = tree::getFloatIn (t, ids::gain, c.gain, std::numeric_limits<float>::lowest(), 12.0f);
    c.pan = tree::getFloat (t, ids::pan, c.pan);
    c.mute = tree::getBool (t, ids::mute, c.mute);
    c.solo = tree::getBool (t, ids::solo, c.solo);
    c.eqLow = tree::getFloatIn (t, ids::eqLow, c.eqLow, -12.0f, 12.0f);
    c.eqMid = tree::getFloatIn (t, ids::eqMid, c.eqMid, -12.0f, 12.0f);
    c.eqMidHz = tree::getFloat (t, ids::eqMidHz, c.eqMidHz);
    c.eqHigh = tree::getFloatIn (t, ids::eqHigh, c.eqHigh, -12.0f, 12.0f);
    c.cThresh = tree::getFloat (t, ids::cThresh, c.cThresh);
    c.cRatio = tree::getFloat (t, ids::cRatio, c.cRatio);
    c.cAtk = tree::getFloat (t, ids::cAtk, c.cAtk);
    c.cRel = tree::getFloat (t, ids::cRel, c.cRel);
    c.cMakeup = tree::getFloatIn (t, ids::cMakeup, c.cMakeup, 0.0f, 18.0f);
    // An out-of-range route is clamped to the nearest end (-3 becomes 0), not dropped the way a
    // bad index is.
    c.route = juce::jlimit (0, MixerChannel::maxRoute, tree::getInt (t, ids::route, c.route));
    return c;
}

MixSection readSection (const juce::ValueTree& t)
{
    // Read like a channel, but with drive and space bounded to 0..1 and with no mid band and no
    // compressor.
    MixSection s;
    s.gain = tree::getFloatIn (t, ids::gain, s.gain, std::numeric_limits<float>::lowest(), 12.0f);
    s.pan = tree::getFloat (t, ids::pan, s.pan);
    s.mute = tree::getBool (t, ids::mute, s.mute);
    s.solo = tree::getBool (t, ids::solo, s.solo);
    s.eqLow = tree::getFloatIn (t, ids::eqLow, s.eqLow, -12.0f, 12.0f);
    s.eqHigh = tree::getFloatIn (t, ids::eqHigh, s.eqHigh, -12.0f, 12.0f);
    s.drive = tree::getFloatIn (t, ids::drive, s.drive, 0.0f, 1.0f);
    s.space = tree::getFloatIn (t, ids::space, s.space, 0.0f, 1.0f);
    s.route = juce::jlimit (0, MixSection::maxRoute, tree::getInt (t, ids::route, s.route));
    return s;
}
} // namespace

//==============================================================================
juce::ValueTree MixerChannel::toTree (int index) const
{
    juce::ValueTree t (ids::chan);
    // The index is stored so that fromTree places the element by "i", not by its position among
    // its siblings.
    tree::setInt (t, ids::i, index);
    tree::setInt (t, ids::route, route);
    tree::setFloat (t, ids::gain, gain);
    tree::setFloat (t, ids::pan, pan);
    tree::setBool (t, ids::mute, mute);
    tree::setBool (t, ids::solo, solo);
    tree::setFloat (t, ids::eqLow, eqLow);
    tree::setFloat (t, ids::eqMid, eqMid);
    tree::setFloat (t, ids::eqMidHz, eqMidHz);
    tree::setFloat (t, ids::eqHigh, eqHigh);
    tree::setFloat (t, ids::cThresh, cThresh);
    tree::setFloat (t, ids::cRatio, cRatio);
    tree::setFloat (t, ids::cAtk, cAtk);
    tree::setFloat (t, ids::cRel, cRel);
    tree::setFloat (t, ids::cMakeup, cMakeup);
    return t;
}

juce::ValueTree MixSection::toTree (int index) const
{
    juce::ValueTree t (ids::mixSec);
    tree::setInt (t, ids::i, index);
    tree::setFloat (t, ids::gain, gain);
    tree::setFloat (t, ids::pan, pan);
    tree::setBool (t, ids::mute, mute);
    tree::setBool (t, ids::solo, solo);
    tree::setFloat (t, ids::eqLow, eqLow);
    tree::setFloat (t, ids::eqHigh, eqHigh);
    tree::setFloat (t, ids::drive, drive);
    tree::setFloat (t, ids::space, space);
    tree::setInt (t, ids::route, route);
    return t;
}

//==============================================================================
IdeaState::IdeaState() = default;

juce::ValueTree IdeaState::toTree() const
{
    juce::ValueTree t (ids::idea);
    tree::setInt (t, ids::version, documentVersion);
    tree::setString (t, ids::name, name);
    tree::setFloat (t, ids::master, master);
    tree::setInt (t, ids::selectedBank, selectedBank);
    tree::setInt (t, ids::bankMode, bankMode);
    tree::setInt (t, ids::rollRate, rollRate);
    tree::setBool (t, ids::masterSync, masterSync);
    tree::setBool (t, ids::lightShow, lightShow);
    tree::setInt (t, ids::midiMode, midiMode);
    tree::setInt (t, ids::midiFocus, midiFocus);
    tree::setInt (t, ids::lastPage, lastPage);
    tree::setString (t, ids::ctrlName, ctrlName);
    tree::setString (t, ids::ctrlMap, ctrlMapText (ctrlMap));

    // Every channel and every section is written, including those still at their defaults.
    t.appendChild (crate.toTree(), nullptr);

    juce::ValueTree mix (ids::mixer);
    for (int c = 0; c < numChannels; ++c)
        mix.appendChild (mixer[(size_t) c].toTree (c), nullptr);
    t.appendChild (mix, nullptr);

    juce::ValueTree global (ids::globalMix);
    for (int s = 0; s < numSections; ++s)
        global.appendChild (sections[(size_t) s].toTree (s), nullptr);
    t.appendChild (global, nullptr);
    return t;
}

IdeaState IdeaState::fromTree (const juce::ValueTree& t)
{
    IdeaState idea;
    // An invalid tree yields the defaults; loadFromFile never gets this far with one, because
    // loadRecord returns empty first.
    if (! t.isValid())
        return idea;

    // Every field still holds its default while it is read.
    idea.name = tree::getString (t, ids::name, idea.name);
    idea.master = tree::getFloatIn (t, ids::master, idea.master, std::numeric_limits<float>::lowest(), 12.0f);
    idea.selectedBank = juce::jlimit (0, Crate::numBanks - 1, tree::getInt (t, ids::selectedBank, idea.selectedBank));
    idea.bankMode = tree::getInt (t, ids::bankMode, idea.bankMode);
    idea.rollRate = tree::getInt (t, ids::rollRate, idea.rollRate);
    idea.masterSync = tree::getBool (t, ids::masterSync, idea.masterSync);
    idea.lightShow = tree::getBool (t, ids::lightShow, idea.lightShow);
    // Any stored value above 0 reads as midiModeMulti, and anything else as midiModeFocus; a
    // stored 2 becomes multi.
    idea.midiMode = tree::getInt (t, ids::midiMode, idea.midiMode) > 0 ? midiModeMulti : midiModeFocus;
    idea.midiFocus = juce::jlimit (0, focusSampleEditor, tree::getInt (t, ids::midiFocus, idea.midiFocus));
    idea.lastPage = juce::jlimit (0, numPages - 1, tree::getInt (t, ids::lastPage, idea.lastPage));
    idea.ctrlName = tree::getString (t, ids::ctrlName, idea.ctrlName);
    // With no ctrlMap attribute the text is empty, so the map keeps its defaults.
    readCtrlMap (tree::getString (t, ids::ctrlMap), idea.ctrlMap);

    const auto crateTree = t.getChildWithName (ids::crate);
    if (crateTree.isValid())
        idea.crate = Crate::fromTree (crateTree);

    // When MIXER is absent, getChildWithName gives an invalid tree with no children, so every
    // channel keeps its default.
    for (const auto& child : t.getChildWithName (ids::mixer))
    {
        if (! child.hasType (ids::chan))
            continue;
        // A CHAN without "i" counts as channel 0. When two children share an index, the later one
        // replaces the earlier.
        const int i = tree::getInt (child, ids::i, 0);
        if (i < 0 || i >= numChannels)
            continue;
        idea.mixer[(size_t) i] = readChannel (child);
    }

    for (const auto& child : t.getChildWithName (ids::globalMix))
    {
        if (! child.hasType (ids::mixSec))
            continue;
        const int i = tree::getInt (child, ids::i, 0);
        if (i < 0 || i >= numSections)
            continue;
        idea.sections[(size_t) i] = readSection (child);
    }
    return idea;
}

bool IdeaState::saveToFile (const juce::File& file) const
{
    // Returns false when any step of the atomic write fails; the existing file is then left as it
    // was.
    return writeDocument (toTree(), file);
}

std::optional<IdeaState> IdeaState::loadFromFile (const juce::File& file)
{
    // Empty when the file is missing, unreadable, or beyond the record limits.
    return loadRecord<IdeaState> (file);
}
} // namespace bk
