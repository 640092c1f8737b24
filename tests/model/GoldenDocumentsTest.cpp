// The file formats, pinned: each record's document, written from a default
// record and from one with every field away from its default, must stay
// byte for byte the fixture in tests/model/golden, and the fixture must read
// back as the record. The fixtures hold the defaults and the attribute
// names, order and number forms once; the other model tests read the field
// tables. How to change a format on purpose: see Golden.h.
#include "model/Crate.h"
#include "model/Documents.h"
#include "model/IdeaState.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include "support/Golden.h"
#include "model/RecordChecks.h"
#include "support/CaseNames.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

namespace
{
using bk::test::matchesGolden;

// A crate with every field of a crate, bank, pad and layer away from its
// default in one place (bank 2), the rest default: the document stays small.
bk::Crate oddSparseCrate()
{
    bk::Crate c;
    c.name = bk::test::oddCrate().name;
    c.banks[2] = bk::test::oddBank (2);
    return c;
}

bk::IdeaState oddSparseIdea()
{
    auto idea = bk::test::oddIdea();
    idea.crate = oddSparseCrate();
    return idea;
}

struct GoldenDocument
{
    std::string name;                                             // the fixture's file name
    std::function<juce::String()> write;                          // the document the record writes
    std::function<::testing::AssertionResult (const juce::String&)> readsBack; // the fixture reads as the record
    std::function<bool (const juce::File&)> save;                 // the record's own save, when it has one
};

template <typename Record, typename Same>
GoldenDocument documentOf (std::string name, Record record, Same same)
{
    return { std::move (name),
             [record] { return bk::documentText (record.toTree()); },
             [record, same] (const juce::String& text) { return same (Record::fromTree (bk::parseDocument (text)), record); },
             {} };
}

template <typename Record, typename Same>
GoldenDocument savedDocumentOf (std::string name, Record record, Same same)
{
    auto d = documentOf (std::move (name), record, same);
    d.save = [record] (const juce::File& f) { return record.saveToFile (f); };
    return d;
}

// A bank document carries the slot it was saved from.
GoldenDocument bankDocument (std::string name, bk::Bank bank, int slot)
{
    return { std::move (name),
             [bank, slot] { return bk::documentText (bank.toTree (slot)); },
             [bank] (const juce::String& text) { return bk::test::sameBank (bk::Bank::fromTree (bk::parseDocument (text)), bank); },
             [bank, slot] (const juce::File& f) { return bank.saveToFile (f, slot); } };
}

std::vector<GoldenDocument> goldenDocuments()
{
    using namespace bk::test;
    return {
        savedDocumentOf ("idea-default.bkidea", bk::IdeaState(), sameIdea),
        savedDocumentOf ("idea-odd.bkidea", oddSparseIdea(), sameIdea),
        // A default crate's text is the idea's "CRATE" element; the crate
        // document around it is pinned by the sparse one.
        savedDocumentOf ("crate-odd.bkcrate", oddSparseCrate(), sameCrate),
        bankDocument ("bank-default.bkbank", bk::Bank(), 0),
        bankDocument ("bank-odd.bkbank", oddBank (5), 5),
        savedDocumentOf ("synth-default.bkpatch", bk::SynthPatchState(), sameSynth),
        savedDocumentOf ("synth-odd.bkpatch", oddSynthPatch(), sameSynth),
        savedDocumentOf ("sub-default.bksub", bk::SubPatchState(), sameSub),
        savedDocumentOf ("sub-odd.bksub", oddSubPatch(), sameSub),
        // The sample editor's state travels only in the host's chunk; its
        // XML text is pinned all the same.
        documentOf ("sample-editor-default.xml", bk::SampleEditState(), sameSampleEdit),
        documentOf ("sample-editor-odd.xml", oddSampleEditState(), sameSampleEdit),
    };
}

class GoldenDocuments : public ::testing::TestWithParam<GoldenDocument>
{
};

TEST_P (GoldenDocuments, AreWrittenByteForByteAndReadBack)
{
    const auto& d = GetParam();
    const auto made = d.write();
    EXPECT_TRUE (matchesGolden (d.name, made));

    const auto kept = bk::test::goldenFolder().getChildFile (d.name);
    if (kept.existsAsFile())
    {
        EXPECT_TRUE (d.readsBack (kept.loadFileAsString())) << "the fixture reads back as the record";
    }

    if (d.save)
    {
        bk::test::TempFolder tmp ("bk-golden");
        const auto file = tmp.file (d.name);
        ASSERT_TRUE (d.save (file));
        juce::MemoryBlock saved;
        ASSERT_TRUE (file.loadFileAsData (saved));
        EXPECT_TRUE (saved == juce::MemoryBlock (made.toRawUTF8(), made.getNumBytesAsUTF8())) << "the saved file is the document";
    }
}

INSTANTIATE_TEST_SUITE_P (Records, GoldenDocuments, ::testing::ValuesIn (goldenDocuments()), bk::test::NamedByName());

// A fixture no test compares would pin nothing while looking as if it did.
TEST (GoldenFolder, HoldsOnlyFixturesTheTestsCompare)
{
    std::set<juce::String> compared { "fields.txt", ".gitattributes" };
    for (const auto& d : goldenDocuments())
        compared.insert (d.name);
    for (const auto& entry : juce::RangedDirectoryIterator (bk::test::goldenFolder(), false, "*", juce::File::findFilesAndDirectories))
        EXPECT_EQ (compared.count (entry.getFile().getFileName()), 1u) << entry.getFile().getFileName();
}

// The field tables themselves: every record's settings with their
// attribute, type, default, range, reading rule and control, one line each.
// A range or a default changes only on purpose, like a format.
std::string number (double v)
{
    char s[40];
    std::snprintf (s, sizeof (s), "%.9g", v);
    return s;
}

template <typename Record>
void describe (std::string& out, const char* record)
{
    out += record;
    out += "\n";
    Record::forEachField ([&out] (const auto& f)
    {
        using T = std::decay_t<decltype (f.defaultValue)>;
        std::string type, def;
        if constexpr (std::is_same_v<T, const char*>)
        {
            type = "string";
            def = std::string ("\"") + f.defaultValue + "\"";
        }
        else if constexpr (std::is_same_v<T, bool>)
        {
            type = "bool";
            def = f.defaultValue ? "true" : "false";
        }
        else if constexpr (std::is_same_v<T, int>)
        {
            type = "int";
            def = std::to_string (f.defaultValue);
        }
        else
        {
            type = "float";
            def = number ((double) f.defaultValue);
        }
        static const char* const reads[] = { "asStored", "clamped", "ceiling", "times" };
        out += std::string ("  ") + f.member + " \"" + f.attribute + "\" " + type + " default " + def + " range "
               + number (f.lowest) + ".." + number (f.highest) + " " + reads[(int) f.read];
        if (f.ui.step > 0.0)
            out += " knob step " + number (f.ui.step) + " mid " + number (f.ui.mid) + (f.ui.unit[0] != '\0' ? std::string (" ") + f.ui.unit : std::string());
        out += "\n";
    });
}

TEST (GoldenFieldTables, AreThePinnedOnes)
{
    std::string text;
    describe<bk::PadLayer> (text, "PadLayer");
    describe<bk::PadSettings> (text, "PadSettings");
    describe<bk::MixerChannel> (text, "MixerChannel");
    describe<bk::MixSection> (text, "MixSection");
    describe<bk::IdeaState> (text, "IdeaState");
    describe<bk::SynthOsc> (text, "SynthOsc");
    describe<bk::SynthLfoState> (text, "SynthLfoState");
    describe<bk::SynthPatchState> (text, "SynthPatchState");
    describe<bk::SubPatchState> (text, "SubPatchState");
    describe<bk::SampleEditState> (text, "SampleEditState");
    EXPECT_TRUE (matchesGolden ("fields.txt", juce::String (text)));
}
} // namespace
