/*
 * Tests the crate model: a Crate holds banks, a Bank holds pads, and each PadSettings holds a
 * fixed array of layers, each level converting to and from a juce::ValueTree with toTree and
 * fromTree and to files with saveToFile and loadFromFile. The RecordChecks fixtures (oddPad,
 * oddBank, oddCrate) set fields away from their defaults, and the same-comparers check each field,
 * so a round trip that drops or alters anything fails. The tests cover which children the writers
 * emit, how readers pick slots from the "i" attribute, how out-of-range, non-numeric or missing
 * values read back, and how saving fails or replaces files.
 */
#include "model/Crate.h"
#include "model/Documents.h"

#include "model/RecordChecks.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

using bk::test::oddBank;
using bk::test::oddCrate;
using bk::test::oddPad;
using bk::test::sameBank;
using bk::test::sameCrate;
using bk::test::samePad;

namespace
{
// Builds an element by hand so tests can feed readers trees the writers never produce: duplicate
// indexes, foreign types, missing or textual "i" attributes.
juce::ValueTree element (const char* type, std::initializer_list<std::pair<const char*, juce::var>> attributes)
{
    juce::ValueTree t (type);
    for (const auto& [name, value] : attributes)
        t.setProperty (name, value, nullptr);
    return t;
}

} // namespace

//==============================================================================
// The values of a default crate are pinned by its fixture document (see
// GoldenDocumentsTest); here: it is made of default banks, pads and layers,
// and no pad has sound.
TEST (Crate, ADefaultCrateIsMadeOfDefaultRecords)
{
    const bk::Crate c;
    for (int b = 0; b < bk::Crate::numBanks; ++b)
    {
        SCOPED_TRACE (b);
        // Each bank, each of its pads and each pad's layers are compared with freshly built
        // defaults, and SCOPED_TRACE tags any failure with its bank number.
        EXPECT_TRUE (sameBank (c.banks[(size_t) b], bk::Bank()));
        for (const auto& p : c.banks[(size_t) b].pads)
        {
            EXPECT_TRUE (samePad (p, bk::PadSettings()));
            EXPECT_FALSE (p.hasSound());
            for (const auto& l : p.layers)
                EXPECT_TRUE (bk::test::sameFields (l, bk::PadLayer(), "layer"));
        }
    }
}

TEST (Crate, PadHasSoundWhenAnyLayerHasAPath)
{
    for (int l = 0; l < bk::PadSettings::numLayers; ++l)
    {
        bk::PadSettings p;
        // A name alone does not give a pad sound; only a non-empty path does, and the loop checks
        // this for every layer slot separately.
        p.layers[(size_t) l].name = "named only";
        EXPECT_FALSE (p.hasSound()) << l;
        p.layers[(size_t) l].path = "/x.wav";
        EXPECT_TRUE (p.hasSound()) << l;
    }
}

//==============================================================================
// Attribute names and order are pinned by the fixture documents; here the
// elements, their indexes and children, and the value types of every field.
TEST (Crate, TreesHaveTheirIndexesChildrenAndValueTypes)
{
    // A default pad has no layer with a path, so it is written with no children at all.
    const auto pad = bk::PadSettings().toTree (7);
    EXPECT_EQ (pad.getType().toString(), "PAD");
    EXPECT_TRUE (pad["i"].isInt());
    EXPECT_EQ ((int) pad["i"], 7);
    EXPECT_EQ (pad.getNumChildren(), 0);
    // expectStoredTypes checks that each pad field is stored with its own value type.
    bk::test::expectStoredTypes<bk::PadSettings> (pad);

    bk::PadLayer layer;
    layer.path = "/a.wav";
    const auto lt = layer.toTree (3);
    EXPECT_EQ (lt.getType().toString(), "LAYER");
    EXPECT_TRUE (lt["i"].isInt());
    EXPECT_EQ ((int) lt["i"], 3);
    bk::test::expectStoredTypes<bk::PadLayer> (lt);

    const auto bank = bk::Bank().toTree (9);
    EXPECT_EQ (bank.getType().toString(), "BANK");
    EXPECT_EQ ((int) bank["i"], 9);
    EXPECT_TRUE (bank["name"].isString());
    // Unlike a pad's layers, a bank writes all of its pads, default ones included, each with an
    // index equal to its position.
    ASSERT_EQ (bank.getNumChildren(), 16);
    for (int p = 0; p < 16; ++p)
    {
        EXPECT_EQ (bank.getChild (p).getType().toString(), "PAD");
        EXPECT_EQ ((int) bank.getChild (p)["i"], p);
    }

    const auto crate = bk::Crate().toTree();
    EXPECT_EQ (crate.getType().toString(), "CRATE");
    EXPECT_TRUE (crate["name"].isString());
    // A crate likewise writes all 16 banks in order, indexed 0 to 15.
    ASSERT_EQ (crate.getNumChildren(), 16);
    for (int b = 0; b < 16; ++b)
    {
        EXPECT_EQ (crate.getChild (b).getType().toString(), "BANK");
        EXPECT_EQ ((int) crate.getChild (b)["i"], b);
    }
}

