// The library's records, its index and settings documents, favourites and
// made sounds.
#include "LibraryTestSupport.h"

#include "library/IndexDocument.h"
#include "library/LibraryIndexReader.h"
#include "library/VexaSettings.h"
#include "model/Documents.h"
#include "support/FileSizeLimit.h"
#include "support/PipesAndNodes.h"
#include "support/SymbolicLinks.h"

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bk::test
{
namespace
{
class LibraryDocuments : public ::testing::Test
{
protected:
    void SetUp() override { clearLibraryDocuments(); }
    void TearDown() override { clearLibraryDocuments(); }

    static void writeIndex (const std::string& bytes)
    {
        indexFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (indexFile().replaceWithData (bytes.data(), bytes.size()));
    }

    static std::string readBytes (const juce::File& file)
    {
        std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    static juce::var readConfigJson() { return juce::JSON::parse (configFile().loadFileAsString()); }

    static SampleInfo fullRecord()
    {
        SampleInfo info;
        info.path = juce::String::fromUTF8 ("/sounds/Drums/Kick \xc3\xa9 01.wav");
        info.name = juce::String::fromUTF8 ("Kick \xc3\xa9 01");
        info.cat = "Kick";
        info.tags = juce::StringArray ("kick", "", "dark", "punchy");
        info.dur = 431.25;
        info.centroid = 812.3456f;
        info.sub = 0.6123f;
        info.trans = 0.91f;
        info.bpm = 0.0f;
        info.pitched = true;
        info.fav = true;
        info.changed = 1797417055441; // when the star was set
        info.rating = 4;
        info.custom = false;
        return info;
    }
};

void expectSameRecord (const SampleInfo& a, const SampleInfo& b)
{
    EXPECT_EQ (a.path, b.path);
    EXPECT_EQ (a.name, b.name);
    EXPECT_EQ (a.cat, b.cat);
    EXPECT_EQ (a.tags, b.tags);
    EXPECT_EQ (a.dur, b.dur);
    EXPECT_EQ (a.centroid, b.centroid);
    EXPECT_EQ (a.sub, b.sub);
    EXPECT_EQ (a.trans, b.trans);
    EXPECT_EQ (a.bpm, b.bpm);
    EXPECT_EQ (a.pitched, b.pitched);
    EXPECT_EQ (a.fav, b.fav);
    EXPECT_EQ (a.rating, b.rating);
    EXPECT_EQ (a.custom, b.custom);
    EXPECT_EQ (a.request, b.request);
    EXPECT_EQ (a.changed, b.changed);
}
} // namespace

TEST (LibraryCategories, AreTheSeventeenNamesInBrowserOrder)
{
    const juce::StringArray expected { "Kick",  "Snare", "Clap",   "Hat",   "Tom",  "Perc", "808/Bass", "Loop/Sample", "Fills",
                                       "Vocal", "Horn",  "String", "Synth", "Keys", "FX",   "Misc",     "Customs" };
    EXPECT_EQ (Library::kCategories, expected);
}

TEST_F (LibraryDocuments, WithoutDocumentsTheLibraryStartsEmptyAndWritesNothing)
{
    LoadedLibrary library;
    EXPECT_TRUE (library.samples.empty());
    EXPECT_TRUE (library.scanDirs().isEmpty());
    EXPECT_NE (library.config.getDynamicObject(), nullptr);
    EXPECT_FALSE ((bool) library.config.getProperty ("onboarded", false));
    EXPECT_FALSE (configFile().exists());
    EXPECT_FALSE (indexFile().exists());
}

TEST_F (LibraryDocuments, RecordsRoundTripThroughTheIndex)
{
    auto first = fullRecord();
    auto second = fullRecord();
    second.path = "/sounds/Loops/funk_loop_95bpm.wav";
    second.name = "funk_loop_95bpm";
    second.cat = "Loop/Sample";
    second.tags = juce::StringArray ("95bpm", "funk", "loop", "95bpm");
    second.dur = 30000.0;
    second.bpm = 95.0f;
    second.pitched = false;
    second.fav = false;
    second.changed = 0; // a mark no user set carries no time
    second.rating = -2;
    second.custom = true;
    second.request = "dusty funk & <soul> \"break\"";

    {
        LoadedLibrary library;
        append (library, first);
        append (library, second);
        library.save();
    }

    LoadedLibrary reloaded;
    ASSERT_EQ (reloaded.samples.size(), 2u);
    expectSameRecord (reloaded.samples[0], first);
    expectSameRecord (reloaded.samples[1], second);
    EXPECT_EQ (reloaded.byPath.at (first.path), 0u);
    EXPECT_EQ (reloaded.byPath.at (second.path), 1u);
}

TEST_F (LibraryDocuments, IndexDocumentHasTheFixedLayoutAndAttributeOrder)
{
    auto info = fullRecord();
    info.tags = juce::StringArray ("a", "b");
    info.fav = false;
    info.changed = 0;
    // A record whose mark a user set carries its time last.
    auto starred = fullRecord();
    starred.path = "/sounds/starred.wav";
    {
        LoadedLibrary library;
        append (library, info);
        append (library, starred);
        library.save();
    }

    const auto text = indexFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "BRAKKON_LIBRARY");
    const auto* sample = xml->getChildByName ("SAMPLE");
    ASSERT_NE (sample, nullptr);

    juce::StringArray names;
    for (int i = 0; i < sample->getNumAttributes(); ++i)
        names.add (sample->getAttributeName (i));
    // No "bpm" without a tempo, no "request" when it is empty.
    EXPECT_EQ (names, juce::StringArray ({ "path", "name", "cat", "tags", "dur", "centroid", "sub", "trans", "pitched", "fav",
                                           "rating", "custom" }));
    EXPECT_EQ (sample->getStringAttribute ("tags"), "a,b");
    EXPECT_EQ (sample->getStringAttribute ("pitched"), "1");
    EXPECT_EQ (sample->getStringAttribute ("fav"), "0");
    EXPECT_EQ (sample->getStringAttribute ("rating"), "4");
    EXPECT_EQ (sample->getStringAttribute ("centroid").getDoubleValue(), (double) info.centroid);

    const auto* next = sample->getNextElementWithTagName ("SAMPLE");
    ASSERT_NE (next, nullptr);
    EXPECT_EQ (next->getAttributeName (next->getNumAttributes() - 1), "changed");
    EXPECT_EQ (next->getStringAttribute ("changed"), "1797417055441");
}

TEST_F (LibraryDocuments, EmptyLibrarySavesOnlyTheRootElement)
{
    LoadedLibrary library;
    library.save();
    const auto doc = readDocument (indexFile(), documentLimits::index);
    ASSERT_TRUE (doc.isValid());
    EXPECT_EQ (doc.getType().toString(), "BRAKKON_LIBRARY");
    EXPECT_EQ (doc.getNumChildren(), 0);
}

TEST_F (LibraryDocuments, ReaderKeepsDuplicatesSkipsOtherElementsAndFillsDefaults)
{
    writeIndex ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                "<SOMETHING_ELSE>\r\n"
                "  <SAMPLE path=\"/a.wav\" name=\"a\" cat=\"Kick\" rating=\"1\"/>\r\n"
                "  <FOLDER path=\"/ignored.wav\"/>\r\n"
                "  <SAMPLE path=\"/a.wav\" name=\"a again\" tags=\"x,,y\" fav=\"0\"/>\r\n"
                "  <SAMPLE path=\"/b.wav\" dur=\"abc\" pitched=\"1\" custom=\"true\"/>\r\n"
                "</SOMETHING_ELSE>\r\n");

    LoadedLibrary library;
    ASSERT_EQ (library.samples.size(), 3u);
    EXPECT_EQ (library.byPath.size(), 2u);
    EXPECT_EQ (library.byPath.at ("/a.wav"), 1u);

    const auto& dup = library.samples[1];
    EXPECT_EQ (dup.name, "a again");
    EXPECT_EQ (dup.cat, "Misc"); // missing category reads as Misc
    EXPECT_EQ (dup.tags, juce::StringArray ({ "x", "", "y" }));
    EXPECT_EQ (dup.bpm, 0.0f);

    EXPECT_EQ (library.samples[2].dur, 0.0);
    EXPECT_TRUE (library.samples[2].pitched);
    EXPECT_TRUE (library.samples[2].custom);

    // The favourite goes to the record the path maps to: the later one.
    library.setFavorite ("/a.wav", true);
    EXPECT_FALSE (library.samples[0].fav);
    EXPECT_TRUE (library.samples[1].fav);

    // Saved back: the empty tag survives, no "bpm" appears.
    library.flushSaves();
    const auto doc = readDocument (indexFile(), documentLimits::index);
    ASSERT_EQ (doc.getNumChildren(), 3);
    EXPECT_EQ (doc.getChild (1).getProperty ("tags").toString(), "x,,y");
    EXPECT_FALSE (doc.getChild (1).hasProperty ("bpm"));
    EXPECT_EQ (doc.getType().toString(), "BRAKKON_LIBRARY");
}

