// The window and its pages read the instrument through copies (the
// processor's reading functions) and change it through its edit functions;
// the records the audio thread plays and the engines that play them are the
// processor's own. A source of the window, its pages, widgets or look that
// names one of those members is a fault.
#include "support/TempFolder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

namespace
{
// The types of the played records and of the engines.
const char* const liveTypes = "IdeaState|SynthPatchState|SubPatchState|SampleEditState|Engine|ZedazIrovEngine|"
                              "SubVornEngine|GlobalMixEngine|InsertRack|SampleVornEngine";

// Members that are live by what they hold rather than by their type: the
// sample editor's sound and its rate, which a load, an edit, an undo or a
// restore on the host's thread replaces (the window reads readEditorSound).
const juce::StringArray namedLive { "editorSample", "editorSampleRate" };

// The live members of the processor and of the parts it is built from, read
// from a header: every declaration "bk::Type name;", "bk::Type name { ... };"
// or, inside the namespace, "Type& name;" and "const Type& name;" (a part's
// reference to the processor's own) of a live type at the start of a line, and each of `named`
// declared there ("type name;", "type name = ...;" or "type name { ... };").
juce::StringArray liveMembers (const juce::File& header, const juce::StringArray& named = namedLive)
{
    juce::StringArray names;
    const std::regex declaration (std::string (R"(^\s*(const\s+)?(bk::)?()") + liveTypes + R"()(\s*&)?\s+([A-Za-z_]\w*)\s*[;{])");
    const std::regex namedDeclaration (std::string (R"(^\s*(?!return\b)[A-Za-z_][\w:<>]*\s+()")
                                       + named.joinIntoString ("|").toStdString() + R"()\s*[;{=])");
    juce::StringArray lines;
    header.readLines (lines);
    for (const auto& line : lines)
    {
        std::smatch m;
        const auto text = line.toStdString();
        if (std::regex_search (text, m, declaration))
            names.addIfNotAlreadyThere (m[5].str());
        else if (! named.isEmpty() && std::regex_search (text, m, namedDeclaration))
            names.addIfNotAlreadyThere (m[1].str());
    }
    return names;
}

// The text of a source with its comments, string and character literals
// blanked, so that only code is searched.
std::string codeOnly (const juce::String& source)
{
    std::string text = source.toStdString(), out;
    out.reserve (text.size());
    enum { code, line, block, str, chr } state = code;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i], next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state)
        {
            case code:
                if (c == '/' && next == '/') { state = line; ++i; out += "  "; continue; }
                if (c == '/' && next == '*') { state = block; ++i; out += "  "; continue; }
                if (c == '"') state = str;
                else if (c == '\'') state = chr;
                out += c;
                continue;
            case line:
                if (c == '\n') { state = code; out += c; }
                else out += ' ';
                continue;
            case block:
                if (c == '*' && next == '/') { state = code; ++i; out += "  "; }
                else out += c == '\n' ? '\n' : ' ';
                continue;
            case str:
            case chr:
                if (c == '\\') { out += "  "; ++i; continue; }
                if ((state == str && c == '"') || (state == chr && c == '\''))
                {
                    state = code;
                    out += c;
                }
                else
                {
                    out += ' ';
                }
                continue;
        }
    }
    return out;
}

// One line per use: "path:line names member".
juce::StringArray liveMemberUses (const juce::File& root, const juce::StringArray& folders, const juce::StringArray& members)
{
    juce::StringArray faults;
    if (members.isEmpty())
        return faults;
    const std::regex use (std::string (R"((\.|->)\s*()") + members.joinIntoString ("|").toStdString() + R"()\b)");
    for (const auto& folder : folders)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (folder), true, "*.h;*.cpp", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            const auto code = codeOnly (file.loadFileAsString());
            for (auto it = std::sregex_iterator (code.begin(), code.end(), use); it != std::sregex_iterator(); ++it)
            {
                const auto at = (size_t) it->position (2);
                const auto lineNumber = 1 + std::count (code.begin(), code.begin() + (std::ptrdiff_t) at, '\n');
                faults.add (file.getRelativePathFrom (root) + ":" + juce::String ((int) lineNumber) + " names "
                            + juce::String ((*it)[2].str()));
            }
        }
    }
    faults.sort (false);
    return faults;
}
} // namespace

