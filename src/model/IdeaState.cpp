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
const juce::Identifier ctrlMap ("ctrlMap");

const juce::Identifier i ("i");
} // namespace ids

constexpr int documentVersion = 1;

// Reads the map token that starts at p the way C's atoi does (leading white
// space, an optional sign, then digits; no digits gives 0), but saturates
// instead of overflowing, so a huge number simply lands out of the note range.
// The blank that ends a token is never skipped as leading white space.
int tokenValue (juce::String::CharPointerType p)
{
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
    constexpr long long limit = (long long) std::numeric_limits<int>::max() + 1;
    while (isDigit (*p))
    {
        if (value < limit)
            value = value * 10 + (long long) (*p - '0');
        ++p;
    }
    value = juce::jmin (value, limit);
    if (negative)
        value = -value;
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(),
                               (long long) std::numeric_limits<int>::max(),
                               value);
}

// Fills the controller map from its text: tokens split at every blank (two
// blanks in a row make an empty token), one token per slot; a note outside
// 0..127 keeps the slot's default.
void readCtrlMap (const juce::String& text, std::array<int, IdeaState::numChannels>& map)
{
    if (text.isEmpty())
        return;

    auto p = text.getCharPointer();
    for (int slot = 0; slot < IdeaState::numChannels; ++slot)
    {
        const int note = tokenValue (p);
        if (note >= 0 && note <= 127)
            map[(size_t) slot] = note;

        while (! p.isEmpty() && *p != ' ')
            ++p;
        if (p.isEmpty())
            break;
        ++p; // past the blank: the next token starts here, even when empty
    }
}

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

template <typename Record>
Record readRecord (const juce::ValueTree& t)
{
    Record r;
    fields::read (t, r);
    return r;
}
} // namespace

//==============================================================================
juce::ValueTree MixerChannel::toTree (int index) const
{
    juce::ValueTree t (ids::chan);
    tree::setInt (t, ids::i, index);
    fields::write (t, *this);
    return t;
}

juce::ValueTree MixSection::toTree (int index) const
{
    juce::ValueTree t (ids::mixSec);
    tree::setInt (t, ids::i, index);
    fields::write (t, *this);
    return t;
}

//==============================================================================
IdeaState::IdeaState() = default;

juce::ValueTree IdeaState::toTree() const
{
    juce::ValueTree t (ids::idea);
    tree::setInt (t, ids::version, documentVersion);
    fields::write (t, *this);
    tree::setString (t, ids::ctrlMap, ctrlMapText (ctrlMap));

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
    if (! t.isValid())
        return idea;

    fields::read (t, idea);
    readCtrlMap (tree::getString (t, ids::ctrlMap), idea.ctrlMap);

    const auto crateTree = t.getChildWithName (ids::crate);
    if (crateTree.isValid())
        idea.crate = Crate::fromTree (crateTree);

    for (const auto& child : t.getChildWithName (ids::mixer))
    {
        if (! child.hasType (ids::chan))
            continue;
        const int i = tree::getInt (child, ids::i, 0);
        if (i < 0 || i >= numChannels)
            continue;
        idea.mixer[(size_t) i] = readRecord<MixerChannel> (child);
    }

    for (const auto& child : t.getChildWithName (ids::globalMix))
    {
        if (! child.hasType (ids::mixSec))
            continue;
        const int i = tree::getInt (child, ids::i, 0);
        if (i < 0 || i >= numSections)
            continue;
        idea.sections[(size_t) i] = readRecord<MixSection> (child);
    }
    return idea;
}

bool IdeaState::saveToFile (const juce::File& file) const
{
    return writeDocument (toTree(), file);
}

std::optional<IdeaState> IdeaState::loadFromFile (const juce::File& file)
{
    return loadRecord<IdeaState> (file);
}
} // namespace bk
