#include "model/SynthPatchState.h"

#include <limits>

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
    o.lvl = getFloatIn (t, "lvl", 0.0f, 0.0f, 1.0f); // a slot written without a level is silent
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
    p.res = getFloatIn (t, "res", p.res, 0.0f, 1.0f);
    p.fEnv = getFloat (t, "fEnv", p.fEnv);
    p.ktrk = getFloat (t, "ktrk", p.ktrk);
    p.drive = getFloatIn (t, "drive", p.drive, 0.0f, 1.0f);
    p.aA = getFloatIn (t, "aA", p.aA, 0.0f, 60000.0f);
    p.aD = getFloatIn (t, "aD", p.aD, 0.0f, 60000.0f);
    p.aS = getFloatIn (t, "aS", p.aS, 0.0f, 1.0f);
    p.aR = getFloatIn (t, "aR", p.aR, 0.0f, 60000.0f);
    p.fA = getFloatIn (t, "fA", p.fA, 0.0f, 60000.0f);
    p.fD = getFloatIn (t, "fD", p.fD, 0.0f, 60000.0f);
    p.fS = getFloatIn (t, "fS", p.fS, 0.0f, 1.0f);
    p.fR = getFloatIn (t, "fR", p.fR, 0.0f, 60000.0f);
    p.glide = getFloatIn (t, "glide", p.glide, 0.0f, 60000.0f);
    p.uni = juce::jlimit (1, 7, getInt (t, "uni", p.uni));
    p.uniSpread = getFloat (t, "uniSpread", p.uniSpread);
    p.grit = getFloatIn (t, "grit", p.grit, 0.0f, 1.0f);
    p.gritMode = getInt (t, "gritMode", p.gritMode);
    p.crush = getFloatIn (t, "crush", p.crush, 0.0f, 1.0f);
    p.sp12 = getBool (t, "sp12", p.sp12);
    p.chorus = getFloatIn (t, "chorus", p.chorus, 0.0f, 1.0f);
    p.velvet = getFloatIn (t, "velvet", p.velvet, 0.0f, 1.0f);
    p.echo = getFloatIn (t, "echo", p.echo, 0.0f, 1.0f);
    p.echoDiv = getInt (t, "echoDiv", p.echoDiv);
    p.echoFb = getFloatIn (t, "echoFb", p.echoFb, 0.0f, 0.85f);
    p.pp = getBool (t, "pp", p.pp);
    p.wob = getFloatIn (t, "wob", p.wob, 0.0f, 1.0f);
    p.wobDiv = getInt (t, "wobDiv", p.wobDiv);
    p.vorn = getFloatIn (t, "vorn", p.vorn, 0.0f, 1.0f);
    p.vol = getFloatIn (t, "vol", p.vol, std::numeric_limits<float>::lowest(), 12.0f);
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