TEST (LiveMembers, TheWindowAndItsPagesNameNoLiveRecordOrEngine)
{
    const auto src = juce::File (BK_SOURCE_DIR).getChildFile ("src");
    // The processor's header and those of the parts it is built from (the
    // sample editor's sound and its rate are kept by one of them).
    juce::StringArray members;
    for (const auto& entry : juce::RangedDirectoryIterator (src.getChildFile ("processor"), false, "*.h", juce::File::findFiles))
        members.mergeArray (liveMembers (entry.getFile()));
    // The headers still declare the records and engines this looks for.
    for (const char* expected : { "idea", "synthPatch", "subPatch", "sampleEdit", "engine", "synth", "sub", "globalMix",
                                  "inserts", "samplePlayer", "editorSample", "editorSampleRate" })
        EXPECT_TRUE (members.contains (expected)) << expected << " not found in the processor's headers";

    const auto faults = liveMemberUses (src, { "editor", "pages", "widgets", "look" }, members);
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
}

// The check itself, on a small tree: member names are read from the
// header's declarations; uses through '.' or '->' are found, while the same
// words in comments, texts, other identifiers or the processor's own folder
// pass.
TEST (LiveMembers, CheckFindsUsesOfTheDeclaredMembersOnly)
{
    bk::test::TempFolder tree ("bk-live");
    const auto write = [&] (const char* path, const char* text)
    {
        auto f = tree.dir.getChildFile (path);
        ASSERT_TRUE (f.getParentDirectory().createDirectory());
        ASSERT_TRUE (f.replaceWithText (text));
    };
    write ("processor/P.h", "struct P {\n"
                            "    bk::IdeaState idea;\n"
                            "    bk::Engine engine { idea };\n"
                            "    bk::IdeaState readIdea() const;\n"
                            "    bk::SubVornEngine sub{ x };\n"
                            "    std::vector<bk::Engine> spare;\n"
                            "    GlobalMixEngine& mix;\n"
                            "    const Engine& kept;\n"
                            "    double rate = 1.0;\n"
                            "    double rateOf (int) const;\n"
                            "};\n");
    write ("processor/P.cpp", "void P::f() { idea.name = engine.x; this->sub.go(); }\n");
    write ("editor/E.cpp", "void f (P& p)\n{\n    auto n = p.idea.name; // p.engine in a comment\n"
                           "    auto s = \"p.engine\";\n    p.readIdea();\n    q->sub.peak;\n}\n");
    write ("pages/A.h", "/* p.idea\n   p.sub */\nstruct A { int ideas; int subtle; void g() { x.ideaName(); y.spare.clear(); } };\n");
    write ("pages/B.cpp", "void g (P* p) { p -> engine.cache.get(); auto c = '\\''; auto& e = p->\n  engine; }\n");
    write ("pages/C.cpp", "double h (P& p) { return p.rateOf (1) + p.rate; }\n");

    const auto members = liveMembers (tree.dir.getChildFile ("processor/P.h"), { "rate" });
    EXPECT_EQ (members, (juce::StringArray { "idea", "engine", "sub", "mix", "kept", "rate" }));

    const auto faults = liveMemberUses (tree.dir, { "editor", "pages" }, members);
    const juce::StringArray expected {
        "editor/E.cpp:3 names idea",
        "editor/E.cpp:6 names sub",
        "pages/B.cpp:1 names engine",
        "pages/B.cpp:2 names engine",
        "pages/C.cpp:1 names rate",
    };
    EXPECT_EQ (faults, expected) << faults.joinIntoString ("\n");
}
