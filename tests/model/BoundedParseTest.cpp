/*
 * Tests the checks that decide whether XML or JSON text is shallow enough to hand to JUCE's
 * parsers, the bounded parse wrappers built on them, and the document readers that use those
 * wrappers. Small helpers build deeply nested or heavily repeated text in memory, and a scratch
 * folder under the home directory holds the file cases. The table tests pair a text with whether
 * it should count as within bk::maxMarkupNesting. The file tests write nested or non-UTF-8 bytes,
 * expect every reader to return nothing, and expect the file to be left byte for byte as written.
 */
#include "base/BoundedParse.h"
#include "model/Crate.h"
#include "model/Documents.h"
#include "model/IdeaState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Appends every copy to one MemoryOutputStream, so tens of thousands of copies go into a single
// buffer rather than a new string per step; a count of zero or less gives an empty string.
juce::String repeated (const juce::String& piece, int times)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < times; ++i)
        out << piece;
    return out.toString();
}

// `levels` elements, each inside the one before.
juce::String nestedXml (int levels, const juce::String& open = "<a>", const juce::String& close = "</a>")
{
    // With the default tags, nestedXml (2) is the declaration followed by "<a><a></a></a>", so the
    // depth equals levels; a custom open piece that hides a closer still adds one real level for
    // each copy.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + repeated (open, levels) + repeated (close, levels);
}

// nestedJson (3) is "[[[]]]", so its depth equals levels, matching the XML helper for the boundary
// cases.
juce::String nestedJson (int levels) { return repeated ("[", levels) + repeated ("]", levels); }

// Deletes whatever a previous run left in the folder before creating it, so each test starts
// empty; the tests delete the folder again when they finish.
juce::File scratch (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("bounded").getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}
} // namespace

// Every way markup could hide nesting from a quick count must still be
// counted: each text below opens 300 levels for JUCE's parser.
TEST (BoundedParse, XmlNestingIsMeasuredAsTheParserWouldEnterIt)
{
    const int limit = bk::maxMarkupNesting;
    struct Case
    {
        const char* what;
        juce::String text;
        bool within;
    };
    // The first two cases pin the limit as inclusive: exactly maxMarkupNesting levels passes and
    // one more fails. The siblings case shows that width never counts, only depth, and the empty
    // text is within the limit.
    const Case cases[] = {
        { "at the limit", nestedXml (limit), true },
        { "one past the limit", nestedXml (limit + 1), false },
        { "many siblings", "<r>" + repeated ("<a x=\"1\"/><b>t</b>", 5000) + "</r>", true },
        { "greater-than inside values", nestedXml (limit, "<a x=\"a>b\" y='>'>"), true },
        { "deep past the limit", nestedXml (28000), false },
        { "closing tags hidden in comments", nestedXml (300, "<a><!-- </a> -->"), false },
        { "closing tags hidden in CDATA", nestedXml (300, "<a><![CDATA[</a>]]>"), false },
        { "closing tags hidden in instructions", nestedXml (300, "<a><? </a> ?>"), false },
        { "an instruction before text, which the parser would loop on", "<r><?pi?>text</r>", false },
        { "an instruction before the root", "<?xml version=\"1.0\"?><?style x?><!-- c --><r/>", true },
        { "an instruction in CDATA after a broken attribute", "<r><a x=\"1\" y<![CDATA[ <?pi?>text</a></r>", false },
        { "closing tags inside quoted values", nestedXml (300, "<a x=\"</a>\">"), false },
        { "tags inside a stray quote", "<r " + repeated ("\"<a>", 300), false },
        { "closing tags swallowed by an unknown entity", nestedXml (300, "<a>&x</a>;"), false },
        { "comments between attributes", nestedXml (300, "<a <!-- x --> y=\"1\" <!-- z -->>"), false },
        { "a gap after the bracket", nestedXml (300, "< a >"), false },
        { "a document type", "<!DOCTYPE r [<!ENTITY e \"<a>\">]><r>&e;</r>", false },
        { "escaped markup in text and values", nestedXml (limit, "<a v=\"&lt;/a&gt;&#60;&#x3C;&amp;&quot;\">&lt;/a&gt;&apos;"), true },
        { "self-closing tags do not nest", repeated ("<a/>", 10000), true },
        { "an open comment ends the text", "<r><!-- " + repeated ("<a>", 1000), true },
        { "an instruction in a comment after a broken attribute", "<r><a x=\"1\" y<!-- <?pi?> -->text</a></r>", false },
        { "an empty text", "", true },
    };
    // Each case's description is streamed into the failure message, so a failing row names itself.
    for (const auto& c : cases)
        EXPECT_EQ (bk::xmlNestingWithinLimit (c.text), c.within) << c.what;
}

