/*
 * Converts pads, their layers, banks and crates to and from ValueTrees and saves or loads bank and
 * crate documents. Writing goes down the nesting: Crate::toTree asks each bank for its element,
 * each bank each pad, and each pad each layer that has a path. Reading goes back up the same way.
 * Each fromTree places a child by its "i" attribute into a default-built record, so slots with no
 * matching child keep their defaults.
 */
#include "model/Crate.h"

#include <limits>

#include "model/Documents.h"
#include "base/Paths.h"

namespace bk
{
namespace
{
namespace ids
{
const juce::Identifier crate ("CRATE");
const juce::Identifier bank ("BANK");
const juce::Identifier pad ("PAD");
const juce::Identifier layer ("LAYER");

const juce::Identifier i ("i");
const juce::Identifier name ("name");
} // namespace ids

PadLayer readLayer (const juce::ValueTree& t)
{
    PadLayer l;
    fields::read (t, l);
    // The path read from the document is passed through storedPath before the layer is used.
    l.path = storedPath (l.path);
    return l;
}
} // namespace

//==============================================================================
juce::ValueTree PadLayer::toTree (int index) const
{
    juce::ValueTree t (ids::layer);
    tree::setInt (t, ids::i, index);
    fields::write (t, *this);
    return t;
}

//==============================================================================
bool PadSettings::hasSound() const
{
    for (const auto& l : layers)
        if (l.path.isNotEmpty())
            return true;
    return false;
}

juce::ValueTree PadSettings::toTree (int index) const
{
    juce::ValueTree t (ids::pad);
    tree::setInt (t, ids::i, index);
    // Pad settings become attributes of the PAD element, and the layers follow as children.
    fields::write (t, *this);

    // A layer without a sample is not written, whatever else it holds.
    for (int l = 0; l < numLayers; ++l)
        if (layers[(size_t) l].path.isNotEmpty())
            t.appendChild (layers[(size_t) l].toTree (l), nullptr);
    return t;
}

PadSettings PadSettings::fromTree (const juce::ValueTree& t)
{
    PadSettings p;
    if (! t.isValid())
        return p;

    fields::read (t, p);

    // Children of any other type are skipped. If two LAYER children share an "i", the later one
    // overwrites the earlier.
    for (const auto& child : t)
    {
        if (! child.hasType (ids::layer))
            continue;
        // A LAYER without "i" reads as 0, so it fills the first layer. An index such as 4 or -1
        // lies outside 0..3 and is dropped.
        const int i = tree::getInt (child, ids::i, 0);
        if (i < 0 || i >= numLayers)
            continue;
        p.layers[(size_t) i] = readLayer (child);
    }
    return p;
}

//==============================================================================
juce::ValueTree Bank::toTree (int index) const
{
    juce::ValueTree t (ids::bank);
    tree::setInt (t, ids::i, index);
    tree::setString (t, ids::name, name);
    for (int p = 0; p < numPads; ++p)
        t.appendChild (pads[(size_t) p].toTree (p), nullptr);
    return t;
}

Bank Bank::fromTree (const juce::ValueTree& t)
{
    Bank b;
    if (! t.isValid())
        return b;

    // A missing name keeps the default "Bank".
    b.name = tree::getString (t, ids::name, b.name);
    for (const auto& child : t)
    {
        if (! child.hasType (ids::pad))
            continue;
        // Same placement rule as layers: any "i" outside 0..15 is skipped, and pads without a
        // child stay default.
        const int i = tree::getInt (child, ids::i, 0);
        if (i < 0 || i >= numPads)
            continue;
        b.pads[(size_t) i] = PadSettings::fromTree (child);
    }
    return b;
}

bool Bank::saveToFile (const juce::File& file, int index) const
{
    // The index written here is the root element's "i", which Bank::fromTree never reads back.
    return writeDocument (toTree (index), file);
}

std::optional<Bank> Bank::loadFromFile (const juce::File& file)
{
    return loadRecord<Bank> (file);
}

//==============================================================================
Crate::Crate() = default;

juce::ValueTree Crate::toTree() const
{
    juce::ValueTree t (ids::crate);
    tree::setString (t, ids::name, name);
    for (int b = 0; b < numBanks; ++b)
        t.appendChild (banks[(size_t) b].toTree (b), nullptr);
    return t;
}

Crate Crate::fromTree (const juce::ValueTree& t)
{
    Crate c;
    if (! t.isValid())
        return c;

    c.name = tree::getString (t, ids::name, c.name);
    for (const auto& child : t)
    {
        if (! child.hasType (ids::bank))
            continue;
        // A bank whose "i" is outside 0..15 is ignored, so a crate always keeps exactly 16 banks.
        const int i = tree::getInt (child, ids::i, 0);
        if (i < 0 || i >= numBanks)
            continue;
        c.banks[(size_t) i] = Bank::fromTree (child);
    }
    return c;
}

bool Crate::saveToFile (const juce::File& file) const
{
    return writeDocument (toTree(), file);
}

std::optional<Crate> Crate::loadFromFile (const juce::File& file)
{
    return loadRecord<Crate> (file);
}
} // namespace bk
