// The source tree is built in layers (see the root CMakeLists.txt); a file may
// include headers of its own layer and of the layers below, never above.
#include "support/TempFolder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <map>

namespace
{
// The layers, lowest first, as the build lists them: "a|b c|d" gives layer 0
// folder a, layer 1 folders b and c, layer 2 folder d.
std::map<juce::String, int> layerOfFolder (const juce::String& order)
{
    std::map<juce::String, int> layers;
    auto names = juce::StringArray::fromTokens (order, "|", "");
    for (int i = 0; i < names.size(); ++i)
        for (const auto& folder : juce::StringArray::fromTokens (names[i], " ", ""))
            if (folder.isNotEmpty())
                layers[folder] = i;
    return layers;
}

// The folder right below the source root that holds a file, or "" when the
// file is not below the root at all.
juce::String topFolder (const juce::File& root, const juce::File& file)
{
    if (! file.isAChildOf (root))
        return {};
    const auto relative = file.getRelativePathFrom (root);
    return relative.upToFirstOccurrenceOf ("/", false, false);
}

// Every include of a source file that names a file of the tree, as the
// included file; includes of outside headers (JUCE, the standard library,
// generated ones) are left out.
juce::Array<juce::File> includedFiles (const juce::File& root, const juce::File& source)
{
    juce::Array<juce::File> found;
    juce::StringArray lines;
    source.readLines (lines);
    for (auto line : lines)
    {
        line = line.trimStart();
        if (! line.startsWithChar ('#'))
            continue;
        line = line.substring (1).trimStart();
        if (! line.startsWith ("include"))
            continue;
        line = line.substring (7).trimStart();
        if (line.isEmpty() || (line[0] != '"' && line[0] != '<'))
            continue;
        const auto close = line[0] == '"' ? "\"" : ">";
        const auto name = line.substring (1).upToFirstOccurrenceOf (close, false, false);
        for (const auto& candidate : { source.getParentDirectory().getChildFile (name), root.getChildFile (name) })
        {
            if (candidate.existsAsFile() && candidate.isAChildOf (root))
            {
                found.add (candidate);
                break;
            }
        }
    }
    return found;
}

// One line per fault: a source outside every layer, or an include of a
// header from a layer above the including file's own.
juce::StringArray layerFaults (const juce::File& root, const juce::String& order)
{
    const auto layers = layerOfFolder (order);
    juce::StringArray faults;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*.h;*.cpp", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto path = file.getRelativePathFrom (root);
        const auto own = layers.find (topFolder (root, file));
        if (own == layers.end())
        {
            faults.add (path + ": its folder is in no layer");
            continue;
        }
        for (const auto& included : includedFiles (root, file))
        {
            const auto theirs = layers.find (topFolder (root, included));
            if (theirs == layers.end())
                faults.add (path + " includes " + included.getRelativePathFrom (root) + ", which is in no layer");
            else if (theirs->second > own->second)
                faults.add (path + " includes " + included.getRelativePathFrom (root) + " from the higher layer "
                            + theirs->first);
        }
    }
    faults.sort (false);
    return faults;
}
} // namespace

TEST (Layers, NoSourceIncludesAHeaderOfAHigherLayer)
{
    const auto root = juce::File (BK_SOURCE_DIR).getChildFile ("src");
    ASSERT_TRUE (root.isDirectory());
    const auto faults = layerFaults (root, BK_LAYERS);
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
}

// The check itself, on a small tree: upward includes are found whether the
// path starts at the root or beside the file; includes within a layer, of
// lower layers and of outside headers pass.
TEST (Layers, CheckFindsUpwardIncludesAndStrayFolders)
{
    bk::test::TempFolder tree ("bk-layers");
    const auto write = [&] (const char* path, const char* text)
    {
        auto f = tree.dir.getChildFile (path);
        ASSERT_TRUE (f.getParentDirectory().createDirectory());
        ASSERT_TRUE (f.replaceWithText (text));
    };
    write ("low/A.h", "#pragma once\n#include <vector>\n#include \"high/C.h\"\n");
    write ("low/A.cpp", "#include \"low/A.h\"\n#include \"B.h\"\n#include <juce_core/juce_core.h>\n");
    write ("low/B.h", "#pragma once\n  #  include \"../mid/M.h\"\n");
    write ("mid/M.h", "#pragma once\n#include \"low/A.h\"\n#include \"side/S.h\"\n");
    write ("side/S.h", "#pragma once\n#include \"mid/M.h\"\n");
    write ("high/C.h", "#pragma once\n#include \"mid/M.h\"\n#include \"low/B.h\"\n// #include \"top/T.h\"\n");
    write ("stray/X.h", "#pragma once\n");
    write ("mid/Y.cpp", "#include \"stray/X.h\"\n");

    const auto faults = layerFaults (tree.dir, "low|mid side|high");
    const juce::StringArray expected {
        "low/A.h includes high/C.h from the higher layer high",
        "low/B.h includes mid/M.h from the higher layer mid",
        "mid/Y.cpp includes stray/X.h, which is in no layer",
        "stray/X.h: its folder is in no layer",
    };
    EXPECT_EQ (faults, expected) << faults.joinIntoString ("\n");
}