TEST (Crate, OnlyLayersWithAPathAreWritten)
{
    bk::PadSettings p;
    p.layers[2].path = "/kick.wav";
    // Everything but the path: lost on writing.
    p.layers[1].name = "ghost";
    p.layers[1].gain = -3.0f;
    p.layers[1].trimEnd = 0.5f;

    // Only layer 2 has a path, so exactly one LAYER child is written and it carries index 2, not
    // its position among the children.
    const auto t = p.toTree (0);
    ASSERT_EQ (t.getNumChildren(), 1);
    EXPECT_EQ (t.getChild (0).getType().toString(), "LAYER");
    EXPECT_EQ ((int) t.getChild (0)["i"], 2);

    const auto back = bk::PadSettings::fromTree (t);
    EXPECT_EQ (back.layers[2].path, "/kick.wav");
    bk::test::RecordDiff d;
    // Layer 1's name, gain and trim were never written, so it reads back as a default layer.
    d.fields ("layer1", back.layers[1], bk::PadLayer());
    EXPECT_TRUE (d.result());
}

//==============================================================================
TEST (Crate, EveryRecordRoundTripsThroughTreeTextAndFile)
{
    // Each record goes through three trips: tree only, tree to text and back through
    // parseDocument, and, for banks and crates, a file on disk.
    bk::test::TempFolder tmp ("bk-crate");

    const auto pad = oddPad (3);
    EXPECT_TRUE (samePad (bk::PadSettings::fromTree (pad.toTree (3)), pad));
    EXPECT_TRUE (samePad (bk::PadSettings::fromTree (bk::parseDocument (bk::documentText (pad.toTree (3)))), pad));

    const auto bank = oddBank (5);
    EXPECT_TRUE (sameBank (bk::Bank::fromTree (bank.toTree (5)), bank));
    EXPECT_TRUE (sameBank (bk::Bank::fromTree (bk::parseDocument (bk::documentText (bank.toTree (5)))), bank));
    const auto bankFile = tmp.dir.getChildFile ("Banks/odd.bkbank");
    // Saving into "Banks/" and "Crates/" under the temporary folder shows saveToFile creates
    // missing parent folders.
    ASSERT_TRUE (bank.saveToFile (bankFile, 5));
    const auto bankBack = bk::Bank::loadFromFile (bankFile);
    ASSERT_TRUE (bankBack.has_value());
    EXPECT_TRUE (sameBank (*bankBack, bank));

    const auto crate = oddCrate();
    EXPECT_TRUE (sameCrate (bk::Crate::fromTree (crate.toTree()), crate));
    EXPECT_TRUE (sameCrate (bk::Crate::fromTree (bk::parseDocument (bk::documentText (crate.toTree()))), crate));
    const auto crateFile = tmp.dir.getChildFile ("Crates/odd.bkcrate");
    ASSERT_TRUE (crate.saveToFile (crateFile));
    const auto crateBack = bk::Crate::loadFromFile (crateFile);
    ASSERT_TRUE (crateBack.has_value());
    EXPECT_TRUE (sameCrate (*crateBack, crate));

    // The document is the crate's tree as XML text with the house conventions.
    const auto text = crateFile.loadFileAsString();
    // The file is exactly documentText of the crate's tree, so file saving adds no transform of
    // its own.
    EXPECT_EQ (text, bk::documentText (crate.toTree()));
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (bk::test::everyLineEndIsCrLf (text));
}