// Found by the fuzzers: JUCE's parser, thrown off by a broken attribute,
// reads what follows as text and loops for ever on an instruction after it
// (a plug-in list with one in an open CDATA section, a library index with one
// after a stray closing bracket). Such documents are refused at once.
TEST (BoundedParse, DocumentsThatHungTheParserAreRefused)
{
    // Both documents are kept as Base64 and decoded at run time, so their exact bytes, carriage
    // returns included, reach the check unchanged.
    const char* const found[] = {
        "PD94bWwgdmVyc2lvbj0iMS4wIiBlbmNvZGluZz0iVVRGLTgiPz4NCg0KPEtOT1dOUExVR0lOUz4NCiAgPFBMVUdJTiBuYW1lPSJFUSJjcmlwdG"
        "l2ZU5hbWU9IlQtDTgiPz5GCg0iIiIiIiIiIiIiCjxLTk9XTlBMVUdJTlM+DQogIDxQTFVHSU4gbmFtZT0iRVEiY3JpcHRpdmVOYW1lPSIiIGZv"
        "cm1hdD0iTFYyIiBjYXRlZ29yeT0iIiBtYW51ZmFjdHVyZXI9IiINCiAgICAgICAgICB2ZXJzaW9uPSIiIGZpbGU9Imh0dHA6Ly9nYXJldXMub3"
        "JnL29zcy9sdjIvYmFsYW5AZSIgdW5pcXVlSWQ9IjAiDQogICAgICAgICAgaXNJbnN0cnVtZW50PSIwIiBmaWxlVGltZT0iMCIgaW5mb1VxZDwh"
        "W0NEQVRBW2F0ZVRpbWU9IjAiIG48P3htbCB2ZXJzaW9uPSIxLjAiIGVuY29kaW5nPSJVVEY4DT4iLT8KDQo8S05PV05QTFVHSU4KPiBTDXVtSW"
        "5wdXRyPSIyIg0KICAgICAgICAgIG51bU91dHB1dHM9IjIiIGlzU2hlbGw9IjAiIGhhc0FSQUV4dGVuc2lvbj0iMCIgdWlkPSIwIi8+DQogIDxC"
        "TEFDS0xJU1QgPFBMVUdJTiBuYW1lPSJFUSIgZGVzY3JpcHRFRCBpZD0iL3Vzcml2ZU5hbWU9IiIgZm9wbS9saWIvZU4iMCIgdWlkPSIwIi8+DQ"
        "ogIDxCTEFDS0xJU1RFRCBpZD0iL3Vzci9saWIvdnN0My9DemFzaHkudnN0MyIvPg0KPC9LTk9XTlBMVUdJTlM/PkY=",
        "PD94bWwgdmVyc2lvbj0iMS4wIiBlbmNvZGluZz0iVVRGLTgiPz4NCjxMSUJSQVJZPg0KICA8U0FNUExFIHBhdGg9Ii9tdXNpYy9raWNrIDEud2"
        "F2IiBuYW1lPSJraWNrIDEiIGNhdD0iS2ljayIgdGE8Lz0icHVuY2h5LHNob3J0IiBkdXI9IjMxMi41IiBjZW50cm9pZD0iMC4yMSIgc3ViPSIw"
        "LjciIHRyYW5zPSIwLjkiIGJwPD94bW09bCB2ZTAgZW5GLTgiPz4iDQo8TElCUkFSWT4w",
    };
    for (const auto* encoded : found)
    {
        juce::MemoryOutputStream bytes;
        // A decode failure stops this case at once, so the later checks never run on empty or
        // partial text.
        ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, encoded));
        const auto text = bytes.toString();
        // Confirms the decoded text really carries a declaration fragment, so the refusal below
        // comes from the document's content rather than from a bad decode.
        ASSERT_TRUE (text.contains ("<?xm")) << text;
        ASSERT_FALSE (bk::xmlNestingWithinLimit (text)) << text; // else the parse below would not return
        // The bounded parse consults the same nesting check and returns nullptr instead of calling
        // JUCE's parser on refused text.
        EXPECT_EQ (bk::parseXmlBounded (text), nullptr);
    }
}

TEST (BoundedParse, RealDocumentsAreWithinTheLimitAndReadAsBefore)
{
    // The name and the layer path are full of characters that must be escaped in XML; the escaped
    // entities must not be taken for markup, and the name must come back exactly as set.
    bk::IdeaState idea;
    idea.name = "Tom & \"Jerry\" <3";
    idea.crate.banks[2].pads[7].layers[1].path = "/a/b&c/<d>.wav";
    // The text is produced by the normal writer, so this checks that a real saved idea stays
    // within the limit.
    const auto text = bk::documentText (idea.toTree());
    EXPECT_TRUE (bk::xmlNestingWithinLimit (text));
    const auto tree = bk::parseDocument (text);
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (bk::IdeaState::fromTree (tree).name, idea.name);
    // For accepted text the bounded parse returns an element, as the plain parse did before.
    EXPECT_NE (bk::parseXmlBounded (text), nullptr);
}