// The path map of a loaded index is the one filling it record by record
// gives: every path once, leading to its last record, whatever characters
// it holds and however often it repeats.
TEST_F (LibraryDocuments, EveryPathLeadsToItsLastRecordWhateverItsCharacters)
{
    const char* const paths[] = { "/b.wav", "/a.wav", "/\xc3\xa9/x.wav", "/a.wav", "/a.wav.wav", "/Z.wav",
                                  "/\xe6\x97\xa5\xe6\x9c\xac/y.wav", "/\xc3\xa9/x.wav", "/a.wav", "/a", "/\xc3\xa4.wav",
                                  "/\xf0\x9f\x8e\xb9.wav", "/a b.wav", "/" };
    std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<BRAKKON_LIBRARY>\r\n";
    for (const auto* path : paths)
        bytes += std::string ("  <SAMPLE path=\"") + path + "\"/>\r\n";
    bytes += "</BRAKKON_LIBRARY>\r\n";
    writeIndex (bytes);

    LoadedLibrary library;
    Library::PathMap expected;
    for (size_t i = 0; i < std::size (paths); ++i)
        expected[juce::String::fromUTF8 (paths[i])] = i;
    ASSERT_EQ (library.samples.size(), std::size (paths));
    EXPECT_EQ (library.byPath.size(), expected.size());
    EXPECT_TRUE (library.byPath == expected);
    EXPECT_EQ (library.byPath.at ("/a.wav"), 8u);
}

TEST_F (LibraryDocuments, RecordsOfDeletedFilesStayInTheLibrary)
{
    const auto folder = scratchFolder ("deleted");
    const auto file = folder.getChildFile ("gone.wav");
    ASSERT_TRUE (file.replaceWithText ("x"));
    {
        LoadedLibrary library;
        append (library, record (file.getFullPathName(), "Kick"));
        library.save();
    }
    ASSERT_TRUE (file.deleteFile());

    LoadedLibrary library;
    ASSERT_EQ (library.samples.size(), 1u);
    EXPECT_EQ (library.byCategory ("Kick", 10).size(), 1u);
}

// A damaged index loads as empty and is kept, byte for byte, under a name of
// its own before any save can write a new index in its place.
TEST_F (LibraryDocuments, DamagedIndexLoadsEmptyAndIsKeptAsideBeforeTheNextSave)
{
    const std::string damaged[] = {
        "<?xml version=\"1.0\"?>\r\n<BRAKKON_LIBRARY>\r\n  <SAMPLE path=\"/a.wav\" name=\"a\"/>\r\n  <SAMPLE path=\"/b",
        "<?xml version=\"1.0\"?>\r\n<BRAKKON_LIBRARY>\r\n  <SAMPLE path=\"/a.wav\" name=\"a\"/>\r\n",
        "<BRAKKON_LIBRARY><SAMPLE path=\"/a.wav\" name=\"a &unknown; b\"/></BRAKKON_LIBRARY>",
        "<BRAKKON_LIBRARY><SAMPLE path=\"/a<.wav\"/></BRAKKON_LIBRARY>",
        "<!DOCTYPE x [<!ENTITY e \"y\">]><BRAKKON_LIBRARY></BRAKKON_LIBRARY>",
        "<BRAKKON_LIBRARY><SAMPLE path=\"/a.wav\"/></BRAKKON_LIBRARY>\r\n<!-- more after the end -->",
        "this is not xml at all",
        std::string ("\xff\xfe\x00garbage<SAMPLE path=\"/a.wav\"/>", 33),
    };

    for (const auto& bytes : damaged)
    {
        SCOPED_TRACE (bytes.substr (0, 60));
        clearLibraryDocuments();
        writeIndex (bytes);

        LoadedLibrary library;
        EXPECT_TRUE (library.samples.empty());
        EXPECT_TRUE (library.byPath.empty());
        EXPECT_TRUE (library.indexDamaged);

        const auto kept = library.indexKeptAs;
        EXPECT_EQ (kept.getParentDirectory(), indexFile().getParentDirectory());
        EXPECT_TRUE (kept.getFileName().startsWith ("index (damaged ")) << kept.getFileName();
        EXPECT_EQ (kept.getFileExtension(), ".xml");
        EXPECT_EQ (readBytes (kept), bytes);
        EXPECT_FALSE (indexFile().exists());

        library.setScanDirs ({ "/music" }); // a settings save writes no index
        EXPECT_FALSE (indexFile().exists());

        library.setFavorite ("/a.wav", true); // the next index save starts a new one
        library.flushSaves();
        const auto doc = readDocument (indexFile(), documentLimits::index);
        ASSERT_TRUE (doc.isValid());
        EXPECT_EQ (doc.getNumChildren(), 0);
        EXPECT_EQ (readBytes (kept), bytes);
    }
}

// An index that cannot be read at all (its permissions changed) is never
// written over: a scan's save after it used to leave only the new records.
TEST_F (LibraryDocuments, AnIndexThatCannotBeReadIsKeptAndNeverOverwritten)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";

    {
        LoadedLibrary library;
        for (int i = 0; i < 3000; ++i)
            append (library, record ("/s/" + juce::String (i) + ".wav", "Kick"));
        library.save();
    }
    const auto original = readBytes (indexFile());
    ASSERT_EQ (::chmod (indexFile().getFullPathName().toRawUTF8(), 0), 0);

    {
        LoadedLibrary library;
        EXPECT_TRUE (library.indexDamaged);
        EXPECT_TRUE (library.samples.empty());
        EXPECT_TRUE (library.addRecord (record ("/s/new.wav", "Kick")));
        library.save();

        ASSERT_TRUE (library.indexKeptAs.exists());
        ASSERT_EQ (::chmod (library.indexKeptAs.getFullPathName().toRawUTF8(), 0644), 0);
        EXPECT_EQ (readBytes (library.indexKeptAs), original);
        EXPECT_EQ (readDocument (indexFile(), documentLimits::index).getNumChildren(), 1);
    }
}

