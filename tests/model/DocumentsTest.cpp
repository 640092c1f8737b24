/*
 * Checks the document helpers: documentText renders a ValueTree as XML text with a header and CRLF
 * line ends, and parseDocument reads it back. readDocument gives an invalid tree for damaged,
 * missing or folder paths. The tree getters return the given default when an attribute is missing.
 * writeDocument creates missing parent folders, overwrites in place and returns false when it
 * cannot write.
 */
#include "model/Documents.h"
#include "support/Bits.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using bk::test::bitsOf;

TEST (Documents, TextHasHeaderWrapAndCrLf)
{
    juce::ValueTree t ("ROOT");
    for (int i = 0; i < 8; ++i)
        t.setProperty ("attribute" + juce::String (i), "value number " + juce::String (i), nullptr);

    const auto text = bk::documentText (t);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // With every CRLF removed, no newline may remain, so no line ends in a bare LF.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));
    // The attributes no longer fit in 60 columns, so they wrap.
    EXPECT_GT (juce::StringArray::fromLines (text).size(), 3);
}

TEST (Documents, FloatsSurviveXmlBitExact)
{
    // These include the largest and smallest normal float magnitudes and negative zero. Comparing
    // bits rather than values tells -0.0f from 0.0f, which compare equal.
    const float values[] = { 0.1f, 1.0f / 3.0f, -123.456f, 1.0e-30f, 3.4e38f, 0.0f, -0.0f, 440.0f, 1.17549435e-38f };
    juce::ValueTree t ("ROOT");
    for (int i = 0; i < (int) std::size (values); ++i)
        bk::tree::setFloat (t, juce::Identifier ("v" + juce::String (i)), values[i]);

    const auto back = bk::parseDocument (bk::documentText (t));
    ASSERT_TRUE (back.isValid());
    // The default 99.0f differs from every stored value, so a lost attribute would fail the bit
    // comparison.
    for (int i = 0; i < (int) std::size (values); ++i)
        EXPECT_EQ (bitsOf (values[i]), bitsOf (bk::tree::getFloat (back, juce::Identifier ("v" + juce::String (i)), 99.0f))) << i;
}

TEST (Documents, MissingAttributesGiveDefaults)
{
    const juce::ValueTree t ("ROOT");
    EXPECT_EQ (bk::tree::getFloat (t, "x", 2.5f), 2.5f);
    EXPECT_EQ (bk::tree::getInt (t, "x", -1), -1);
    EXPECT_TRUE (bk::tree::getBool (t, "x", true));
    EXPECT_EQ (bk::tree::getString (t, "x", "dflt"), "dflt");
}

TEST (Documents, DamagedOrMissingFilesAreInvalid)
{
    const bk::test::TempFolder tmp ("bk-docs");
    const auto& dir = tmp.dir;
    // These are an empty file, whitespace only, plain text, and a header followed by an unclosed
    // root tag.
    const struct { const char* name; const char* text; } cases[] = {
        { "empty.xml", "" },
        { "blank.xml", "  \r\n " },
        { "notxml.xml", "this is not xml" },
        { "truncated.xml", "<?xml version=\"1.0\"?>\r\n<ROOT a=\"1\"" },
    };
    for (const auto& c : cases)
    {
        const auto f = dir.getChildFile (c.name);
        ASSERT_TRUE (f.replaceWithText (c.text));
        EXPECT_FALSE (bk::readDocument (f).isValid()) << c.name;
    }
    EXPECT_FALSE (bk::readDocument (dir.getChildFile ("missing.xml")).isValid());
    // A folder path reads as invalid too.
    EXPECT_FALSE (bk::readDocument (dir).isValid());
}

TEST (Documents, WriteReplacesAtomicallyAndReportsFailure)
{
    const bk::test::TempFolder tmp ("bk-docs");
    const auto& dir = tmp.dir;
    const auto f = dir.getChildFile ("sub/doc.xml");
    juce::ValueTree t ("ROOT");
    t.setProperty ("a", 1, nullptr);
    ASSERT_TRUE (bk::writeDocument (t, f));
    t.setProperty ("a", 2, nullptr);
    ASSERT_TRUE (bk::writeDocument (t, f));
    EXPECT_EQ ((int) bk::readDocument (f).getProperty ("a"), 2);
    // After two writes the folder holds only doc.xml, so no temporary or old copy is left beside
    // it.
    EXPECT_EQ (dir.getChildFile ("sub").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // A target that is a folder, or whose parent cannot be made, fails.
    EXPECT_FALSE (bk::writeDocument (t, dir));
    // "plain" is a file, so "plain/doc.xml" has a parent folder that cannot be made.
    ASSERT_TRUE (dir.getChildFile ("plain").replaceWithText ("x"));
    EXPECT_FALSE (bk::writeDocument (t, dir.getChildFile ("plain/doc.xml")));
    // An invalid tree is refused as well.
    EXPECT_FALSE (bk::writeDocument (juce::ValueTree(), dir.getChildFile ("x.xml")));
}
