#pragma once

// Field-by-field comparison of the records for tests, from their descriptions.
// Floats are compared by their bits, so a value that drifts in its last
// place on a trip through text is caught.

#include "model/Crate.h"
#include "model/IdeaState.h"
#include "support/Bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace bk::test
{
// Collects the first differences between two records, each named by its path.
class RecordDiff
{
public:
    void check (const std::string& where, float a, float b)
    {
        if (bitsOf (a) != bitsOf (b))
            add (where, juce::String (a, 9).toStdString(), juce::String (b, 9).toStdString());
    }
    void check (const std::string& where, int a, int b)
    {
        if (a != b)
            add (where, std::to_string (a), std::to_string (b));
    }
    void check (const std::string& where, bool a, bool b)
    {
        if (a != b)
            add (where, a ? "true" : "false", b ? "true" : "false");
    }
    void check (const std::string& where, const juce::String& a, const juce::String& b)
    {
        if (a != b)
            add (where, "\"" + a.toStdString() + "\"", "\"" + b.toStdString() + "\"");
    }

    // Every field of a record's description.
    template <typename Record>
    void fields (const std::string& w, const Record& a, const Record& b)
    {
        Record::forEachField ([&] (const auto& f) { check (w + "." + f.member, a.*(f.pointer), b.*(f.pointer)); });
    }

    void pad (const std::string& w, const PadSettings& a, const PadSettings& b)
    {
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
        for (int c = 0; c < IdeaState::numChannels; ++c)
            fields (w + ".mixer[" + std::to_string (c) + "]", a.mixer[(size_t) c], b.mixer[(size_t) c]);
        for (int k = 0; k < IdeaState::numChannels; ++k)
            check (w + ".ctrlMap[" + std::to_string (k) + "]", a.ctrlMap[(size_t) k], b.ctrlMap[(size_t) k]);
        for (int k = 0; k < IdeaState::numSections; ++k)
            fields (w + ".sections[" + std::to_string (k) + "]", a.sections[(size_t) k], b.sections[(size_t) k]);
    }

    ::testing::AssertionResult result() const
    {
        if (count == 0)
            return ::testing::AssertionSuccess();
        auto r = ::testing::AssertionFailure() << count << " field(s) differ:" << text;
        if (count > maxShown)
            r << "\n  ...";
        return r;
    }

private:
    static constexpr int maxShown = 12;
    int count = 0;
    std::string text;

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
    RecordDiff d;
    d.fields (where, a, b);
    return d.result();
}

inline ::testing::AssertionResult samePad (const PadSettings& a, const PadSettings& b)
{
    RecordDiff d;
    d.pad ("pad", a, b);
    return d.result();
}

inline ::testing::AssertionResult sameBank (const Bank& a, const Bank& b)
{
    RecordDiff d;
    d.bank ("bank", a, b);
    return d.result();
}

inline ::testing::AssertionResult sameCrate (const Crate& a, const Crate& b)
{
    RecordDiff d;
    d.crate ("crate", a, b);
    return d.result();
}

inline ::testing::AssertionResult sameIdea (const IdeaState& a, const IdeaState& b)
{
    RecordDiff d;
    d.idea ("idea", a, b);
    return d.result();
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
        layer.gain = -6.0f + 0.1f * (float) (seed + l);
        layer.pitch = 1.0f / 3.0f + (float) l;
        layer.trimStart = 0.1f * (float) (l + 1) / 7.0f;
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

// True when the text has line ends and each of them is "\r\n".
inline bool everyLineEndIsCrLf (const juce::String& text)
{
    const auto s = text.toStdString();
    int lineEnds = 0;
    for (size_t k = 0; k < s.size(); ++k)
    {
        if (s[k] != '\n')
            continue;
        if (k == 0 || s[k - 1] != '\r')
            return false;
        ++lineEnds;
    }
    return lineEnds > 0;
}
} // namespace bk::test
