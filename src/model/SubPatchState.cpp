#include "model/SubPatchState.h"

#include "model/Documents.h"

namespace bk
{
juce::ValueTree SubPatchState::toTree() const
{
    using namespace tree;
    juce::ValueTree t ("SUBVORN");
    setString (t, "name", name);
    setFloat (t, "tune", tune);
    setFloat (t, "glide", glide);
    setFloat (t, "drop", drop);
    setFloat (t, "dropMs", dropMs);
    setFloat (t, "atk", atk);
    setFloat (t, "dec", dec);
    setFloat (t, "rel", rel);
    setBool (t, "gate", gate);
    setFloat (t, "click", click);
    setFloat (t, "harm", harm);
    setFloat (t, "drive", drive);
    setFloat (t, "tone", tone);
    setFloat (t, "vol", vol);
    setInt (t, "chan", chan);
    return t;
}

SubPatchState SubPatchState::fromTree (const juce::ValueTree& t)
{
    using namespace tree;
    SubPatchState p;
    if (! t.isValid())
        return p;

    p.name = getString (t, "name", p.name);
    p.tune = getFloat (t, "tune", p.tune);
    p.glide = getFloat (t, "glide", p.glide);
    p.drop = getFloat (t, "drop", p.drop);
    p.dropMs = getFloat (t, "dropMs", p.dropMs);
    p.atk = getFloat (t, "atk", p.atk);
    p.dec = getFloat (t, "dec", p.dec);
    p.rel = getFloat (t, "rel", p.rel);
    p.gate = getBool (t, "gate", p.gate);
    p.click = getFloat (t, "click", p.click);
    p.harm = getFloat (t, "harm", p.harm);
    p.drive = getFloat (t, "drive", p.drive);
    p.tone = getFloat (t, "tone", p.tone);
    p.vol = getFloat (t, "vol", p.vol);
    p.chan = juce::jlimit (1, 16, getInt (t, "chan", p.chan));
    return p;
}

std::optional<SubPatchState> SubPatchState::loadFromFile (const juce::File& file)
{
    return loadRecord<SubPatchState> (file);
}

bool SubPatchState::saveToFile (const juce::File& file) const
{
    return writeDocument (toTree(), file);
}
} // namespace bk