// What the streaming reader gives equals what the document reader and the
// value-tree conversions give, attribute by attribute.
TEST_F (LibraryDocuments, TheIndexReaderAgreesWithTheDocumentReader)
{
    const char* text =
        "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- made by hand -->\r\n"
        "<BRAKKON_LIBRARY version=\"2\">\r\n"
        "  <SAMPLE path=\"/a &amp; b/&lt;x&gt;.wav\" name=\'it&apos;s &quot;q&quot; &#233;&#x1F600;\' cat=\"Kick\"\r\n"
        "          tags=\"x,,y\" dur=\"12.5e1\" centroid=\"nan\" sub=\" 0.25\" trans=\"inf\" bpm=\"93.5bpm\"\r\n"
        "          pitched=\"yes\" fav=\" true \" rating=\"-3.7\" custom=\"2\" request=\"line&#10;two&#13;\"\r\n"
        "          changed=\" 1797417055441 \"/>\r\n"
        "  <SAMPLE path=\"/b.wav\" name=\"b\" changed=\"12x\"><NOTE x=\"1\"><![CDATA[<SAMPLE "
        "path=\"/c.wav\"/>]]></NOTE>text</SAMPLE>\r\n"
        "  <FOLDER><SAMPLE path=\"/nested.wav\"/></FOLDER>\r\n"
        "  <SAMPLE path=\"/d.wav\" fav=\"0\" pitched=\"false\" rating=\"x\" changed=\"-5\"/>\r\n"
        "</BRAKKON_LIBRARY>\r\n";
    writeIndex (text);

    const auto doc = readDocument (indexFile(), documentLimits::index);
    ASSERT_TRUE (doc.isValid());
    LoadedLibrary library;
    EXPECT_FALSE (library.indexDamaged);

    int at = 0;
    for (const auto& child : doc)
    {
        if (child.getType().toString() != "SAMPLE")
            continue;
        ASSERT_LT (at, (int) library.samples.size());
        const auto& info = library.samples[(size_t) at++];
        SCOPED_TRACE (info.path);
        EXPECT_EQ (info.path, tree::getString (child, "path"));
        EXPECT_EQ (info.name, tree::getString (child, "name"));
        EXPECT_EQ (info.cat, tree::getString (child, "cat", "Misc"));
        EXPECT_EQ (info.tags.joinIntoString ("|"), child.hasProperty ("tags") ? tree::getString (child, "tags").replace (",", "|") : "");
        EXPECT_EQ (info.dur, child.hasProperty ("dur") ? (double) child.getProperty ("dur") : 0.0);
        EXPECT_EQ (info.centroid, tree::getFloat (child, "centroid", 0.0f));
        EXPECT_EQ (info.sub, tree::getFloat (child, "sub", 0.0f));
        EXPECT_EQ (info.trans, tree::getFloat (child, "trans", 0.0f));
        EXPECT_EQ (info.bpm, tree::getFloat (child, "bpm", 0.0f));
        EXPECT_EQ (info.pitched, tree::getBool (child, "pitched", false));
        EXPECT_EQ (info.fav, tree::getBool (child, "fav", false));
        EXPECT_EQ (info.rating, tree::getInt (child, "rating", 0));
        EXPECT_EQ (info.custom, tree::getBool (child, "custom", false));
        EXPECT_EQ (info.request, tree::getString (child, "request"));
        // A time not after 1970 is none.
        EXPECT_EQ (info.changed, std::max<juce::int64> (0, (juce::int64) child.getProperty ("changed")));
    }
    EXPECT_EQ (at, 3);
    EXPECT_EQ (library.samples[0].changed, 1797417055441);
    EXPECT_EQ (library.samples[1].changed, 12);
    EXPECT_EQ (library.samples.size(), 3u);
    EXPECT_EQ (library.samples[0].name, juce::String::fromUTF8 ("it's \"q\" \xc3\xa9\xf0\x9f\x98\x80"));
}

// Records no real library holds (a path longer than any file system's) are
// left out when read; the rest of the index loads.
TEST_F (LibraryDocuments, OversizedRecordsAreLeftOutAndTheRestLoads)
{
    const auto longPath = "/" + std::string (5000, 'p') + ".wav";
    const auto longName = std::string (5000, 'n');
    writeIndex ("<BRAKKON_LIBRARY>\r\n  <SAMPLE path=\"/ok.wav\" name=\"ok\"/>\r\n  <SAMPLE path=\"" + longPath
                + "\"/>\r\n  <SAMPLE path=\"/n.wav\" name=\"" + longName + "\"/>\r\n  <SAMPLE path=\"/"
                + std::string (4090, 'q') + "\" name=\"just under\"/>\r\n</BRAKKON_LIBRARY>\r\n");

    LoadedLibrary library;
    EXPECT_FALSE (library.indexDamaged);
    ASSERT_EQ (library.samples.size(), 2u);
    EXPECT_EQ (library.samples[0].name, "ok");
    EXPECT_EQ (library.samples[1].name, "just under");
}

// The index is read on the library's own thread. Whatever happens while it
// is read lands as if it had happened after: favourites reach the records
// read, made sounds follow them unless the index knows their paths, and a
// search waits for the records instead of answering from half of them.
TEST_F (LibraryDocuments, WhatHappensWhileTheIndexIsReadLandsOnTheRecordsRead)
{
    constexpr int count = 60000;
    {
        std::string text = "<BRAKKON_LIBRARY>\r\n";
        for (int i = 0; i < count; ++i)
            text += "  <SAMPLE path=\"/s/" + std::to_string (i) + ".wav\" name=\"kick " + std::to_string (i) + "\" cat=\"Kick\"/>\r\n";
        text += "</BRAKKON_LIBRARY>\r\n";
        writeIndex (text);
    }

    Library library;
    library.setFavorite ("/s/5.wav", true);
    library.addCustom (record ("/s/made.wav", "Kick"));
    library.addCustom (record ("/s/7.wav", "Snare")); // known to the index: its record stays
    SearchFilters filters;
    filters.words.add ("kick");
    EXPECT_EQ (library.search (filters, 100000).size(), (size_t) count);
    filters.favoritesOnly = true;
    const auto favourites = library.search (filters, 10);
    ASSERT_EQ (favourites.size(), 1u);
    EXPECT_EQ (favourites[0].path, "/s/5.wav");

    ASSERT_TRUE (library.isLoaded());
    ASSERT_EQ (library.samples.size(), (size_t) count + 1);
    EXPECT_EQ (library.samples.back().path, "/s/made.wav");
    EXPECT_EQ (library.byPath.at ("/s/made.wav"), (size_t) count);
    EXPECT_EQ (library.samples[7].cat, "Kick");
    EXPECT_TRUE (library.samples[5].fav);

    // The index on disk gets everything, never the records made alone.
    library.flushSaves();
    EXPECT_EQ (readDocument (indexFile(), documentLimits::index).getNumChildren(), count + 1);
}

