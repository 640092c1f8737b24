#include "model/Crate.h"

#include <limits>

#include "model/Documents.h"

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
const juce::Identifier path ("path");
const juce::Identifier gain ("gain");
const juce::Identifier pitch ("pitch");
const juce::Identifier trimStart ("trimStart");
const juce::Identifier trimEnd ("trimEnd");
const juce::Identifier origBpm ("origBpm");

const juce::Identifier attack ("attack");
const juce::Identifier decay ("decay");
const juce::Identifier sustain ("sustain");
const juce::Identifier release ("release");
const juce::Identifier filterType ("filterType");
const juce::Identifier filterHz ("filterHz");
const juce::Identifier grit ("grit");
const juce::Identifier choke ("choke");
const juce::Identifier reverse ("reverse");
const juce::Identifier velToVol ("velToVol");
const juce::Identifier noteOverride ("noteOverride");
const juce::Identifier bpmSync ("bpmSync");
const juce::Identifier punch ("punch");
const juce::Identifier gate ("gate");
} // namespace ids

PadLayer readLayer (const juce::ValueTree& t)
{
    // Every field starts at its default, which is also the default of its
    // attribute.
    PadLayer l;
    l.path = tree::getString (t, ids::path, l.path);
    l.name = tree::getString (t, ids::name, l.name);
    l.gain = tree::getFloatIn (t, ids::gain, l.gain, std::numeric_limits<float>::lowest(), 24.0f);
    l.pitch = tree::getFloatIn (t, ids::pitch, l.pitch, -48.0f, 48.0f);
    l.trimStart = tree::getFloat (t, ids::trimStart, l.trimStart);
    l.trimEnd = tree::getFloat (t, ids::trimEnd, l.trimEnd);
    l.origBpm = tree::getFloat (t, ids::origBpm, l.origBpm);
    return l;
}
} // namespace

//==============================================================================
juce::ValueTree PadLayer::toTree (int index) const
{
    juce::ValueTree t (ids::layer);
    tree::setInt (t, ids::i, index);
    tree::setString (t, ids::path, path);
    tree::setString (t, ids::name, name);
    tree::setFloat (t, ids::gain, gain);
    tree::setFloat (t, ids::pitch, pitch);
    tree::setFloat (t, ids::trimStart, trimStart);
    tree::setFloat (t, ids::trimEnd, trimEnd);
    tree::setFloat (t, ids::origBpm, origBpm);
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
    tree::setFloat (t, ids::attack, attack);
    tree::setFloat (t, ids::decay, decay);
    tree::setFloat (t, ids::sustain, sustain);
    tree::setFloat (t, ids::release, release);
    tree::setFloat (t, ids::pitch, pitch);
    tree::setInt (t, ids::filterType, filterType);
    tree::setFloat (t, ids::filterHz, filterHz);
    tree::setFloat (t, ids::grit, grit);
    tree::setInt (t, ids::choke, choke);
    tree::setBool (t, ids::reverse, reverse);
    tree::setFloat (t, ids::velToVol, velToVol);
    tree::setInt (t, ids::noteOverride, noteOverride);
    tree::setBool (t, ids::bpmSync, bpmSync);
    tree::setFloat (t, ids::punch, punch);
    tree::setBool (t, ids::gate, gate);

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

    p.attack = tree::getFloatIn (t, ids::attack, p.attack, 0.0f, 60000.0f);
    p.decay = tree::getFloatIn (t, ids::decay, p.decay, 0.0f, 60000.0f);
    p.sustain = tree::getFloatIn (t, ids::sustain, p.sustain, 0.0f, 1.0f);
    p.release = tree::getFloatIn (t, ids::release, p.release, 0.0f, 60000.0f);
    p.pitch = tree::getFloatIn (t, ids::pitch, p.pitch, -24.0f, 24.0f);
    p.filterType = tree::getInt (t, ids::filterType, p.filterType);
    p.filterHz = tree::getFloat (t, ids::filterHz, p.filterHz);
    p.grit = tree::getFloat (t, ids::grit, p.grit);
    p.choke = tree::getInt (t, ids::choke, p.choke);
    p.reverse = tree::getBool (t, ids::reverse, p.reverse);
    p.velToVol = tree::getFloatIn (t, ids::velToVol, p.velToVol, 0.0f, 1.0f);
    p.noteOverride = tree::getInt (t, ids::noteOverride, p.noteOverride);
    p.bpmSync = tree::getBool (t, ids::bpmSync, p.bpmSync);
    p.punch = tree::getFloat (t, ids::punch, p.punch);
    p.gate = tree::getBool (t, ids::gate, p.gate);

    for (const auto& child : t)
    {
        if (! child.hasType (ids::layer))
            continue;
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

    b.name = tree::getString (t, ids::name, b.name);
    for (const auto& child : t)
    {
        if (! child.hasType (ids::pad))
            continue;
        const int i = tree::getInt (child, ids::i, 0);
        if (i < 0 || i >= numPads)
            continue;
        b.pads[(size_t) i] = PadSettings::fromTree (child);
    }
    return b;
}

bool Bank::saveToFile (const juce::File& file, int index) const
{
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
