#include "model/SynthPatchState.h"

#include "model/Documents.h"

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
    using namespace tree;
    SynthOsc o;
    o.wave = getInt (t, "wave", 0);
    o.path = getString (t, "path");
    o.sname = getString (t, "sname");
    o.root = getFloat (t, "root", 60.0f);
    o.loopS = getFloat (t, "loopS", 0.25f);
    o.loopE = getFloat (t, "loopE", 0.9f);
    o.oct = getInt (t, "oct", 0);
    o.det = getFloat (t, "det", 0.0f);
    o.lvl = getFloat (t, "lvl", 0.0f); // a slot written without a level is silent
    return o;
}

SynthLfoState readLfo (const juce::ValueTree& t)
{
    using namespace tree;
    SynthLfoState l;
    l.target = getInt (t, "target", 0);
    l.shape = getInt (t, "shape", 0);
    l.rate = getFloat (t, "rate", 2.0f);
    l.sync = getInt (t, "sync", -1);
    l.depth = getFloat (t, "depth", 0.0f);
    return l;
}
} // namespace

juce::ValueTree SynthOsc::toTree (int index) const
{
    using namespace tree;
    juce::ValueTree t (id::oscType);
    setInt (t, id::i, index);
    setInt (t, "wave", wave);
    setString (t, "path", path);
    setString (t, "sname", sname);
    setFloat (t, "root", root);
    setFloat (t, "loopS", loopS);
    setFloat (t, "loopE", loopE);
    setInt (t, "oct", oct);
    setFloat (t, "det", det);
    setFloat (t, "lvl", lvl);
    return t;
}

juce::ValueTree SynthLfoState::toTree (int index) const
{
    using namespace tree;
    juce::ValueTree t (id::lfoType);
    setInt (t, id::i, index);
    setInt (t, "target", target);
    setInt (t, "shape", shape);
    setFloat (t, "rate", rate);
    setInt (t, "sync", sync);
    setFloat (t, "depth", depth);
    return t;
}

juce::ValueTree SynthPatchState::toTree() const
{
    using namespace tree;
    juce::ValueTree t (id::root);
    setString (t, "name", name);
    setInt (t, "fType", fType);
    setFloat (t, "cut", cut);
    setFloat (t, "res", res);
    setFloat (t, "fEnv", fEnv);
    setFloat (t, "ktrk", ktrk);
    setFloat (t, "drive", drive);
    setFloat (t, "aA", aA);
    setFloat (t, "aD", aD);
    setFloat (t, "aS", aS);
    setFloat (t, "aR", aR);
    setFloat (t, "fA", fA);
    setFloat (t, "fD", fD);
    setFloat (t, "fS", fS);
    setFloat (t, "fR", fR);
    setFloat (t, "glide", glide);
    setInt (t, "uni", uni);
    setFloat (t, "uniSpread", uniSpread);
    setFloat (t, "grit", grit);
    setInt (t, "gritMode", gritMode);
    setFloat (t, "crush", crush);
    setBool (t, "sp12", sp12);
    setFloat (t, "chorus", chorus);
    setFloat (t, "velvet", velvet);
    setFloat (t, "echo", echo);
    setInt (t, "echoDiv", echoDiv);
    setFloat (t, "echoFb", echoFb);
    setBool (t, "pp", pp);
    setFloat (t, "wob", wob);
    setInt (t, "wobDiv", wobDiv);
    setFloat (t, "vorn", vorn);
    setFloat (t, "vol", vol);
    setInt (t, "chan", chan);
    setBool (t, "arp", arp);
    setInt (t, "arpMode", arpMode);
    setInt (t, "arpDiv", arpDiv);
    setInt (t, "arpOct", arpOct);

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

    p.name = getString (t, "name", p.name);

    for (const auto& child : t)
    {
        if (child.hasType (id::oscType))
        {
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

    p.fType = getInt (t, "fType", p.fType);
    p.cut = getFloat (t, "cut", p.cut);
    p.res = getFloat (t, "res", p.res);
    p.fEnv = getFloat (t, "fEnv", p.fEnv);
    p.ktrk = getFloat (t, "ktrk", p.ktrk);
    p.drive = getFloat (t, "drive", p.drive);
    p.aA = getFloat (t, "aA", p.aA);
    p.aD = getFloat (t, "aD", p.aD);
    p.aS = getFloat (t, "aS", p.aS);
    p.aR = getFloat (t, "aR", p.aR);
    p.fA = getFloat (t, "fA", p.fA);
    p.fD = getFloat (t, "fD", p.fD);
    p.fS = getFloat (t, "fS", p.fS);
    p.fR = getFloat (t, "fR", p.fR);
    p.glide = getFloat (t, "glide", p.glide);
    p.uni = juce::jlimit (1, 7, getInt (t, "uni", p.uni));
    p.uniSpread = getFloat (t, "uniSpread", p.uniSpread);
    p.grit = getFloat (t, "grit", p.grit);
    p.gritMode = getInt (t, "gritMode", p.gritMode);
    p.crush = getFloat (t, "crush", p.crush);
    p.sp12 = getBool (t, "sp12", p.sp12);
    p.chorus = getFloat (t, "chorus", p.chorus);
    p.velvet = getFloat (t, "velvet", p.velvet);
    p.echo = getFloat (t, "echo", p.echo);
    p.echoDiv = getInt (t, "echoDiv", p.echoDiv);
    p.echoFb = getFloat (t, "echoFb", p.echoFb);
    p.pp = getBool (t, "pp", p.pp);
    p.wob = getFloat (t, "wob", p.wob);
    p.wobDiv = getInt (t, "wobDiv", p.wobDiv);
    p.vorn = getFloat (t, "vorn", p.vorn);
    p.vol = getFloat (t, "vol", p.vol);
    p.chan = juce::jlimit (1, 16, getInt (t, "chan", p.chan));
    p.arp = getBool (t, "arp", p.arp);
    p.arpMode = getInt (t, "arpMode", p.arpMode);
    p.arpDiv = getInt (t, "arpDiv", p.arpDiv);
    p.arpOct = juce::jlimit (1, 4, getInt (t, "arpOct", p.arpOct));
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