// Files that are not documents (a pipe, a device) are never read: read at
// once as what they are instead of blocking or growing without end, and
// never as damaged (nothing is kept aside, no damaged file is told).
TEST_F (LibraryDocuments, AnIndexThatIsNotARegularFileIsNotRead)
{
    indexFile().getParentDirectory().createDirectory();
    ASSERT_EQ (::mkfifo (indexFile().getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo (configFile().getFullPathName().toRawUTF8(), 0600), 0);
    const auto movedBefore = bk::damagedDocumentsMovedCount();
    {
        LoadedLibrary library;
        EXPECT_FALSE (library.indexDamaged);
        EXPECT_FALSE (library.configDamaged);
        EXPECT_TRUE (library.samples.empty());
    }
    EXPECT_EQ (bk::damagedDocumentsMovedCount(), movedBefore);
    EXPECT_EQ (bk::test::kindAt (indexFile()), (mode_t) S_IFIFO) << "the pipe is left as it is";
    EXPECT_EQ (bk::test::kindAt (configFile()), (mode_t) S_IFIFO);
    clearLibraryDocuments();
    indexFile().getParentDirectory().createDirectory();
    const auto pipe = indexFile().getSiblingFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (pipe.createSymbolicLink (indexFile(), true));
    {
        LoadedLibrary library;
        EXPECT_FALSE (library.indexDamaged);
        EXPECT_TRUE (library.samples.empty());
    }
    EXPECT_TRUE (indexFile().isSymbolicLink()) << "the link is left as it is";
    EXPECT_EQ (bk::test::kindAt (pipe), (mode_t) S_IFIFO);
}

TEST_F (LibraryDocuments, DamagedOrForeignSettingsLoadEmptyAndAreLeftAloneUntilTheNextSave)
{
    const juce::String damaged[] = { "{\"dirs\": [\"/music\"", "[\"/music\"]", "42", "\"text\"", "", "nonsense" };

    for (const auto& text : damaged)
    {
        SCOPED_TRACE (text);
        clearLibraryDocuments();
        ASSERT_TRUE (configFile().replaceWithText (text));

        LoadedLibrary library;
        EXPECT_TRUE (library.scanDirs().isEmpty());
        EXPECT_NE (library.config.getDynamicObject(), nullptr);

        library.setFavorite ("/nothing.wav", true); // an index save leaves the settings alone
        library.flushSaves();
        EXPECT_EQ (juce::String::fromUTF8 (readBytes (configFile()).c_str()), text);

        library.setOnboarded (true);
        const auto json = readConfigJson();
        ASSERT_NE (json.getDynamicObject(), nullptr);
        EXPECT_EQ (json.getDynamicObject()->getProperties().size(), 1);
        EXPECT_TRUE ((bool) json.getProperty ("onboarded", false));

        // What the damaged file held is kept beside it, under a name that
        // says what happened.
        const auto kept = appDataDir().findChildFiles (juce::File::findFiles, false, "config (damaged *).json");
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (juce::String::fromUTF8 (readBytes (kept[0]).c_str()), text);
        EXPECT_TRUE (damagedDocumentsMessage().contains (kept[0].getFileName()));
        kept[0].deleteFile();
    }
}

// A settings file with one brace missing still holds what the user set: a
// save of the library's folders or of The Vexa's settings keeps it under
// another name before writing, and reports failure rather than writing over
// it when it cannot be moved.
TEST_F (LibraryDocuments, DamagedSettingsAreKeptBeforeEitherWriterReplacesThem)
{
    const juce::String text = "{\"vexaUrl\": \"https://proxy.example\", \"dirs\": [\"/music\"], \"theme\": \"dark\"";
    const auto keptFiles = [] { return appDataDir().findChildFiles (juce::File::findFiles, false, "config (damaged *).json"); };
    for (const bool vexa : { false, true })
    {
        SCOPED_TRACE (vexa ? "The Vexa's settings" : "the library's folders");
        clearLibraryDocuments();
        for (const auto& f : keptFiles())
            f.deleteFile();
        ASSERT_TRUE (configFile().replaceWithText (text));

        if (vexa)
        {
            VexaSettings settings;
            settings.proxyUrl = "https://other.example";
            ASSERT_TRUE (settings.save());
        }
        else
        {
            // Its start's clean-up, which takes the settings' lock for a
            // moment, is over: the save finds the lock free.
            LoadedLibrary library;
            library.setScanDirs ({ "/samples" });
        }

        const auto kept = keptFiles();
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (kept[0].loadFileAsString(), text);
        EXPECT_TRUE (readConfigJson().isObject());
        kept[0].deleteFile();
    }

    // A folder that does not let the file be renamed: nothing is written.
    clearLibraryDocuments();
    ASSERT_TRUE (configFile().replaceWithText (text));
    if (::geteuid() != 0) // root renames anyway
    {
        ASSERT_EQ (::chmod (appDataDir().getFullPathName().toRawUTF8(), 0500), 0);
        VexaSettings settings;
        EXPECT_FALSE (settings.save());
        ASSERT_EQ (::chmod (appDataDir().getFullPathName().toRawUTF8(), 0700), 0);
        EXPECT_EQ (configFile().loadFileAsString(), text);
    }
    clearLibraryDocuments();
}

TEST_F (LibraryDocuments, SettingsKeepFolderOrderAndUnknownKeys)
{
    ASSERT_TRUE (configFile().replaceWithText ("{\"proxyUrl\": \"https://example.test/api\", \"token\": \"abc\", \"dirs\": 7}"));

    LoadedLibrary library;
    EXPECT_TRUE (library.scanDirs().isEmpty()); // "dirs" that is not an array means no folders

    library.setScanDirs ({ "/b/Drums", "/a/Loops", "/b/Drums" });
    EXPECT_EQ (library.scanDirs(), juce::StringArray ({ "/b/Drums", "/a/Loops", "/b/Drums" }));
    library.setOnboarded (true);

    const auto text = configFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto json = readConfigJson();
    ASSERT_NE (json.getDynamicObject(), nullptr);
    const auto& props = json.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), 4);
    // Keys keep the order they entered in: the file's, then new ones.
    EXPECT_EQ (props.getName (0).toString(), "proxyUrl");
    EXPECT_EQ (props.getName (1).toString(), "token");
    EXPECT_EQ (props.getName (2).toString(), "dirs");
    EXPECT_EQ (props.getName (3).toString(), "onboarded");
    EXPECT_EQ (json.getProperty ("proxyUrl", {}).toString(), "https://example.test/api");
    EXPECT_EQ (json.getProperty ("token", {}).toString(), "abc");
    EXPECT_TRUE ((bool) json.getProperty ("onboarded", false));

    LoadedLibrary reloaded;
    EXPECT_EQ (reloaded.scanDirs(), juce::StringArray ({ "/b/Drums", "/a/Loops", "/b/Drums" }));
    EXPECT_TRUE ((bool) reloaded.config.getProperty ("onboarded", false));
    EXPECT_EQ (reloaded.config.getProperty ("token", {}).toString(), "abc");
}

