// What the synth patch, the 808 patch and the sample-editor state share: one
// test each, run over the three records. Their own rules (children, chops,
// clamps) are in their own test files.
#include "model/Documents.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include "model/RecordChecks.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace
{
// Only the three specialisations below are defined. Naming any other record type here fails to
// compile instead of running with missing traits.
template <typename Record>
struct PatchRecord;

template <>
struct PatchRecord<bk::SynthPatchState>
{
    // The type name the record's tree is expected to carry. The empty-tree test, the stored-type
    // test and the bare-document case build or check roots with it.
    static constexpr const char* type = "ZEDAZIROV";
    static bk::SynthPatchState odd() { return bk::test::oddSynthPatch(); }
    // Points at the RecordDiff member that walks this record, the oscillators and LFOs included.
    // same() and the every-value test call through it.
    static constexpr auto walk = &bk::test::RecordDiff::synth;
};

template <>
struct PatchRecord<bk::SubPatchState>
{
    static constexpr const char* type = "SUBVORN";
    static bk::SubPatchState odd() { return bk::test::oddSubPatch(); }
    static constexpr auto walk = &bk::test::RecordDiff::sub;
};

template <>
struct PatchRecord<bk::SampleEditState>
{
    static constexpr const char* type = "SAMPLEVORN";
    static bk::SampleEditState odd() { return bk::test::oddSampleEditState(); }
    // The sampleEdit walk adds the chops list to the described fields, so chop changes are
    // compared too.
    static constexpr auto walk = &bk::test::RecordDiff::sampleEdit;
};

template <typename Record>
::testing::AssertionResult same (const Record& a, const Record& b)
{
    // Each comparison lists up to twelve differing paths under the root name "record", with floats
    // compared by their bits.
    return bk::test::sameBy (PatchRecord<Record>::walk, "record", a, b);
}

template <typename Record>
class PatchRecordTest : public ::testing::Test
{
protected:
    static Record odd() { return PatchRecord<Record>::odd(); }
    // A valid tree of the record's type with no properties or children. This differs from the
    // default ValueTree, which is invalid.
    static juce::ValueTree emptyOfItsType() { return juce::ValueTree (PatchRecord<Record>::type); }
};

using PatchRecords = ::testing::Types<bk::SynthPatchState, bk::SubPatchState, bk::SampleEditState>;

// Name generator for the typed suites, so results read PatchRecordTest/Synth and so on instead of
// a numeric index. The index argument is ignored.
struct RecordNames
{
    template <typename T>
    static std::string GetName (int)
    {
        // Any type that matches neither of the first two checks falls into the last branch and is
        // named SampleEditor.
        if constexpr (std::is_same_v<T, bk::SynthPatchState>)
            return "Synth";
        else if constexpr (std::is_same_v<T, bk::SubPatchState>)
            return "Sub";
        else
            return "SampleEditor";
    }
};

TYPED_TEST_SUITE (PatchRecordTest, PatchRecords, RecordNames);

TYPED_TEST (PatchRecordTest, AnInvalidOrEmptyTreeReadsAsTheDefaultRecord)
{
    using R = TypeParam;
    // A default-constructed ValueTree is invalid. fromTree must still give a record equal to R(),
    // field for field.
    EXPECT_TRUE (same (R::fromTree (juce::ValueTree()), R()));
    EXPECT_TRUE (same (R::fromTree (TestFixture::emptyOfItsType()), R()));
}

TYPED_TEST (PatchRecordTest, TheOddRecordDiffersFromTheDefaultInEveryValue)
{
    // Guards the round trips below: a field left at its default there would
    // hide a field that is never written.
    using R = TypeParam;
    // Walks the odd record against the default. Each value then lands either in the difference
    // text or in the list of equal paths, which differInEveryValue reads.
    bk::test::RecordDiff d;
    (d.*PatchRecord<R>::walk) ("record", TestFixture::odd(), R());
    EXPECT_TRUE (bk::test::differInEveryValue (d));
}

TYPED_TEST (PatchRecordTest, RoundTripsThroughTreeTextBinaryAndDocument)
{
    using R = TypeParam;
    const auto odd = TestFixture::odd();
    // The direct tree round trip comes first, so a failure here points at toTree or fromTree
    // rather than at text or stream handling.
    EXPECT_TRUE (same (R::fromTree (odd.toTree()), odd)) << "tree";

    const auto text = bk::documentText (odd.toTree());
    const auto parsed = bk::parseDocument (text);
    ASSERT_TRUE (parsed.isValid());
    EXPECT_TRUE (same (R::fromTree (parsed), odd)) << "XML text";

    // The records travel in the host's binary state chunk.
    juce::MemoryOutputStream out;
    odd.toTree().writeToStream (out);
    // The ValueTree binary form keeps each property's var type instead of turning it into text, so
    // type handling in fromTree is tested separately from parsing.
    EXPECT_TRUE (same (R::fromTree (juce::ValueTree::readFromData (out.getData(), out.getDataSize())), odd)) << "binary";

    bk::test::TempFolder folder;
    const auto file = folder.file ("record.xml");
    ASSERT_TRUE (bk::writeDocument (odd.toTree(), file));
    // The file must hold exactly the text documentText produced, so writeDocument adds nothing of
    // its own.
    EXPECT_EQ (file.loadFileAsString(), text);
    EXPECT_TRUE (same (R::fromTree (bk::readDocument (file)), odd)) << "document";

    // The default record survives the same way.
    EXPECT_TRUE (same (R::fromTree (bk::parseDocument (bk::documentText (R().toTree()))), R())) << "default";
}

// Every setting of the field table: without its attribute it reads as the
// table's default, whatever the rest of the tree holds.
TYPED_TEST (PatchRecordTest, EveryMissingAttributeReadsAsItsTableDefault)
{
    using R = TypeParam;
    const auto odd = TestFixture::odd();
    int fields = 0;
    // An ASSERT inside this lambda only returns from the lambda. If one field fails its assertion,
    // the remaining fields still run.
    R::forEachField ([&] (const auto& f)
    {
        ++fields;
        auto t = odd.toTree();
        ASSERT_TRUE (t.hasProperty (f.attribute)) << f.attribute;
        t.removeProperty (f.attribute, nullptr);
        auto expected = odd;
        // Only the removed field changes in the expectation. Every other field must keep its odd
        // value, which catches a reader that falls back to defaults for more than the missing
        // attribute.
        expected.*(f.pointer) = f.defaultValue;
        EXPECT_TRUE (same (R::fromTree (t), expected)) << "without \"" << f.attribute << "\"";
        // Through XML text, where every attribute is text, the same.
        EXPECT_TRUE (same (R::fromTree (bk::parseDocument (bk::documentText (t))), expected)) << "without \"" << f.attribute << "\", as text";
    });
    // Guards against forEachField visiting nothing, which would let the loop pass without checking
    // anything.
    EXPECT_GT (fields, 10);
}

// Floats as doubles holding the float's exact value, ints as ints, bools as
// bools, texts as strings: the host's binary chunk keeps the types.
TYPED_TEST (PatchRecordTest, EveryFieldIsStoredWithItsType)
{
    using R = TypeParam;
    const auto t = TestFixture::odd().toTree();
    EXPECT_TRUE (t.hasType (PatchRecord<R>::type));
    bk::test::expectStoredTypes<R> (t);
}

// The two patches that have documents of their own.
template <typename Record>
class PatchDocumentTest : public PatchRecordTest<Record>
{
};

using PatchDocuments = ::testing::Types<bk::SynthPatchState, bk::SubPatchState>;
TYPED_TEST_SUITE (PatchDocumentTest, PatchDocuments, RecordNames);

TYPED_TEST (PatchDocumentTest, SavedAndLoadedDocumentsKeepEveryField)
{
    using R = TypeParam;
    const auto odd = TestFixture::odd();
    bk::test::TempFolder folder;
    const auto file = folder.file ("Patch File.patch");
    ASSERT_TRUE (odd.saveToFile (file));
    // The saved file must be the same text that documentText gives for the record's tree.
    EXPECT_EQ (file.loadFileAsString(), bk::documentText (odd.toTree()));
    const auto loaded = R::loadFromFile (file);
    ASSERT_TRUE (loaded.has_value());
    EXPECT_TRUE (same (*loaded, odd));

    // Both ends of the channel clamp survive.
    for (int chan : { 1, 16 })
    {
        auto edge = odd;
        edge.chan = chan;
        ASSERT_TRUE (edge.saveToFile (file));
        const auto back = R::loadFromFile (file);
        ASSERT_TRUE (back.has_value());
        EXPECT_EQ (back->chan, chan);
    }

    ASSERT_TRUE (R().saveToFile (file));
    const auto loadedDefault = R::loadFromFile (file);
    ASSERT_TRUE (loadedDefault.has_value());
    EXPECT_TRUE (same (*loadedDefault, R()));

    // A root without attributes or children is a good, if empty, patch.
    ASSERT_TRUE (file.replaceWithText (juce::String ("<") + PatchRecord<R>::type + "/>"));
    const auto bare = R::loadFromFile (file);
    ASSERT_TRUE (bare.has_value());
    EXPECT_TRUE (same (*bare, R()));
}

TYPED_TEST (PatchDocumentTest, DamagedDocumentsAreReportedAsFailures)
{
    using R = TypeParam;
    bk::test::TempFolder folder;
    const auto good = bk::documentText (TestFixture::odd().toTree());
    const auto endTag = juce::String ("</") + PatchRecord<R>::type + ">";
    // Each entry is a text that loadFromFile must reject. The cut-off cases come from a good
    // document, so they start like a real patch. The last case cuts at the closing root tag, or at
    // the last "/>" when the root closes itself.
    const struct
    {
        const char* label;
        juce::String text;
    } damaged[] = {
        { "empty", "" },
        { "blank", "  \r\n " },
        { "a line end", "\r\n" },
        { "not xml", "name=Glass Keys\ncut=1234\n" },
        { "a setting", "tone=4000" },
        { "json", "{\"name\": \"Glass Keys\"}" },
        { "an unclosed tag", juce::String ("<") + PatchRecord<R>::type + " name=\"x\"" },
        { "cut off", good.substring (0, good.length() / 2) },
        { "the last characters cut", good.substring (0, good.length() - 12) },
        { "cut before the channel", good.substring (0, good.indexOf ("chan")) },
        { "cut before the end", good.substring (0, good.contains (endTag) ? good.lastIndexOf (endTag) : good.lastIndexOf ("/>")) },
    };
    for (const auto& d : damaged)
    {
        // Spaces become underscores, so "an unclosed tag" is written to an_unclosed_tag.patch.
        const auto file = folder.file (juce::String (d.label).replace (" ", "_") + ".patch");
        // Writes no Unicode header and passes null for line endings, so the bytes are written as
        // given and "\n" is not rewritten to "\r\n".
        ASSERT_TRUE (file.replaceWithText (d.text, false, false, nullptr));
        EXPECT_FALSE (R::loadFromFile (file).has_value()) << d.label;
    }

    // A missing file, a directory and a default-constructed File must each give no value, rather
    // than a default patch.
    EXPECT_FALSE (R::loadFromFile (folder.file ("missing.patch")).has_value());
    EXPECT_FALSE (R::loadFromFile (folder.dir).has_value());
    EXPECT_FALSE (R::loadFromFile (juce::File()).has_value());
}

TYPED_TEST (PatchDocumentTest, SaveReportsFailure)
{
    bk::test::TempFolder folder;
    // A plain file stands where a parent folder would be, so no path inside it can be created.
    const auto blocker = folder.file ("not a folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto odd = TestFixture::odd();
    EXPECT_FALSE (odd.saveToFile (blocker.getChildFile ("p.patch")));
    EXPECT_FALSE (odd.saveToFile (folder.dir));
    EXPECT_FALSE (odd.saveToFile (juce::File()));
}
} // namespace