TEST (BoundedParse, JsonNestingCountsOnlyBracketsOutsideStrings)
{
    const int limit = bk::maxMarkupNesting;
    struct Case
    {
        const char* what;
        juce::String text;
        bool within;
    };
    // Strings in both double and single quotes are skipped, a backslash keeps an escaped quote
    // from ending a string, and closers seen before any opener cannot push the count below zero to
    // earn extra depth.
    const Case cases[] = {
        { "at the limit", nestedJson (limit), true },
        { "one past the limit", nestedJson (limit + 1), false },
        { "deep past the limit", repeated ("{\"a\":", 60000) + "1" + repeated ("}", 60000), false },
        { "brackets in strings", "{\"a\": \"" + repeated ("[{", 1000) + "\", 'b': '" + repeated ("[", 1000) + "'}", true },
        { "escaped quotes do not end strings", "[\"\\\"" + repeated ("[", 1000) + "\"]", true },
        { "closers first do not buy depth", repeated ("]", 1000) + nestedJson (300), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bk::jsonNestingWithinLimit (c.text), c.within) << c.what;

    juce::var parsed;
    // parseJsonBounded reports refusal through its Result and leaves the output var void rather
    // than partly filled.
    EXPECT_TRUE (bk::parseJsonBounded (nestedJson (60000), parsed).failed());
    EXPECT_TRUE (parsed.isVoid());
    // On accepted text the same var is filled with the parsed value, so index access below reaches
    // the array inside "dirs".
    EXPECT_TRUE (bk::parseJsonBounded ("{\"dirs\": [\"/x\"]}", parsed).wasOk());
    EXPECT_EQ (parsed["dirs"][0].toString(), "/x");
}

// A document nested tens of thousands of levels deep is a damaged document
// for every reader: no crash, nothing loaded, the file left as it was.
TEST (BoundedParse, DeeplyNestedDocumentsAreDamagedForEveryReader)
{
    const auto folder = scratch ("documents");
    // 28000 levels, far past the limit.
    const auto hostile = nestedXml (28000);

    // Each reader is wrapped to answer only whether it produced something, so one loop can check
    // all of them against the same file.
    const std::pair<const char*, std::function<bool (const juce::File&)>> readers[] = {
        { "idea", [] (const juce::File& f) { return bk::IdeaState::loadFromFile (f).has_value(); } },
        { "crate", [] (const juce::File& f) { return bk::Crate::loadFromFile (f).has_value(); } },
        { "bank", [] (const juce::File& f) { return bk::Bank::loadFromFile (f).has_value(); } },
        { "synth patch", [] (const juce::File& f) { return bk::SynthPatchState::loadFromFile (f).has_value(); } },
        { "808 patch", [] (const juce::File& f) { return bk::SubPatchState::loadFromFile (f).has_value(); } },
        { "document", [] (const juce::File& f) { return bk::readDocument (f).isValid(); } },
        { "element", [] (const juce::File& f) { return bk::parseXmlBounded (f) != nullptr; } },
    };
    for (const auto& [what, read] : readers)
    {
        const auto file = folder.getChildFile (juce::String (what) + ".xml");
        // Each reader gets its own file, named after it, so one reader's failure cannot be blamed
        // on another's file.
        ASSERT_TRUE (file.replaceWithText (hostile));
        EXPECT_FALSE (read (file)) << what;
        // Comparing the content afterwards shows that a reader that refuses a document never
        // rewrites or repairs it.
        EXPECT_EQ (file.loadFileAsString(), hostile) << what;
    }
    folder.deleteRecursively();
}

// Bytes that are not UTF-8 (a character cut short at the end, a stray
// continuation byte) never become a string: JUCE's strings would read past
// their end. The file reads as damaged.
TEST (BoundedParse, FilesThatAreNotUtf8AreDamaged)
{
    const auto folder = scratch ("utf8");
    const auto file = folder.getChildFile ("idea.bkidea");
    // The name holds é as its two UTF-8 bytes; sizeof good - 1 drops the terminating NUL so only
    // the document's bytes are written.
    const char good[] = "<?xml version=\"1.0\"?><R n=\"caf\xc3\xa9\"/>";
    ASSERT_TRUE (file.replaceWithData (good, sizeof good - 1));
    // A valid file decodes to the same string juce::String::fromUTF8 gives, so the damaged cases
    // below fail only because of their bytes.
    EXPECT_EQ (bk::readDocument (file).getProperty ("n").toString(), juce::String::fromUTF8 ("caf\xc3\xa9"));

    const std::string damaged[] = {
        std::string (good, sizeof good - 1) + "\xf0",          // cut short at the end
        std::string (good, sizeof good - 1) + "\xe2\x82",
        "<?xml version=\"1.0\"?><R n=\"\x80\"/>",             // a stray continuation byte
        "<?xml version=\"1.0\"?><R n=\"caf\xe9\"/>",          // Latin-1
    };
    for (const auto& raw : damaged)
    {
        ASSERT_TRUE (file.replaceWithData (raw.data(), raw.size()));
        // The document reader, the bounded element parse and the raw converter must all refuse the
        // same bytes.
        EXPECT_FALSE (bk::readDocument (file).isValid());
        EXPECT_EQ (bk::parseXmlBounded (file), nullptr);
        // textFromUtf8 gives an empty string for bytes that are not UTF-8, never a partial one.
        EXPECT_TRUE (bk::textFromUtf8 (raw.data(), raw.size()).isEmpty());
    }
    folder.deleteRecursively();
}