// Other parts of the program write their own keys into the same file while
// the library lives; the library's next save keeps their latest values.
TEST_F (LibraryDocuments, TheSettingsFileIsReadableByItsOwnerOnly)
{
    // It may hold The Vexa's client token, whoever writes it.
    ASSERT_TRUE (configFile().replaceWithText ("{\"vexaToken\": \"mine\"}"));
    ASSERT_EQ (::chmod (configFile().getFullPathName().toRawUTF8(), 0644), 0);

    LoadedLibrary library;
    library.setScanDirs ({ "/music" });

    struct stat st {};
    ASSERT_EQ (::stat (configFile().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    EXPECT_EQ (readConfigJson()["vexaToken"].toString(), "mine");
}

TEST_F (LibraryDocuments, KeysWrittenByOthersAfterLoadingSurviveTheNextSave)
{
    ASSERT_TRUE (configFile().replaceWithText ("{\"vexaUrl\": \"https://old.test\", \"dirs\": [\"/a\"]}"));
    LoadedLibrary library;

    // Someone else rewrites the file: a new address, a new key, the library's
    // keys as they were.
    ASSERT_TRUE (configFile().replaceWithText (
        "{\"vexaUrl\": \"https://new.test\", \"dirs\": [\"/a\"], \"vexaToken\": \"t-123\"}"));

    library.setScanDirs ({ "/a", "/b" });
    library.setOnboarded (true);

    const auto json = readConfigJson();
    ASSERT_NE (json.getDynamicObject(), nullptr);
    EXPECT_EQ (json.getProperty ("vexaUrl", {}).toString(), "https://new.test");
    EXPECT_EQ (json.getProperty ("vexaToken", {}).toString(), "t-123");
    EXPECT_EQ (library.scanDirs(), juce::StringArray ({ "/a", "/b" }));

    LoadedLibrary reloaded;
    EXPECT_EQ (reloaded.scanDirs(), juce::StringArray ({ "/a", "/b" }));
    EXPECT_TRUE ((bool) reloaded.config.getProperty ("onboarded", false));
    EXPECT_EQ (reloaded.config.getProperty ("vexaToken", {}).toString(), "t-123");
}

TEST_F (LibraryDocuments, NonAsciiFolderNamesSurviveTheSettings)
{
    const juce::String folder = juce::String::fromUTF8 ("/Users/zo\xc3\xab/Samples \xe2\x99\xab");
    {
        LoadedLibrary library;
        library.setScanDirs ({ folder });
    }
    LoadedLibrary reloaded;
    EXPECT_EQ (reloaded.scanDirs(), juce::StringArray (folder));
}

TEST_F (LibraryDocuments, FavouritesAreSavedAndUnknownPathsChangeNothing)
{
    {
        LoadedLibrary library;
        append (library, record ("/s/kick.wav", "Kick"));
        append (library, record ("/s/Kick.wav", "Kick")); // another key: paths compare case-sensitively
        library.setFavorite ("/s/kick.wav", true);
        EXPECT_TRUE (library.samples[0].fav);
        EXPECT_FALSE (library.samples[1].fav);

        library.setFavorite ("/s/none.wav", true);
        EXPECT_EQ (library.samples.size(), 2u);
    }
    LoadedLibrary reloaded;
    ASSERT_EQ (reloaded.samples.size(), 2u);
    EXPECT_TRUE (reloaded.samples[0].fav);
    EXPECT_FALSE (reloaded.samples[1].fav);
}

// Toggles return at once and their saves merge; whatever the timing, the
// file ends with the last state, and a plain save waits until it is written.
TEST_F (LibraryDocuments, QuickTogglesReachTheDiskInTheirLastState)
{
    const auto favouriteOnDisk = [] (int child) {
        const auto doc = readDocument (indexFile(), documentLimits::index);
        return doc.getNumChildren() > child && (bool) doc.getChild (child).getProperty ("fav");
    };

    LoadedLibrary library;
    for (int i = 0; i < 300; ++i)
        append (library, record ("/s/" + juce::String (i) + ".wav", "Kick"));

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        for (int i = 0; i < 101 + round; ++i)
            library.setFavorite ("/s/7.wav", i % 2 == 0);
        library.flushSaves();
        EXPECT_EQ (favouriteOnDisk (7), round != 1);
    }

    library.setFavorite ("/s/8.wav", true);
    library.save();
    EXPECT_TRUE (favouriteOnDisk (8));
}

// Saves asked for just before the library goes away still reach the disk.
TEST_F (LibraryDocuments, SavesAskedForBeforeDestructionAreWritten)
{
    {
        LoadedLibrary library;
        for (int i = 0; i < 50; ++i)
            append (library, record ("/s/" + juce::String (i) + ".wav", "Kick"));
        library.setFavorite ("/s/9.wav", true);
    }
    LoadedLibrary reloaded;
    ASSERT_EQ (reloaded.samples.size(), 50u);
    EXPECT_TRUE (reloaded.samples[9].fav);
}

TEST_F (LibraryDocuments, MadeSoundsAreStoredAsCustomsOnceAndSaved)
{
    LoadedLibrary library;
    append (library, record ("/s/old.wav", "Snare"));

    auto made = record ("/customs/bounce 1.wav", "Kick");
    made.tags = juce::StringArray ("dark", "bounce");
    made.request = "PAD 3";
    library.addCustom (made);

    ASSERT_EQ (library.samples.size(), 2u);
    EXPECT_EQ (library.samples[1].cat, "Customs");
    EXPECT_TRUE (library.samples[1].custom);
    EXPECT_EQ (library.samples[1].tags, made.tags);
    EXPECT_EQ (library.byPath.at (made.path), 1u);

    auto again = made;
    again.name = "different";
    library.addCustom (again);
    auto existing = record ("/s/old.wav", "Kick");
    library.addCustom (existing);
    ASSERT_EQ (library.samples.size(), 2u);
    EXPECT_EQ (library.samples[1].name, made.name);
    EXPECT_EQ (library.samples[0].cat, "Snare");
    EXPECT_FALSE (library.samples[0].custom);

    library.flushSaves();
    const auto doc = readDocument (indexFile(), documentLimits::index);
    ASSERT_EQ (doc.getNumChildren(), 2);
    EXPECT_EQ (doc.getChild (1).getProperty ("cat").toString(), "Customs");
    EXPECT_EQ (doc.getChild (1).getProperty ("request").toString(), "PAD 3");
}

// Saves from several threads overlap; whatever the interleaving, the file on
// disk ends with the newest snapshot, which holds every record.
TEST_F (LibraryDocuments, OverlappingSavesNeverLeaveAnOlderSnapshotOnDisk)
{
    constexpr int threads = 6;
    constexpr int perThread = 25;

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        clearLibraryDocuments();
        LoadedLibrary library;

        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
        {
            workers.emplace_back ([&library, t, round] {
                for (int i = 0; i < perThread; ++i)
                {
                    const auto path = "/made/" + juce::String (round) + "_" + juce::String (t) + "_" + juce::String (i) + ".wav";
                    if (i % 3 == 2)
                    {
                        append (library, record (path, "Kick"));
                        library.setFavorite (path, true);
                    }
                    else
                    {
                        library.addCustom (record (path, "Kick"));
                    }
                }
            });
        }
        for (auto& worker : workers)
            worker.join();

        library.flushSaves();
        const auto doc = readDocument (indexFile(), documentLimits::index);
        ASSERT_TRUE (doc.isValid());
        EXPECT_EQ (doc.getNumChildren(), threads * perThread);

        int favourites = 0;
        for (const auto& child : doc)
            favourites += (bool) child.getProperty ("fav") ? 1 : 0;
        EXPECT_EQ (favourites, threads * (perThread / 3));

        // No temporary file is left behind.
        EXPECT_EQ (indexFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
    }
}

// A save cut off by a killed host leaves its hidden temporary file; the next
// start removes it: one of the index or the settings at once, unless a save
// of that document holds its lock (another instance writing it right now),
// any other once it has not been touched for a while, and nothing else.
TEST_F (LibraryDocuments, TheNextStartRemovesWhatInterruptedSavesLeft)
{
    const auto data = appDataDir();
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2);
    struct Case
    {
        juce::File file;
        bool touchedLongAgo;
        bool removed;
    };
    const Case cases[] = {
        { data.getChildFile ("Library/.index_temp1a2b3c4d.xml"), true, true },
        { data.getChildFile (".config_tempff00.json"), true, true },
        { data.getChildFile (".PluginList_temp9.xml"), true, true },
        { data.getChildFile ("Patches/.My Bass_temp0.bkpatch"), true, true },
        { data.getChildFile ("Customs/.bk-write-12-3-abc.part"), true, true },
        { data.getChildFile ("Library/.index_temp77.xml"), false, true },  // a save killed a moment ago
        { data.getChildFile (".config_temp5e.json"), false, true },
        { data.getChildFile ("Library/index_temp12.xml"), true, false },   // not hidden: not ours
        { data.getChildFile ("Patches/.notes"), true, false },
        { data.getChildFile ("Patches/.x_tempzz.bkpatch"), true, false },
        { data.getChildFile ("Patches/deeper/.y_temp1.bkpatch"), true, false }, // below the folders saves write to
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.file.getParentDirectory().createDirectory());
        ASSERT_TRUE (c.file.replaceWithText ("partial"));
        if (c.touchedLongAgo)
        {
            ASSERT_TRUE (c.file.setLastModificationTime (old));
        }
    }

    {
        LoadedLibrary library;
    }
    for (const auto& c : cases)
        EXPECT_EQ (c.file.exists(), ! c.removed) << c.file.getFullPathName();

    // A save under way in another instance holds the document's lock while
    // it writes its temporary file: that one stays.
    {
        const auto writing = data.getChildFile ("Library/.index_temp88.xml");
        ASSERT_TRUE (writing.replaceWithText ("partial"));
        const DocumentLock writer (data.getChildFile ("Library"), 0);
        ASSERT_TRUE (writer.isHeld());
        {
            LoadedLibrary library;
        }
        EXPECT_TRUE (writing.exists());
        writing.deleteFile();
    }

    for (const auto& c : cases)
        c.file.deleteFile();
    data.getChildFile ("Patches").deleteRecursively();
    data.getChildFile ("Customs").deleteRecursively();
}

