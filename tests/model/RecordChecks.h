/*
 * Compares the app's records value by value for tests, and builds "odd" records in which every
 * value moves away from the defaults. RecordDiff walks a record through its forEachField
 * description and through nested arrays such as pad layers, bank pads, crate banks, mixer
 * channels, sections, oscillators, LFOs and chops. Each value goes to a typed check, which records
 * either its path as equal or a line describing the difference. result() turns the differences
 * into a gtest AssertionResult, while differInEveryValue reads the equal paths instead. The same*
 * wrappers pick a walk and a root name, the odd* builders supply the round-trip inputs, and
 * expectStoredTypes and everyLineEndIsCrLf check how a tree and a text are stored.
 */
#pragma once

// Field-by-field comparison of the records for tests, from their descriptions.
// Floats are compared by their bits, so a value that drifts in its last
// place on a trip through text is caught.

#include "model/Crate.h"
#include "model/IdeaState.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"
#include "support/Bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace bk::test
{
// Collects the first differences between two records, each named by its path.
class RecordDiff
{
public:
    void check (const std::string& where, float a, float b)
    {
        // Bits are compared, so -0.0f and 0.0f differ, and a NaN matches a NaN with the same bits.
        // The nine decimals only feed the message.
        compare (where, bitsOf (a) == bitsOf (b), juce::String (a, 9).toStdString(), juce::String (b, 9).toStdString());
    }
    void check (const std::string& where, int a, int b)
    {
        compare (where, a == b, std::to_string (a), std::to_string (b));
    }
    void check (const std::string& where, bool a, bool b)
    {
        compare (where, a == b, a ? "true" : "false", b ? "true" : "false");
    }
    void check (const std::string& where, const juce::String& a, const juce::String& b)
    {
        compare (where, a == b, "\"" + a.toStdString() + "\"", "\"" + b.toStdString() + "\"");
    }
    // juce::Array equality needs the same size and the same elements in order. The message prints
    // each list in braces, e.g. {1 441 441}.
    void check (const std::string& where, const juce::Array<int>& a, const juce::Array<int>& b)
    {
        const auto show = [] (const juce::Array<int>& v)
        {
            juce::StringArray s;
            for (int x : v)
                s.add (juce::String (x));
            return "{" + s.joinIntoString (" ").toStdString() + "}";
        };
        compare (where, a == b, show (a), show (b));
    }

    // Every field of a record's description.
    template <typename Record>
    void fields (const std::string& w, const Record& a, const Record& b)
    {
        // Each field is named by the walk path plus its member name, e.g. "record.cut". Both
        // values are read through the same member pointer, and the member's type picks the check
        // overload.
        Record::forEachField ([&] (const auto& f) { check (w + "." + f.member, a.*(f.pointer), b.*(f.pointer)); });
    }

    void pad (const std::string& w, const PadSettings& a, const PadSettings& b)
    {
        // Layers are walked before the pad's own fields, each under its index, e.g.
        // "pad.layers[0].gain".
        for (int l = 0; l < PadSettings::numLayers; ++l)
            fields (w + ".layers[" + std::to_string (l) + "]", a.layers[(size_t) l], b.layers[(size_t) l]);
        fields (w, a, b);
    }

    void bank (const std::string& w, const Bank& a, const Bank& b)
    {
        check (w + ".name", a.name, b.name);
        for (int p = 0; p < Bank::numPads; ++p)
            pad (w + ".pads[" + std::to_string (p) + "]", a.pads[(size_t) p], b.pads[(size_t) p]);
    }

    void crate (const std::string& w, const Crate& a, const Crate& b)
    {
        check (w + ".name", a.name, b.name);
        for (int k = 0; k < Crate::numBanks; ++k)
            bank (w + ".banks[" + std::to_string (k) + "]", a.banks[(size_t) k], b.banks[(size_t) k]);
    }

    void idea (const std::string& w, const IdeaState& a, const IdeaState& b)
    {
        fields (w, a, b);
        crate (w + ".crate", a.crate, b.crate);
        // The mixer and ctrlMap loops both run to numChannels, so each mixer channel is paired
        // with one ctrlMap entry.
        for (int c = 0; c < IdeaState::numChannels; ++c)
            fields (w + ".mixer[" + std::to_string (c) + "]", a.mixer[(size_t) c], b.mixer[(size_t) c]);
        for (int k = 0; k < IdeaState::numChannels; ++k)
            check (w + ".ctrlMap[" + std::to_string (k) + "]", a.ctrlMap[(size_t) k], b.ctrlMap[(size_t) k]);
        for (int k = 0; k < IdeaState::numSections; ++k)
            fields (w + ".sections[" + std::to_string (k) + "]", a.sections[(size_t) k], b.sections[(size_t) k]);
    }

    void synth (const std::string& w, const SynthPatchState& a, const SynthPatchState& b)
    {
        fields (w, a, b);
        for (int k = 0; k < SynthPatchState::numOscs; ++k)
            fields (w + ".osc[" + std::to_string (k) + "]", a.osc[(size_t) k], b.osc[(size_t) k]);
        for (int k = 0; k < SynthPatchState::numLfos; ++k)
            fields (w + ".lfo[" + std::to_string (k) + "]", a.lfo[(size_t) k], b.lfo[(size_t) k]);
    }

    void sub (const std::string& w, const SubPatchState& a, const SubPatchState& b) { fields (w, a, b); }

    void sampleEdit (const std::string& w, const SampleEditState& a, const SampleEditState& b)
    {
        fields (w, a, b);
        check (w + ".chops", a.chops, b.chops);
    }

    // How many values were compared, and the paths of those that were equal.
    int compared() const { return comparedCount; }
    const std::vector<std::string>& equal() const { return equalPaths; }

    ::testing::AssertionResult result() const
    {
        if (count == 0)
            return ::testing::AssertionSuccess();
        // count keeps rising past maxShown, so the header gives the true number of differences.
        // Only the first twelve are listed, followed by "..." when some were left out.
        auto r = ::testing::AssertionFailure() << count << " field(s) differ:" << text;
        if (count > maxShown)
            r << "\n  ...";
        return r;
    }

private:
    static constexpr int maxShown = 12;
    int count = 0;
    int comparedCount = 0;
    std::vector<std::string> equalPaths;
    std::string text;

    void compare (const std::string& where, bool same, const std::string& a, const std::string& b)
    {
        // Every value counts toward compared(), equal or not, so differInEveryValue can report "n
        // of m".
        ++comparedCount;
        if (same)
            equalPaths.push_back (where);
        else
            add (where, a, b);
    }

    void add (const std::string& where, const std::string& a, const std::string& b)
    {
        if (++count <= maxShown)
            text += "\n  " + where + ": " + a + " vs " + b;
    }
};

// Every described field of two records, floats by their bits.
template <typename Record>
::testing::AssertionResult sameFields (const Record& a, const Record& b, const std::string& where = "record")
{
    // Compares only the described fields, not nested arrays or chops. Use sameBy with a walk for
    // whole records.
    RecordDiff d;
    d.fields (where, a, b);
    return d.result();
}

// Two records compared by one of RecordDiff's walks, named `where`.
template <typename Record>
::testing::AssertionResult sameBy (void (RecordDiff::*walk) (const std::string&, const Record&, const Record&), const char* where,
                                   const Record& a, const Record& b)
{
    RecordDiff d;
    (d.*walk) (where, a, b);
    return d.result();
}

inline ::testing::AssertionResult samePad (const PadSettings& a, const PadSettings& b) { return sameBy (&RecordDiff::pad, "pad", a, b); }
inline ::testing::AssertionResult sameBank (const Bank& a, const Bank& b) { return sameBy (&RecordDiff::bank, "bank", a, b); }
inline ::testing::AssertionResult sameCrate (const Crate& a, const Crate& b) { return sameBy (&RecordDiff::crate, "crate", a, b); }
inline ::testing::AssertionResult sameIdea (const IdeaState& a, const IdeaState& b) { return sameBy (&RecordDiff::idea, "idea", a, b); }
inline ::testing::AssertionResult sameSynth (const SynthPatchState& a, const SynthPatchState& b)
{
    return sameBy (&RecordDiff::synth, "patch", a, b);
}
inline ::testing::AssertionResult sameSub (const SubPatchState& a, const SubPatchState& b) { return sameBy (&RecordDiff::sub, "patch", a, b); }
inline ::testing::AssertionResult sameSampleEdit (const SampleEditState& a, const SampleEditState& b)
{
    return sameBy (&RecordDiff::sampleEdit, "state", a, b);
}

// Succeeds when the two differ in every value compared, and names those
// that do not: a record the round-trip tests use must leave no field at its
// default, or a field that is never written would go unseen.
inline ::testing::AssertionResult differInEveryValue (const RecordDiff& d)
{
    // A walk that compared nothing would otherwise pass with no equal paths, so it fails instead.
    if (d.compared() == 0)
        return ::testing::AssertionFailure() << "nothing compared";
    if (d.equal().empty())
        return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure() << d.equal().size() << " of " << d.compared() << " value(s) equal:";
    for (const auto& where : d.equal())
        r << " " << where;
    return r;
}

// A pad with every field away from its default, odd values included, and
// every layer filled; `seed` varies the values from pad to pad.
inline PadSettings oddPad (int seed)
{
    PadSettings p;
    for (int l = 0; l < PadSettings::numLayers; ++l)
    {
        auto& layer = p.layers[(size_t) l];
        layer.path = "/Users/beat maker/Sounds/Kit " + juce::String (seed) + "/layer-" + juce::String (l) + juce::String::fromUTF8 (" \xc3\xa9t\xc3\xa9 & <co\"pie>.wav");
        layer.name = "Layer \"" + juce::String (l) + "\" & <" + juce::String (seed) + ">";
        // The gain is -6 plus a tenth of seed plus layer. For example, seed 0 and layer 1 give
        // about -5.9.
        layer.gain = -6.0f + 0.1f * (float) (seed + l);
        layer.pitch = 1.0f / 3.0f + (float) l;
        layer.trimStart = 0.1f * (float) (l + 1) / 7.0f;
        // seed and l are never negative in the builders here, so the divisor is at least 3. For
        // example, seed 0 and layer 0 give 1 - 1/3, about 0.667.
        layer.trimEnd = 1.0f - 1.0f / (float) (seed + l + 3);
        layer.origBpm = 93.7f + (float) seed / 3.0f;
    }
    p.attack = 0.3f + (float) seed;
    p.decay = 1.0f / 3.0f * 1000.0f;
    p.sustain = 0.1f;
    p.release = 123.456f + (float) seed;
    p.pitch = -2.0f / 3.0f;
    p.filterType = 2;
    p.filterHz = 4567.89f;
    p.grit = 0.7f;
    // Whatever the seed, choke stays within 1..8, and noteOverride below stays within 40..119.
    p.choke = 1 + seed % 8;
    p.reverse = true;
    p.velToVol = 0.35f;
    p.noteOverride = 40 + seed % 80;
    p.bpmSync = true;
    p.punch = -0.45f;
    p.gate = true;
    return p;
}

inline Bank oddBank (int seed)
{
    Bank b;
    b.name = "Bank \"" + juce::String (seed) + "\" <&>";
    for (int p = 0; p < Bank::numPads; ++p)
        b.pads[(size_t) p] = oddPad (seed * Bank::numPads + p);
    return b;
}

inline Crate oddCrate()
{
    Crate c;
    c.name = juce::String::fromUTF8 ("Crate \xe2\x80\x94 Sunday");
    for (int k = 0; k < Crate::numBanks; ++k)
        c.banks[(size_t) k] = oddBank (k);
    return c;
}

inline IdeaState oddIdea()
{
    IdeaState idea;
    idea.name = juce::String::fromUTF8 ("Night \"shift\" <&> \xc3\xa9t\xc3\xa9");
    idea.crate = oddCrate();
    for (int c = 0; c < IdeaState::numChannels; ++c)
    {
        auto& ch = idea.mixer[(size_t) c];
        const auto f = (float) c;
        ch.gain = -0.1f * (f + 1.0f);
        ch.pan = 1.0f / 3.0f - f / 17.0f;
        ch.mute = (c % 3) == 0;
        ch.solo = (c % 4) == 1;
        ch.eqLow = 0.1f + 0.7f * f;
        ch.eqMid = -1.0f / 7.0f;
        ch.eqMidHz = 1234.567f + f;
        ch.eqHigh = 2.0f / 3.0f;
        ch.cThresh = -18.3f;
        ch.cRatio = 3.7f;
        ch.cAtk = 0.7f;
        ch.cRel = 77.7f + f;
        ch.cMakeup = 4.1f;
        // route cycles through 0..8 as the channel index grows.
        ch.route = c % 9;
    }
    idea.master = -1.0f / 3.0f;
    idea.selectedBank = 11;
    idea.bankMode = 7;
    idea.rollRate = 4;
    idea.midiMode = 1;
    idea.midiFocus = 2;
    idea.lastPage = 4;
    for (int k = 0; k < IdeaState::numChannels; ++k)
        idea.ctrlMap[(size_t) k] = (k * 37 + 5) % 128;
    idea.ctrlName = "Pad Kontrol & <friends>";
    idea.masterSync = false;
    idea.lightShow = false;
    for (int k = 0; k < IdeaState::numSections; ++k)
    {
        auto& s = idea.sections[(size_t) k];
        const auto f = (float) k;
        s.gain = -3.3f - f;
        s.pan = -0.1f * f;
        s.mute = k == 1;
        s.solo = k == 2;
        s.eqLow = 1.0f / 3.0f;
        s.eqHigh = -2.2f;
        s.drive = 0.1f + f / 10.0f;
        s.space = 0.9f - f / 9.0f;
        s.route = 2 + k * 2;
    }
    return idea;
}

// A synth patch with every field away from its default, every oscillator
// and LFO included, with values that do not print short.
inline SynthPatchState oddSynthPatch()
{
    SynthPatchState p;
    p.name = juce::String::fromUTF8 ("Gl\xc3\xa4ss <Keys> & \"Pads\" 'n' \xe2\x99\xaa");
    for (int k = 0; k < SynthPatchState::numOscs; ++k)
    {
        auto& o = p.osc[(size_t) k];
        const float f = (float) (k + 1);
        o.wave = 5 - k;
        o.path = "/Users/someone/Sounds/kit " + juce::String (k) + "/tone & <air>.wav";
        o.sname = juce::String::fromUTF8 ("t\xc3\xb6n ") + juce::String (k);
        o.root = 59.123456f + f;
        o.loopS = 0.1f / f;
        o.loopE = 1.0f - 0.0123457f * f;
        o.oct = 2 * k - 3;
        o.det = -33.333333f * f;
        o.lvl = 0.7071068f / f;
    }
    p.fType = 2;
    p.cut = 1234.5678f;
    p.res = 0.987654f;
    // Negative zero equals 0.0f as a float but has its sign bit set, so it differs from +0.0f only
    // in the bit comparison, though both print as 0.
    p.fEnv = -0.0f;
    p.ktrk = 1.0f / 3.0f;
    p.drive = 0.1f;
    p.aA = 1.0e-7f;
    p.aD = 3999.999f;
    p.aS = 0.3333333f;
    p.aR = 5432.1f;
    p.fA = 17.7f;
    p.fD = 2.0f / 7.0f;
    p.fS = 0.999999f;
    p.fR = 1.5f;
    p.glide = 123.456f;
    p.uni = 7;
    p.uniSpread = 49.99f;
    // Brace initialisation fills the LFO's members in their declaration order.
    p.lfo[0] = { 4, 3, 0.05f, 8, 0.123f };
    p.lfo[1] = { 2, 1, 19.87f, 0, 1.0f / 7.0f };
    p.grit = 0.77f;
    p.gritMode = 1;
    p.crush = 0.0001f;
    p.sp12 = true;
    p.chorus = 0.45678f;
    p.velvet = 0.6543f;
    p.echo = 0.21f;
    p.echoDiv = 7;
    p.echoFb = 0.8499f;
    p.pp = false;
    p.wob = 0.314159f;
    p.wobDiv = 0;
    p.vorn = 0.271828f;
    p.vol = -23.99f;
    p.chan = 3;
    p.arp = true;
    p.arpMode = 3;
    p.arpDiv = 5;
    p.arpOct = 4;
    return p;
}

// An 808 patch with every field away from its default.
inline SubPatchState oddSubPatch()
{
    SubPatchState p;
    p.name = juce::String::fromUTF8 ("D\xc3\xb6p <Sub> & \"Boom\"");
    p.tune = -11.123456f;
    p.glide = 499.99f;
    p.drop = 47.77f;
    p.dropMs = 5.5555553f;
    p.atk = 1.0e-6f;
    p.dec = 7999.9f;
    p.rel = 12.345f;
    p.gate = true;
    p.click = 1.0f / 3.0f;
    p.harm = 0.987654f;
    p.drive = -0.0f;
    p.tone = 11999.01f;
    p.vol = -23.456f;
    p.chan = 2;
    return p;
}

// A sample-editor state with every field away from its default, chops at
// the ends of the int range included.
inline SampleEditState oddSampleEditState()
{
    SampleEditState s;
    s.name = juce::String::fromUTF8 ("Fl\xc3\xaep <B> & \"C\"");
    s.src = "/Users/someone/Music/Loops/soul loop_92bpm & <co>.wav";
    s.bpm = 92.345678f;
    s.eqLow = -14.99f;
    s.eqMid = 1.0f / 3.0f;
    s.eqMidHz = 8765.4321f;
    s.eqHigh = -0.0f;
    s.gate = -20.000002f;
    s.cThresh = -39.9f;
    s.cRatio = 11.111f;
    s.cAtk = 0.1f;
    s.cRel = 799.5f;
    s.drive = 0.000123f;
    s.ceil = -11.7f;
    s.gain = 23.45f;
    s.keyMode = 1;
    s.choke = false;
    s.psync = true;
    s.chan = 16;
    s.root = 61.37f;
    // Includes a repeated value and the int maximum. Array equality goes element by element, so
    // order and repetition both count.
    s.chops = { 1, 441, 441, 96000, 1234567, std::numeric_limits<int>::max() };
    return s;
}

// Every field of a record's table is stored in its tree with its type:
// floats as doubles holding the float's exact value, ints as ints, bools as
// bools, texts as strings.
template <typename Record>
void expectStoredTypes (const juce::ValueTree& t)
{
    Record::forEachField ([&t] (const auto& f)
    {
        using T = std::decay_t<decltype (f.defaultValue)>;
        // getPropertyPointer gives null for a missing property. The ASSERT then ends this field's
        // check by returning from the lambda only.
        const auto* v = t.getPropertyPointer (f.attribute);
        ASSERT_NE (v, nullptr) << f.attribute;
        // The branch follows the type of the table's default: const char* means text, then bool,
        // then int. Any other type is treated as a float.
        if constexpr (std::is_same_v<T, const char*>)
            EXPECT_TRUE (v->isString()) << f.attribute;
        else if constexpr (std::is_same_v<T, bool>)
            EXPECT_TRUE (v->isBool()) << f.attribute;
        else if constexpr (std::is_same_v<T, int>)
            EXPECT_TRUE (v->isInt()) << f.attribute;
        else
        {
            EXPECT_TRUE (v->isDouble()) << f.attribute;
            // Casting to float and back leaves the value unchanged only if the double is exactly a
            // float's value. 0.1f stored as a double passes; a double holding 0.1 does not.
            EXPECT_EQ ((double) (float) (double) *v, (double) *v) << f.attribute << " holds a float's exact value";
        }
    });
}
// True when the text has line ends and each of them is "\r\n".
inline bool everyLineEndIsCrLf (const juce::String& text)
{
    const auto s = text.toStdString();
    int lineEnds = 0;
    for (size_t k = 0; k < s.size(); ++k)
    {
        if (s[k] != '\n')
            continue;
        // A "\n" at the very start, or after any character other than "\r", fails at once. A lone
        // "\r" with no "\n" after it is neither counted nor rejected.
        if (k == 0 || s[k - 1] != '\r')
            return false;
        ++lineEnds;
    }
    // Text with no "\n" at all, the empty string included, returns false.
    return lineEnds > 0;
}
} // namespace bk::test