TEST (Crate, ValuesOutsideTheUsualRangesAreKeptUnlessTheyWouldRunAway)
{
    // Filter type 7, choke 42, note 300, a trim start past the trim end and a gain of -250 are all
    // kept as written; only sustain and release are changed on reading.
    bk::PadSettings p;
    p.release = -5.0f;
    p.filterHz = 5.0f;
    p.filterType = 7;
    p.choke = 42;
    p.noteOverride = 300;
    p.sustain = 3.0f;
    p.layers[0].path = "/x.wav";
    p.layers[0].trimStart = 0.9f;
    p.layers[0].trimEnd = 0.2f;
    p.layers[0].gain = -250.0f;
    const auto back = bk::PadSettings::fromTree (bk::parseDocument (bk::documentText (p.toTree (0))));

    // A sustain above its range would raise the sound over its own peak and
    // a negative time has no meaning: they read as the nearest sane value.
    auto expected = p;
    // Sustain 3.0 reads as the field table's highest value, and release -5 as 0.
    expected.sustain = (float) bk::fields::of<&bk::PadSettings::sustain>().highest;
    expected.release = 0.0f;
    EXPECT_TRUE (samePad (back, expected));
}

TEST (Crate, NonNumbersReadAsDefaultsAndRunawayValuesAreLimited)
{
    using P = bk::PadSettings;
    using L = bk::PadLayer;
    using bk::fields::of;
    // What a reader makes of a stored value: the default (for a value that
    // is not a number), the field's bounds, or the longest time kept.
    struct Case { const char* attribute; bool onLayer; double value; std::function<float (const P&)> read; float expected; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto maxTime = (float) bk::fields::maxTimeMs;
    // Worked rows: release 1e30 reads as maxTimeMs, decay -3 as 0, a layer gain of 400 as the
    // table's highest but -400 unchanged, and a pitch of -1e30 as the lowest value, while NaN or
    // an infinity reads as the field's default rather than being clamped.
    const Case cases[] = {
        { "sustain", false, 8.0, [] (const P& p) { return p.sustain; }, (float) of<&P::sustain>().highest },
        { "sustain", false, -1.0, [] (const P& p) { return p.sustain; }, (float) of<&P::sustain>().lowest },
        { "sustain", false, nan, [] (const P& p) { return p.sustain; }, of<&P::sustain>().defaultValue },
        { "attack", false, -inf, [] (const P& p) { return p.attack; }, of<&P::attack>().defaultValue },
        { "decay", false, -3.0, [] (const P& p) { return p.decay; }, 0.0f },
        { "release", false, 1.0e30, [] (const P& p) { return p.release; }, maxTime },
        { "pitch", false, -1.0e30, [] (const P& p) { return p.pitch; }, (float) of<&P::pitch>().lowest },
        { "pitch", false, nan, [] (const P& p) { return p.pitch; }, of<&P::pitch>().defaultValue },
        { "velToVol", false, 1.0e30, [] (const P& p) { return p.velToVol; }, (float) of<&P::velToVol>().highest },
        { "filterHz", false, inf, [] (const P& p) { return p.filterHz; }, of<&P::filterHz>().defaultValue },
        { "grit", false, nan, [] (const P& p) { return p.grit; }, of<&P::grit>().defaultValue },
        { "gain", true, 400.0, [] (const P& p) { return p.layers[0].gain; }, (float) of<&L::gain>().highest },
        { "gain", true, -400.0, [] (const P& p) { return p.layers[0].gain; }, -400.0f },
        { "pitch", true, 1.0e9, [] (const P& p) { return p.layers[0].pitch; }, (float) of<&L::pitch>().highest },
        { "trimEnd", true, nan, [] (const P& p) { return p.layers[0].trimEnd; }, of<&L::trimEnd>().defaultValue },
    };
    for (const auto& c : cases)
    {
        bk::PadSettings p;
        p.layers[0].path = "/x.wav";
        // The value is set on the tree after writing and then passed through text, so the reader
        // sees it as the parser produced it from the document.
        auto t = p.toTree (0);
        (c.onLayer ? t.getChild (0) : t).setProperty (c.attribute, c.value, nullptr);
        const auto back = bk::PadSettings::fromTree (bk::parseDocument (bk::documentText (t)));
        EXPECT_EQ (c.read (back), c.expected) << c.attribute << " = " << c.value;
    }
}

//==============================================================================
TEST (Crate, MissingAttributesTakeTheDefaultsNotEarlierValues)
{
    // Empty elements of each kind read as default records.
    EXPECT_TRUE (samePad (bk::PadSettings::fromTree (juce::ValueTree ("PAD")), bk::PadSettings()));
    EXPECT_TRUE (sameBank (bk::Bank::fromTree (juce::ValueTree ("BANK")), bk::Bank()));
    EXPECT_TRUE (sameCrate (bk::Crate::fromTree (juce::ValueTree ("CRATE")), bk::Crate()));

    // Every setting of a pad or a layer written without its attribute takes
    // the table's default, never what the slot held (a pad without
    // "noteOverride" plays the map's note, one without "sustain" holds full
    // level, a layer without "trimEnd" plays to the end).
    const auto full = oddPad (1);
    // forEachField hands over each field's attribute, member pointer and default, so removing one
    // attribute at a time checks that only that field falls back.
    bk::PadSettings::forEachField ([&full] (const auto& f)
    {
        auto t = full.toTree (0);
        t.removeProperty (f.attribute, nullptr);
        auto expected = full;
        expected.*(f.pointer) = f.defaultValue;
        EXPECT_TRUE (samePad (bk::PadSettings::fromTree (bk::parseDocument (bk::documentText (t))), expected)) << "pad without " << f.attribute;
    });
    // Each layer attribute is removed from every layer child at once, and the expected pad resets
    // that field on all layers.
    bk::PadLayer::forEachField ([&full] (const auto& f)
    {
        if (juce::String (f.attribute) == "path")
            return; // a layer without a path is not written at all
        auto t = full.toTree (0);
        for (auto child : t)
            child.removeProperty (f.attribute, nullptr);
        auto expected = full;
        for (auto& l : expected.layers)
            l.*(f.pointer) = f.defaultValue;
        EXPECT_TRUE (samePad (bk::PadSettings::fromTree (bk::parseDocument (bk::documentText (t))), expected)) << "layers without " << f.attribute;
    });

    // A bank child replaces the whole slot: what it lacks is default again.
    juce::ValueTree crateTree ("CRATE");
    // A bank child with nothing but its index: bank 4 reads as a default bank, and the crate's
    // missing name reads as "Crate".
    crateTree.appendChild (element ("BANK", { { "i", 4 } }), nullptr);
    const auto crate = bk::Crate::fromTree (crateTree);
    EXPECT_EQ (crate.name, "Crate");
    EXPECT_TRUE (sameBank (crate.banks[4], bk::Bank()));
}

TEST (Crate, ChildIndexesPickSlotsAndOutOfRangeOnesAreSkipped)
{
    struct Case
    {
        const char* what;
        juce::var index; // void = no "i" attribute
        int slot;        // -1 = skipped
    };

    // A missing index reads as slot 0, an index given as the text "2" reads as slot 2, and indexes
    // outside 0 to 3 drop the layer entirely.
    const Case layerCases[] = { { "in range", 3, 3 }, { "too high", 4, -1 }, { "negative", -1, -1 }, { "missing", {}, 0 }, { "as text", "2", 2 } };
    for (const auto& c : layerCases)
    {
        juce::ValueTree pad ("PAD");
        auto layer = element ("LAYER", { { "path", "/p.wav" }, { "gain", -7.5 } });
        if (! c.index.isVoid())
            layer.setProperty ("i", c.index, nullptr);
        pad.appendChild (layer, nullptr);
        const auto p = bk::PadSettings::fromTree (pad);
        for (int l = 0; l < bk::PadSettings::numLayers; ++l)
        {
            EXPECT_EQ (p.layers[(size_t) l].path, l == c.slot ? "/p.wav" : "") << "layer " << c.what << " slot " << l;
            // Only the chosen slot gets the layer's path and gain; every other slot keeps a
            // default layer, whose gain is 0.
            EXPECT_EQ (p.layers[(size_t) l].gain, l == c.slot ? -7.5f : 0.0f) << "layer " << c.what << " slot " << l;
        }
    }

    const Case padCases[] = { { "in range", 15, 15 }, { "too high", 16, -1 }, { "negative", -1, -1 }, { "missing", {}, 0 } };
    for (const auto& c : padCases)
    {
        juce::ValueTree bank ("BANK");
        auto pad = element ("PAD", { { "decay", 12.0 } });
        if (! c.index.isVoid())
            pad.setProperty ("i", c.index, nullptr);
        bank.appendChild (pad, nullptr);
        const auto b = bk::Bank::fromTree (bank);
        for (int p = 0; p < bk::Bank::numPads; ++p)
            EXPECT_EQ (b.pads[(size_t) p].decay, p == c.slot ? 12.0f : 500.0f) << "pad " << c.what << " slot " << p;
    }

    const Case bankCases[] = { { "in range", 15, 15 }, { "too high", 16, -1 }, { "negative", -1, -1 }, { "missing", {}, 0 } };
    for (const auto& c : bankCases)
    {
        juce::ValueTree crate ("CRATE");
        auto bank = element ("BANK", { { "name", "Drums" } });
        if (! c.index.isVoid())
            bank.setProperty ("i", c.index, nullptr);
        crate.appendChild (bank, nullptr);
        const auto cr = bk::Crate::fromTree (crate);
        for (int b = 0; b < bk::Crate::numBanks; ++b)
            EXPECT_EQ (cr.banks[(size_t) b].name, b == c.slot ? "Drums" : "Bank") << "bank " << c.what << " slot " << b;
    }
}

TEST (Crate, LaterChildWithTheSameIndexWinsAndOtherTypesAreIgnored)
{
    juce::ValueTree pad ("PAD");
    // Two layers share index 1: the second replaces the first whole, so the first's pitch of 5 is
    // gone. The SAMPLE child is not a layer and is ignored.
    pad.appendChild (element ("LAYER", { { "i", 1 }, { "path", "/first.wav" }, { "pitch", 5.0 } }), nullptr);
    pad.appendChild (element ("LAYER", { { "i", 1 }, { "path", "/second.wav" } }), nullptr);
    pad.appendChild (element ("SAMPLE", { { "i", 2 }, { "path", "/other.wav" } }), nullptr);
    const auto p = bk::PadSettings::fromTree (pad);
    EXPECT_EQ (p.layers[1].path, "/second.wav");
    EXPECT_EQ (p.layers[1].pitch, 0.0f); // the later layer replaces the slot whole
    EXPECT_TRUE (p.layers[2].path.isEmpty());

    juce::ValueTree bank ("BANK");
    bank.appendChild (element ("PAD", { { "i", 6 }, { "attack", 1.0 } }), nullptr);
    bank.appendChild (element ("PAD", { { "i", 6 }, { "attack", 2.0 } }), nullptr);
    // A LAYER child inside a bank is not read as a pad, so pad 7 keeps the default attack of 0.5.
    bank.appendChild (element ("LAYER", { { "i", 7 }, { "attack", 3.0 } }), nullptr);
    const auto b = bk::Bank::fromTree (bank);
    EXPECT_EQ (b.pads[6].attack, 2.0f);
    EXPECT_EQ (b.pads[7].attack, 0.5f);

    juce::ValueTree crate ("CRATE");
    crate.appendChild (element ("BANK", { { "i", 2 }, { "name", "A" } }), nullptr);
    crate.appendChild (element ("BANK", { { "i", 2 }, { "name", "B" } }), nullptr);
    // Likewise a PAD inside a crate is ignored and bank 3 keeps its default name.
    crate.appendChild (element ("PAD", { { "i", 3 }, { "name", "C" } }), nullptr);
    const auto c = bk::Crate::fromTree (crate);
    EXPECT_EQ (c.banks[2].name, "B");
    EXPECT_EQ (c.banks[3].name, "Bank");
}

TEST (Crate, CrateWithFewBanksFillsTheRestWithDefaults)
{
    const auto full = oddCrate();
    juce::ValueTree t ("CRATE");
    t.setProperty ("name", "Three", nullptr);
    // Only the first three banks are written, each with its own index.
    for (int b = 0; b < 3; ++b)
        t.appendChild (full.banks[(size_t) b].toTree (b), nullptr);

    const auto c = bk::Crate::fromTree (bk::parseDocument (bk::documentText (t)));
    EXPECT_EQ (c.name, "Three");
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE (sameBank (c.banks[(size_t) b], full.banks[(size_t) b])) << b;
    for (int b = 3; b < 16; ++b)
        EXPECT_TRUE (sameBank (c.banks[(size_t) b], bk::Bank())) << b;
}

TEST (Crate, ReadersDoNotCheckTheElementType)
{
    const auto bank = oddBank (2);
    auto t = bank.toTree (2);
    juce::ValueTree renamed ("SOMETHING");
    // The copy keeps all properties and children under a different type, and the bank reader still
    // accepts it.
    renamed.copyPropertiesAndChildrenFrom (t, nullptr);
    EXPECT_TRUE (sameBank (bk::Bank::fromTree (renamed), bank));

    // An invalid, empty tree reads as defaults at every level instead of failing.
    EXPECT_TRUE (sameCrate (bk::Crate::fromTree ({}), bk::Crate()));
    EXPECT_TRUE (sameBank (bk::Bank::fromTree ({}), bk::Bank()));
    EXPECT_TRUE (samePad (bk::PadSettings::fromTree ({}), bk::PadSettings()));
}

//==============================================================================
TEST (Crate, BankDocumentKeepsItsSlotButLoadsWherePlaced)
{
    bk::test::TempFolder tmp ("bk-crate");
    const auto file = tmp.dir.getChildFile ("five.bkbank");
    const auto saved = oddBank (5);
    // The file records slot 5 in its "i" attribute, as readDocument shows.
    ASSERT_TRUE (saved.saveToFile (file, 5));
    EXPECT_EQ ((int) bk::readDocument (file)["i"], 5);

    // The caller places the bank: loading it into bank 2 fills bank 2.
    bk::Crate live;
    // loadFromFile returns the bank without placing it; the caller's assignment decides which slot
    // it fills.
    const auto loaded = bk::Bank::loadFromFile (file);
    ASSERT_TRUE (loaded.has_value());
    live.banks[2] = *loaded;
    EXPECT_TRUE (sameBank (live.banks[2], saved));
    EXPECT_TRUE (sameBank (live.banks[5], bk::Bank()));

    // Without an index the bank is written as slot 0.
    ASSERT_TRUE (saved.saveToFile (file));
    EXPECT_EQ ((int) bk::readDocument (file)["i"], 0);
}

TEST (Crate, SavingReportsFailure)
{
    bk::test::TempFolder tmp ("bk-crate");
    ASSERT_TRUE (tmp.dir.getChildFile ("plain").replaceWithText ("x"));
    // The targets are the temporary folder itself, a path beneath a plain file, and an empty File;
    // saving a crate or a bank to any of them returns false.
    const juce::File bad[] = { tmp.dir, tmp.dir.getChildFile ("plain/inside.bkcrate"), juce::File() };
    for (const auto& f : bad)
    {
        EXPECT_FALSE (bk::Crate().saveToFile (f)) << f.getFullPathName();
        EXPECT_FALSE (bk::Bank().saveToFile (f, 1)) << f.getFullPathName();
    }
}

TEST (Crate, SavingReplacesAnEarlierDocumentWhole)
{
    bk::test::TempFolder tmp ("bk-crate");
    const auto file = tmp.dir.getChildFile ("c.bkcrate");
    ASSERT_TRUE (oddCrate().saveToFile (file));
    // The second save writes a default crate over the filled one, and the reloaded crate is
    // default, so nothing from the first document survives.
    ASSERT_TRUE (bk::Crate().saveToFile (file));
    const auto back = bk::Crate::loadFromFile (file);
    ASSERT_TRUE (back.has_value());
    EXPECT_TRUE (sameCrate (*back, bk::Crate()));
}