// The index is written record by record, never built whole in memory; its
// bytes are still exactly those of the document writer over the tree of
// every record (header, wrap, line ends, escapes, number forms), from an
// empty library to one whose records span several of the writer's rounds.
TEST_F (LibraryDocuments, TheStreamedIndexHasTheBytesOfTheWholeDocument)
{
    for (int count : { 0, 1, 255, 256, 600 })
    {
        SCOPED_TRACE (count);
        clearLibraryDocuments();
        juce::ValueTree tree (indexdoc::rootTag);
        {
            LoadedLibrary library;
            for (int i = 0; i < count; ++i)
            {
                auto info = fullRecord();
                info.path = juce::String::fromUTF8 ("/sounds/\xe4\xb8\xad & <\"odd\"> 'names'/") + juce::String (i) + ".wav";
                info.name = i % 3 == 0 ? juce::String() : "name\twith\ncontrols\r " + juce::String (i);
                info.tags = i % 5 == 0 ? juce::StringArray() : juce::StringArray ("a", "", juce::String::fromUTF8 ("\xf0\x9f\x98\x80"));
                info.dur = i * 1.0e-7 + i * 123456.789;
                info.centroid = (float) i / 7.0f;
                info.bpm = i % 2 == 0 ? 0.0f : 60.0f + (float) i / 3.0f;
                info.rating = i - 3;
                info.request = i % 4 == 1 ? "a request long enough to be wrapped onto its own line " + juce::String (i) : juce::String();
                info.unreadable = i % 7 == 3;
                append (library, info);
                tree.appendChild (indexdoc::recordTree (info), nullptr);
            }
            library.save();
        }
        const auto expected = documentText (tree);
        EXPECT_EQ (readBytes (indexFile()), std::string (expected.toRawUTF8(), expected.getNumBytesAsUTF8()));

        LoadedLibrary reloaded;
        EXPECT_EQ (reloaded.samples.size(), (size_t) count);
    }
}

// A save of either document onto a full disk keeps the old file, says so
// (the library's report, which the window shows, and the setter's result),
// and keeps what it could not write: the next save writes it, and says
// that the document is saved again.
TEST_F (LibraryDocuments, SavesThatFailAreToldAndWrittenByTheNextSave)
{
    {
        LoadedLibrary library;
        append (library, record ("/s/a.wav", "Kick"));
        library.save();
        ASSERT_TRUE (library.setScanDirs ({ "/music/old" }));
    }
    const auto oldIndex = readBytes (indexFile());
    const auto oldConfig = readBytes (configFile());

    LoadedLibrary library;
    EXPECT_EQ (library.saveReportCount(), 0);
    {
        const FileSizeLimit full (0);
        EXPECT_FALSE (library.setScanDirs ({ "/music/old", "/music/new" }));
        EXPECT_EQ (library.saveReportCount(), 1);
        EXPECT_EQ (library.saveReport(), "Settings not saved: the disk is full. They are saved again with the next change");

        append (library, record ("/s/b.wav", "Snare"));
        library.setFavorite ("/s/a.wav", true);
        library.flushSaves();
        EXPECT_EQ (library.saveReportCount(), 2);
        EXPECT_EQ (library.saveReport(), "Library not saved: the disk is full. It is saved again with the next change");
        EXPECT_EQ (library.unsavedReport(), library.saveReport());
    }
    EXPECT_EQ (readBytes (indexFile()), oldIndex);
    EXPECT_EQ (readBytes (configFile()), oldConfig);
    EXPECT_EQ (indexFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
    // What could not be written is still what the library holds.
    EXPECT_EQ (library.scanDirs(), juce::StringArray ({ "/music/old", "/music/new" }));

    // With room again, the next save of each writes everything it held.
    EXPECT_TRUE (library.setOnboarded (true));
    EXPECT_EQ (library.saveReport(), "Settings saved again");
    EXPECT_EQ (library.unsavedReport(), "Library not saved: the disk is full. It is saved again with the next change");
    library.setFavorite ("/s/b.wav", true);
    library.flushSaves();
    EXPECT_EQ (library.saveReport(), "Library saved again");
    EXPECT_EQ (library.saveReportCount(), 4);
    EXPECT_TRUE (library.unsavedReport().isEmpty());

    // A save that goes through after others did says nothing more.
    library.setFavorite ("/s/b.wav", false);
    library.flushSaves();
    EXPECT_EQ (library.saveReportCount(), 4);

    LoadedLibrary reloaded;
    EXPECT_EQ (reloaded.scanDirs(), juce::StringArray ({ "/music/old", "/music/new" }));
    EXPECT_TRUE ((bool) reloaded.config.getProperty ("onboarded", false));
    ASSERT_EQ (reloaded.samples.size(), 2u);
    EXPECT_TRUE (reloaded.samples[0].fav);
}

// Records the reader leaves out (a made sound whose request is longer than
// the reader keeps, as an older instrument could write) are not lost with
// the next save: the index as it was is kept aside under a name that says
// so, the window is told, and the next save writes the rest.
TEST_F (LibraryDocuments, RecordsTheReaderLeavesOutAreKeptAsideBeforeTheNextSave)
{
    const auto longRequest = std::string (indexcaps::maxRequestBytes + 10, 'r');
    const auto original = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKKON_LIBRARY>\r\n"
                          "  <SAMPLE path=\"/ok.wav\" name=\"ok\"/>\r\n"
                          "  <SAMPLE path=\"/made.wav\" name=\"made\" custom=\"1\" request=\""
                          + longRequest + "\"/>\r\n</BRAKKON_LIBRARY>\r\n";
    writeIndex (original);
    const int movedBefore = damagedDocumentsMovedCount();

    LoadedLibrary library;
    EXPECT_FALSE (library.indexDamaged);
    ASSERT_EQ (library.samples.size(), 1u);
    ASSERT_EQ (damagedDocumentsMovedCount(), movedBefore + 1);
    const auto moved = damagedDocumentsMovedAside();
    const juce::File kept (moved[moved.size() - 1]);
    EXPECT_EQ (juce::File (moved[moved.size() - 2]), indexFile());
    EXPECT_TRUE (kept.getFileName().startsWith ("index (damaged ")) << kept.getFileName();
    EXPECT_EQ (bk::damagedDocumentsMessage(), "\"index.xml\" was damaged: it was kept as \"" + kept.getFileName() + "\"");
    EXPECT_EQ (readBytes (kept), original);

    // The index is written again without what its reader left out, once,
    // and the copy keeps it; the next start finds nothing to leave out.
    library.flushSaves();
    EXPECT_EQ (readDocument (indexFile(), documentLimits::index).getNumChildren(), 1);
    EXPECT_EQ (readBytes (kept), original);
    EXPECT_EQ (library.saveReportCount(), 0);
    LoadedLibrary next;
    EXPECT_EQ (damagedDocumentsMovedCount(), movedBefore + 1);
    EXPECT_EQ (next.samples.size(), 1u);
}

// Every record the program adds reads back whole: text longer than the
// reader keeps is cut between characters before it is kept (a request typed
// or pasted without end, tags, names), and a path no file system accepts is
// not taken at all. Nothing is then left out at the next start.
TEST_F (LibraryDocuments, EveryRecordAddedKeepsToWhatTheReaderTakes)
{
    const auto emoji = juce::String::fromUTF8 ("\xf0\x9f\x98\x80"); // four bytes
    juce::String hugeRequest, manyTags;
    for (int i = 0; i < 20000; ++i)
        hugeRequest += emoji;
    auto made = record ("/customs/BK_long.wav", "Kick");
    made.request = "x" + hugeRequest; // a character cut by the cap would fall across its end
    made.name = juce::String::repeatedString ("n", 5000);
    for (int i = 0; i < 1000; ++i)
        made.tags.add ("tag" + juce::String (i));
    const auto tooLongPath = "/" + juce::String::repeatedString ("p", (int) indexcaps::maxPathBytes) + ".wav";

    {
        LoadedLibrary library;
        library.addCustom (made);
        library.addCustom (record (tooLongPath, "Kick"));
        EXPECT_FALSE (library.addRecord (record (tooLongPath, "Kick")));
        ASSERT_EQ (library.samples.size(), 1u);
        const auto& held = library.samples[0];
        EXPECT_LE ((size_t) held.request.getNumBytesAsUTF8(), indexcaps::maxRequestBytes);
        EXPECT_GT ((size_t) held.request.getNumBytesAsUTF8(), indexcaps::maxRequestBytes - 4);
        EXPECT_TRUE (made.request.startsWith (held.request));
        EXPECT_EQ ((size_t) held.name.getNumBytesAsUTF8(), indexcaps::maxTextBytes);
        EXPECT_LE ((size_t) held.tags.joinIntoString (",").getNumBytesAsUTF8(), indexcaps::maxTextBytes);
        EXPECT_EQ (held.tags[0], "tag0");
        library.flushSaves();
    }

    const int movedBefore = damagedDocumentsMovedCount();
    LoadedLibrary reloaded;
    EXPECT_EQ (damagedDocumentsMovedCount(), movedBefore) << "a record was left out";
    ASSERT_EQ (reloaded.samples.size(), 1u);
    EXPECT_EQ (reloaded.samples[0].request.getNumBytesAsUTF8(), made.request.substring (0, 16384).getNumBytesAsUTF8());
    EXPECT_EQ (reloaded.samples[0].request, made.request.substring (0, 16384));
}
} // namespace bk::test

