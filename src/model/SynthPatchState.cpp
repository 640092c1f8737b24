/*
 * Converts synth patches to and from a "ZEDAZIROV" value tree. Its properties hold the patch
 * fields, and its "OSC" and "LFO" children, tagged by an "i" index, hold the per-slot settings.
 * Writing emits every slot in index order. Reading starts from defaults and lets each child
 * overwrite the slot its index names, so children may come in any order. Files go through the
 * shared document helpers.
 */
#include "model/SynthPatchState.h"

#include <limits>

#include "model/Documents.h"
#include "base/Paths.h"

namespace bk
{
namespace
{
namespace id
{
const juce::Identifier root { "ZEDAZIROV" };
const juce::Identifier oscType { "OSC" };
const juce::Identifier lfoType { "LFO" };
const juce::Identifier i { "i" };
} // namespace id

SynthOsc readOsc (const juce::ValueTree& t)
{
    SynthOsc o;
    fields::read (t, o);
    o.path = storedPath (o.path);
    // This re-read comes after fields::read, so a missing "lvl" gives 0 rather than the field
    // default of 0.8. The value is also limited to 0..1.
    o.lvl = juce::jlimit (0.0f, 1.0f, tree::getFloat (t, "lvl", 0.0f)); // a slot written without a level is silent
    return o;
}

SynthLfoState readLfo (const juce::ValueTree& t)
{
    SynthLfoState l;
    fields::read (t, l);
    return l;
}
} // namespace

juce::ValueTree SynthOsc::toTree (int index) const
{
    using namespace tree;
    juce::ValueTree t (id::oscType);
    setInt (t, id::i, index);
    fields::write (t, *this);
    return t;
}

juce::ValueTree SynthLfoState::toTree (int index) const
{
    using namespace tree;
    juce::ValueTree t (id::lfoType);
    setInt (t, id::i, index);
    fields::write (t, *this);
    return t;
}

juce::ValueTree SynthPatchState::toTree() const
{
    using namespace tree;
    juce::ValueTree t (id::root);
    fields::write (t, *this);

    for (int k = 0; k < numOscs; ++k)
        t.appendChild (osc[static_cast<size_t> (k)].toTree (k), nullptr);
    for (int k = 0; k < numLfos; ++k)
        t.appendChild (lfo[static_cast<size_t> (k)].toTree (k), nullptr);
    return t;
}

SynthPatchState SynthPatchState::fromTree (const juce::ValueTree& t)
{
    using namespace tree;
    SynthPatchState p;
    if (! t.isValid())
        return p;

    fields::read (t, p);

    for (const auto& child : t)
    {
        if (child.hasType (id::oscType))
        {
            // A child without "i" counts as slot 0, and an index outside 0..numOscs-1 is skipped.
            // A later child with the same index replaces an earlier one.
            const int k = getInt (child, id::i, 0);
            if (k >= 0 && k < numOscs)
                p.osc[static_cast<size_t> (k)] = readOsc (child);
        }
        else if (child.hasType (id::lfoType))
        {
            const int k = getInt (child, id::i, 0);
            if (k >= 0 && k < numLfos)
                p.lfo[static_cast<size_t> (k)] = readLfo (child);
        }
    }

    return p;
}

std::optional<SynthPatchState> SynthPatchState::loadFromFile (const juce::File& file)
{
    return loadRecord<SynthPatchState> (file);
}

bool SynthPatchState::saveToFile (const juce::File& file) const
{
    return writeDocument (toTree(), file);
}
} // namespace bk
