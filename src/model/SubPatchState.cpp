#include "model/SubPatchState.h"

#include <limits>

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
    p.glide = getFloatIn (t, "glide", p.glide, 0.0f, 60000.0f);
    p.drop = getFloat (t, "drop", p.drop);
    p.dropMs = getFloatIn (t, "dropMs", p.dropMs, 0.0f, 60000.0f);
    p.atk = getFloatIn (t, "atk", p.atk, 0.0f, 60000.0f);
    p.dec = getFloatIn (t, "dec", p.dec, 0.0f, 60000.0f);
    p.rel = getFloatIn (t, "rel", p.rel, 0.0f, 60000.0f);
    p.gate = getBool (t, "gate", p.gate);
    p.click = getFloatIn (t, "click", p.click, 0.0f, 1.0f);
    p.harm = getFloatIn (t, "harm", p.harm, 0.0f, 1.0f);
    p.drive = getFloatIn (t, "drive", p.drive, 0.0f, 1.0f);
    p.tone = getFloat (t, "tone", p.tone);
    p.vol = getFloatIn (t, "vol", p.vol, std::numeric_limits<float>::lowest(), 12.0f);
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