namespace bk::test
{
namespace
{
// What the library's documents left in the data folder and its "Library"
// folder, hidden files too: the documents, links, and anything a save or a
// move aside made.
juce::StringArray dataFolderNames()
{
    juce::StringArray names;
    for (const auto& f : appDataDir().findChildFiles (juce::File::findFiles, false, "*"))
        if (f.getFileName().startsWith ("config") || f.getFileName().startsWith ("."))
            names.add (f.getFileName());
    for (const auto& f : appDataDir().getChildFile ("Library").findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add ("Library/" + f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

// A save of the index that failed (a full disk) is still owed when the
// library closes: the close writes it, so a disk with room again loses
// nothing, though nothing changed after the failure. With the disk still
// full the close gives up at once, keeps the old index and leaves nothing
// behind, and the next start has what was on disk.
TEST_F (LibraryDocuments, ASaveStillOwedWhenTheLibraryClosesIsWrittenThen)
{
    {
        LoadedLibrary library;
        append (library, record ("/s/old.wav", "Kick"));
        library.save();
        ASSERT_TRUE (library.setScanDirs ({ "/music/old" }));
    }
    const auto oldIndex = readBytes (indexFile());
    const auto oldConfig = readBytes (configFile());

    for (const bool roomAgain : { false, true })
    {
        SCOPED_TRACE (roomAgain ? "room again before the close" : "the disk still full at the close");
        {
            // Declared first, so a limit still there goes after the close.
            std::optional<FileSizeLimit> full;
            full.emplace (0);
            LoadedLibrary library;
            for (int i = 0; i < 300; ++i)
                ASSERT_TRUE (library.addRecord (record ("/s/added " + juce::String (i) + ".wav", "Snare")));
            library.saveLater();
            library.flushSaves();
            EXPECT_FALSE (library.setScanDirs ({ "/music/old", "/music/new" }));
            EXPECT_EQ (library.unsavedReport(), "Library not saved: the disk is full. It is saved again with the next change");
            EXPECT_EQ (readBytes (indexFile()), oldIndex);
            if (roomAgain)
                full.reset();
        } // closed with no further change
        LoadedLibrary reloaded;
        if (roomAgain)
        {
            EXPECT_EQ (reloaded.samples.size(), 301u);
            EXPECT_EQ (reloaded.scanDirs(), juce::StringArray ({ "/music/old", "/music/new" }));
        }
        else
        {
            EXPECT_EQ (readBytes (indexFile()), oldIndex);
            EXPECT_EQ (readBytes (configFile()), oldConfig);
            EXPECT_EQ (reloaded.samples.size(), 1u);
        }
        EXPECT_EQ (dataFolderNames(), juce::StringArray ({ "Library/index.xml", "config.json" }));
    }
}

// The index and the settings kept as links: a link that leads in a circle
// is no damaged document (it is never moved aside, and the window is told
// what it is), and a save through a link into a missing folder names that
// folder, not a circle. Both leave the link as it is.
TEST_F (LibraryDocuments, LinksAtTheDataFilesAreRefusedWithTheirOwnReasonAndLeftAsTheyAre)
{
    const auto scratch = scratchFolder ("data-links");
    const auto gone = scratch.getChildFile ("gone");
    struct Case
    {
        const char* name;
        bool index;
        bool loop;
        juce::String said;
    };
    const Case cases[] = {
        { "the index, a loop", true, true,
          "Library not saved: its links lead in a circle. It is not written until they are mended and the instrument is opened again" },
        { "the index, into a missing folder", true, false,
          "Library not saved: its folder " + gone.getFullPathName() + " does not exist. It is saved again with the next change" },
        { "the settings, a loop", false, true,
          "Settings not saved: its links lead in a circle. They are saved again with the next change" },
        { "the settings, into a missing folder", false, false,
          "Settings not saved: its folder " + gone.getFullPathName() + " does not exist. They are saved again with the next change" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearLibraryDocuments();
        const auto doc = c.index ? indexFile() : configFile();
        if (c.loop)
        {
            makeLink ("other-" + doc.getFileName(), doc);
            makeLink (doc.getFileName(), doc.getParentDirectory().getChildFile ("other-" + doc.getFileName()));
        }
        else
        {
            makeLink (gone.getChildFile (doc.getFileName()).getFullPathName(), doc);
        }
        const auto link = linkText (doc);
        const auto before = dataFolderNames();
        const auto moved = damagedDocumentsMovedCount();

        {
            LoadedLibrary library;
            // Not damaged: nothing moved aside, and the start-up names it for
            // what it is.
            EXPECT_FALSE (library.configDamaged);
            EXPECT_FALSE (library.indexDamaged);
            EXPECT_EQ (library.configLinkLoop, c.loop && ! c.index);
            EXPECT_EQ (library.indexLinkLoop.load(), c.loop && c.index);
            EXPECT_EQ (library.linkLoopFiles(), c.loop ? juce::StringArray (doc.getFullPathName()) : juce::StringArray());

            if (c.index)
            {
                EXPECT_TRUE (library.addRecord (record ("/s/a.wav", "Kick")));
                library.save();
            }
            else
            {
                EXPECT_FALSE (library.setScanDirs ({ "/music" }));
            }
            EXPECT_EQ (library.saveReport(), c.said);
            EXPECT_EQ (library.unsavedReport(), c.said);
            std::cout << "[          ] " << c.name << ": \"" << library.saveReport() << "\"" << std::endl;

            // The Vexa's settings refuse the same file the same way.
            if (! c.index)
            {
                VexaSettings settings;
                settings.proxyUrl = "https://other.example";
                EXPECT_FALSE (settings.save());
            }
        }
        EXPECT_EQ (linkText (doc), link);
        EXPECT_EQ (dataFolderNames(), before);
        EXPECT_EQ (damagedDocumentsMovedCount(), moved);
        EXPECT_FALSE (gone.exists());
        appDataDir().getChildFile ("other-config.json").deleteFile();
    }

    // A link into a missing folder is written through once the folder is
    // there; the link stays.
    clearLibraryDocuments();
    makeLink (gone.getChildFile ("index.xml").getFullPathName(), indexFile());
    {
        LoadedLibrary library;
        EXPECT_TRUE (library.addRecord (record ("/s/a.wav", "Kick")));
        library.save();
        ASSERT_TRUE (gone.createDirectory());
        EXPECT_TRUE (library.addRecord (record ("/s/b.wav", "Kick")));
        library.save();
        EXPECT_EQ (library.saveReport(), "Library saved again");
    }
    EXPECT_EQ (linkText (indexFile()), gone.getChildFile ("index.xml").getFullPathName());
    EXPECT_EQ (readDocument (gone.getChildFile ("index.xml"), documentLimits::index).getNumChildren(), 2);

    // An index behind a loop was never read: once the links are mended
    // while the library lives, what they lead to is still not written over.
    clearLibraryDocuments();
    const auto real = scratch.getChildFile ("real index.xml");
    ASSERT_TRUE (real.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKKON_LIBRARY>\r\n"
                                       "  <SAMPLE path=\"/s/kept.wav\" cat=\"Kick\"/>\r\n</BRAKKON_LIBRARY>\r\n"));
    const auto realBytes = readBytes (real);
    makeLink ("loop-b.xml", indexFile());
    makeLink ("index.xml", indexFile().getParentDirectory().getChildFile ("loop-b.xml"));
    {
        LoadedLibrary library;
        EXPECT_TRUE (library.samples.empty());
        ASSERT_TRUE (indexFile().getParentDirectory().getChildFile ("loop-b.xml").deleteFile());
        makeLink (real.getFullPathName(), indexFile().getParentDirectory().getChildFile ("loop-b.xml"));
        EXPECT_TRUE (library.addRecord (record ("/s/new.wav", "Kick")));
        library.save();
        EXPECT_TRUE (library.saveReport().startsWith ("Library not saved: its links lead in a circle"));
    }
    EXPECT_EQ (readBytes (real), realBytes);
    LoadedLibrary reopened; // the mended links are read at the next start
    ASSERT_EQ (reopened.samples.size(), 1u);
    EXPECT_EQ (reopened.samples[0].path, "/s/kept.wav");
}

// The index and the settings kept as links to files elsewhere (a synced
// folder, another disk) that are damaged: each link stays a link, the
// damaged file is kept in its own folder under a name that says so, the
// window's message names that folder, and the next save writes through the
// link to where it leads.
TEST_F (LibraryDocuments, ALinkToADamagedDataFileStaysALinkAndItsTargetIsKeptWhereItIs)
{
    const auto elsewhere = scratchFolder ("damaged-targets");
    struct Case
    {
        const char* name;
        bool index;
        std::string bytes;
    };
    const Case cases[] = {
        { "the index, cut short", true,
          "<?xml version=\"1.0\"?>\r\n<BRAKKON_LIBRARY>\r\n  <SAMPLE path=\"/a.wav\" name=\"a\"/>\r\n  <SAMPLE path=\"/b" },
        { "the settings, bad JSON", false, "{\"dirs\": [\"/music\"], \"onboarded\": tru" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clearLibraryDocuments();
        for (const auto& f : elsewhere.findChildFiles (juce::File::findFiles, false))
            f.deleteFile();
        const auto doc = c.index ? indexFile() : configFile();
        const auto target = elsewhere.getChildFile (c.index ? "my library.xml" : "my settings.json");
        ASSERT_TRUE (target.replaceWithData (c.bytes.data(), c.bytes.size()));
        makeLink (target.getFullPathName(), doc);
        const int movedBefore = damagedDocumentsMovedCount();

        {
            LoadedLibrary library;
            EXPECT_EQ (c.index ? library.indexDamaged.load() : library.configDamaged.load(), true);
            if (c.index)
            {
                // Kept when the index is read.
                EXPECT_EQ (library.indexKeptAs.getParentDirectory(), elsewhere);
                EXPECT_TRUE (library.addRecord (record ("/s/a.wav", "Kick")));
                library.save();
            }
            else
            {
                // Kept before the first save writes over it.
                EXPECT_TRUE (library.setScanDirs ({ "/samples" }));
            }
            EXPECT_TRUE (library.unsavedReport().isEmpty()) << library.unsavedReport();
        }

        ASSERT_EQ (damagedDocumentsMovedCount(), movedBefore + 1);
        const auto kept = elsewhere.findChildFiles (juce::File::findFiles, false,
                                                    c.index ? "my library (damaged *).xml" : "my settings (damaged *).json");
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (readBytes (kept[0]), c.bytes);
        EXPECT_EQ (damagedDocumentsMessage(), "\"" + doc.getFileName() + "\" was damaged: it was kept as \"" + kept[0].getFileName()
                                                  + "\" in " + elsewhere.getFullPathName());
        std::cout << "[          ] " << c.name << ": \"" << damagedDocumentsMessage() << "\"" << std::endl;

        // The link is as the user made it, and the save went where it leads.
        EXPECT_TRUE (isLink (doc));
        EXPECT_EQ (linkText (doc), target.getFullPathName());
        for (const auto& f : doc.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
            EXPECT_FALSE (f.getFileName().contains ("damaged")) << f.getFileName();
        if (c.index)
        {
            const auto saved = readDocument (target, documentLimits::index);
            ASSERT_EQ (saved.getNumChildren(), 1);
            EXPECT_EQ (saved.getChild (0).getProperty ("path").toString(), "/s/a.wav");
        }
        else
        {
            EXPECT_EQ (juce::JSON::parse (target.loadFileAsString()).getProperty ("dirs", {}).getArray()->getFirst().toString(),
                       "/samples");
        }
        // The next start reads it through the link.
        LoadedLibrary next;
        EXPECT_FALSE (next.indexDamaged);
        EXPECT_FALSE (next.configDamaged);
        if (c.index)
            EXPECT_EQ (next.samples.size(), 1u);
        else
            EXPECT_EQ (next.scanDirs(), juce::StringArray ("/samples"));
    }
}
} // namespace bk::test
