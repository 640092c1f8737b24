#include "engine/FactoryPatches.h"
#include "engine/PatchLevel.h"
#include "base/Paths.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include "support/FileSizeLimit.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace
{
juce::File patchesFolder() { return bk::appDataDir().getChildFile ("Patches"); }

int countFiles (const juce::String& extension)
{
    return patchesFolder().getNumberOfChildFiles (juce::File::findFiles, "*" + extension);
}

juce::String synthDocument() { return juce::String::fromUTF8 (BinaryData::FactoryPatches_xml, BinaryData::FactoryPatches_xmlSize); }
juce::String subDocument() { return juce::String::fromUTF8 (BinaryData::FactorySubs_xml, BinaryData::FactorySubs_xmlSize); }

// A small synth-style factory document: each entry is (file, inner name).
juce::String smallDocument (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::XmlElement root ("FACTORY");
    for (const auto& [file, name] : entries)
    {
        auto* entry = root.createNewChildElement ("PATCH");
        entry->setAttribute ("file", file);
        entry->createNewChildElement ("ZEDAZIROV")->setAttribute ("name", name);
    }
    return root.toString();
}

void installSmall (const juce::String& doc)
{
    installFactorySet (doc, ".bkpatch", ".factory_v2", ".factory_v1", "ZEDAZIROV");
}

// A patch file as a page or an older factory set would have left it.
void writePatchFile (const juce::String& fileName, const juce::String& tag, const juce::String& name)
{
    juce::XmlElement e (tag);
    e.setAttribute ("name", name);
    ASSERT_TRUE (patchesFolder().getChildFile (fileName).replaceWithText (e.toString()));
}

class FactoryPatchesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        patchesFolder().deleteRecursively();
        bk::appDataDir().getChildFile ("escape.bkpatch").deleteFile();
    }
    void TearDown() override { patchesFolder().deleteRecursively(); }
};

// The install runs on its own thread while the instrument is created; an
// instrument that goes at once stops it between two patches, and the set
// left unfinished (no marker) is installed whole at the next start.
TEST_F (FactoryPatchesTest, AnInstallStoppedPartWayIsFinishedAtTheNextStart)
{
    std::atomic<bool> stop { true };
    installFactoryPatches (&stop);
    EXPECT_FALSE (patchesFolder().getChildFile (".factory_v2").exists());
    EXPECT_FALSE (patchesFolder().getChildFile (".factory_subs_v3").exists());
    EXPECT_EQ (countFiles (".bkpatch") + countFiles (".bksub"), 0);

    {
        FactoryPatchInstall install; // stopped at once by going
    }
    EXPECT_FALSE (patchesFolder().getChildFile (".factory_subs_v3").exists() && countFiles (".bksub") < 299)
        << "a marker is written only for a whole set";

    FactoryPatchInstall install;
    install.wait();
    EXPECT_EQ (countFiles (".bkpatch"), 299);
    EXPECT_EQ (countFiles (".bksub"), 299);
    EXPECT_EQ (patchesFolder().getChildFile (".factory_subs_v3").loadFileAsString(), "299");
}

// A first start on a nearly full disk: the files that fit are written, the
// install says it could not finish (why, and how many are missing) and
// leaves the marker of an unfinished set out. The next start with room
// writes what is missing, keeps the files already whole as they are, and
// marks both sets installed.
TEST_F (FactoryPatchesTest, AnInstallCutShortByAFullDiskSaysSoAndFinishesAtTheNextStart)
{
    // The files as a whole install writes them.
    EXPECT_EQ (installFactoryPatches(), juce::String());
    std::map<juce::String, std::string> whole;
    std::vector<juce::int64> synthSizes;
    for (const auto& f : patchesFolder().findChildFiles (juce::File::findFiles, false, "*.bkpatch;*.bksub"))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (f.loadFileAsData (bytes));
        whole[f.getFileName()] = bytes.toString().toStdString();
        if (f.getFileExtension() == ".bkpatch")
            synthSizes.push_back (f.getSize());
    }
    ASSERT_EQ (whole.size(), 598u);
    ASSERT_TRUE (patchesFolder().deleteRecursively());

    // Room for files up to the middle size of the synth patches: the larger
    // half of them cannot be written.
    std::sort (synthSizes.begin(), synthSizes.end());
    const auto limit = synthSizes[synthSizes.size() / 2];
    int synthMissing = 0, subMissing = 0;
    for (const auto& [name, bytes] : whole)
        if ((juce::int64) bytes.size() > limit)
            ++(name.endsWith (".bkpatch") ? synthMissing : subMissing);
    ASSERT_GT (synthMissing, 0);
    ASSERT_LT (synthMissing, 299);
    const int files = 299 + (subMissing > 0 ? 299 : 0);

    juce::String said;
    {
        const bk::test::FileSizeLimit full ((rlim_t) limit);
        said = installFactoryPatches();
    }
    EXPECT_EQ (said, "Factory patches not all installed: the disk is full (" + juce::String (synthMissing + subMissing) + " of "
                         + juce::String (files) + " not written). The rest are installed at the next start");
    std::cout << "[          ] " << said << std::endl;
    EXPECT_FALSE (patchesFolder().getChildFile (".factory_v2").exists()) << "an unfinished set has no marker";
    EXPECT_EQ (patchesFolder().getChildFile (".factory_subs_v3").exists(), subMissing == 0);

    // What was written is whole; nothing half-written or temporary is left.
    std::map<juce::String, ino_t> written;
    for (const auto& f : patchesFolder().findChildFiles (juce::File::findFiles, false, "*"))
    {
        const auto name = f.getFileName();
        if (name.startsWith (".factory"))
            continue;
        ASSERT_EQ (whole.count (name), 1u) << name;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (f.loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString().toStdString(), whole[name]) << name;
        struct stat info {};
        ASSERT_EQ (::stat (f.getFullPathName().toRawUTF8(), &info), 0);
        written[name] = info.st_ino;
    }
    EXPECT_EQ ((int) written.size(), 598 - synthMissing - subMissing);

    // The next start, with room: everything is there, the files written
    // before were not written again, and both sets are marked.
    EXPECT_EQ (installFactoryPatches(), juce::String());
    EXPECT_EQ (countFiles (".bkpatch"), 299);
    EXPECT_EQ (countFiles (".bksub"), 299);
    EXPECT_EQ (patchesFolder().getChildFile (".factory_v2").loadFileAsString(), "299");
    EXPECT_EQ (patchesFolder().getChildFile (".factory_subs_v3").loadFileAsString(), "299");
    for (const auto& [name, inode] : written)
    {
        struct stat info {};
        ASSERT_EQ (::stat (patchesFolder().getChildFile (name).getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_ino, inode) << name << " was written again";
    }
    for (const auto& [name, bytes] : whole)
    {
        juce::MemoryBlock now;
        ASSERT_TRUE (patchesFolder().getChildFile (name).loadFileAsData (now)) << name;
        EXPECT_EQ (now.toString().toStdString(), bytes) << name;
    }
}

TEST_F (FactoryPatchesTest, FirstStartWritesBothSetsAndSecondStartWritesNothing)
{
    installFactoryPatches();

    EXPECT_EQ (countFiles (".bkpatch"), 299);
    EXPECT_EQ (countFiles (".bksub"), 299);
    EXPECT_EQ (patchesFolder().getChildFile (".factory_v2").loadFileAsString(), "299");
    EXPECT_EQ (patchesFolder().getChildFile (".factory_subs_v3").loadFileAsString(), "299");
    EXPECT_EQ (patchesFolder().getChildFile (".factory_v2").getSize(), 3);

    // The signature 808 patch comes out exactly as designed.
    const auto silkFile = patchesFolder().getChildFile ("01 CLASSIC - 808 Silk.bksub");
    const auto silkXml = juce::parseXML (silkFile);
    ASSERT_NE (silkXml, nullptr);
    EXPECT_EQ (silkXml->getTagName(), "SUBVORN");
    const auto silk = bk::SubPatchState::loadFromFile (silkFile);
    ASSERT_TRUE (silk.has_value());
    EXPECT_EQ (silk->name, "CLASSIC - 808 Silk");
    EXPECT_EQ (silk->tune, 0.0f);
    EXPECT_EQ (silk->glide, 60.0f);
    EXPECT_EQ (silk->drop, 18.0f);
    EXPECT_EQ (silk->dropMs, 45.0f);
    EXPECT_EQ (silk->atk, 1.0f);
    EXPECT_EQ (silk->dec, 900.0f);
    EXPECT_EQ (silk->rel, 300.0f);
    EXPECT_FALSE (silk->gate);
    EXPECT_EQ (silk->click, 0.2f);
    EXPECT_EQ (silk->harm, 0.1f);
    EXPECT_EQ (silk->drive, 0.15f);
    EXPECT_EQ (silk->tone, 2500.0f);
    EXPECT_EQ (silk->vol, -5.6f); // as the leveller set it
    EXPECT_EQ (silk->chan, 15);

    // Written in the instrument's document form.
    const auto text = silkFile.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    const auto synth = bk::SynthPatchState::loadFromFile (patchesFolder().getChildFile ("01 BASS - Rubber Floor.bkpatch"));
    ASSERT_TRUE (synth.has_value());
    EXPECT_EQ (synth->name, "BASS - Rubber Floor");
    EXPECT_EQ (synth->chan, 16);

    // A second start finds both sets installed and leaves every file alone.
    const auto probe = patchesFolder().getChildFile ("02 BASS - Velvet Sub.bkpatch");
    ASSERT_TRUE (probe.replaceWithText ("edited"));
    ASSERT_TRUE (patchesFolder().getChildFile ("02 CLASSIC - Long Boom.bksub").deleteFile());

    installFactoryPatches();
    EXPECT_EQ (probe.loadFileAsString(), "edited");
    EXPECT_FALSE (patchesFolder().getChildFile ("02 CLASSIC - Long Boom.bksub").exists());
    EXPECT_EQ (countFiles (".bkpatch"), 299);
}

TEST_F (FactoryPatchesTest, EmbeddedDocumentsFollowTheNamingScheme)
{
    struct Set
    {
        juce::String text, tag;
        juce::StringArray categories;
        int channel;
    };
    const Set sets[] = {
        { synthDocument(), "ZEDAZIROV",
          { "BASS", "KEYS", "PADS", "LEAD", "PLUCK", "ARP", "WOBBLE", "LOFI", "STAB", "MOTION", "FX" }, 16 },
        { subDocument(), "SUBVORN",
          { "CLASSIC", "KNOCK", "DISTORTED", "SMOOTH", "GLIDE", "PUNCH", "DEEP", "GATE", "TONAL", "LOFI", "SLAP" }, 15 },
    };
    const juce::StringArray genres { "POP", "HIP HOP", "SOUL", "EDM" };
    const juce::StringArray variants { "Prime", "Deluxe", "Midnight", "Golden", "Voltage" };

    for (const auto& set : sets)
    {
        SCOPED_TRACE (set.tag);
        EXPECT_TRUE (set.text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        const auto doc = juce::parseXML (set.text);
        ASSERT_NE (doc, nullptr);
        EXPECT_EQ (doc->getTagName(), "FACTORY");
        EXPECT_EQ (doc->getNumAttributes(), 0);
        ASSERT_EQ (doc->getNumChildElements(), 299);

        std::map<int, int> oscCounts;
        juce::StringArray files;
        for (int n = 0; n < 299; ++n)
        {
            const auto* entry = doc->getChildElement (n);
            ASSERT_EQ (entry->getTagName(), "PATCH");
            ASSERT_EQ (entry->getNumAttributes(), 1);
            ASSERT_EQ (entry->getNumChildElements(), 1);
            const auto file = entry->getStringAttribute ("file");
            const auto* patch = entry->getFirstChildElement();
            ASSERT_EQ (patch->getTagName(), set.tag);
            files.add (file);

            juce::String expectedPrefix, name;
            if (n < 99)
            {
                expectedPrefix = juce::String (n + 1).paddedLeft ('0', 2) + " " + set.categories[n / 9] + " - ";
                name = file.substring (3);
            }
            else
            {
                const int g = (n - 99) / 50, within = (n - 99) % 50;
                expectedPrefix = genres[g] + " " + juce::String (within + 1).paddedLeft ('0', 2) + " - ";
                EXPECT_TRUE (file.endsWith (" " + variants[within % 5])) << file;
                name = genres[g] + " - " + file.fromFirstOccurrenceOf (" - ", false, false);
            }
            EXPECT_TRUE (file.startsWith (expectedPrefix)) << file;
            EXPECT_EQ (patch->getStringAttribute ("name"), name);
            EXPECT_EQ (patch->getIntAttribute ("chan"), set.channel);

            if (set.tag == "SUBVORN")
            {
                EXPECT_EQ (patch->getNumAttributes(), 15);
                EXPECT_EQ (patch->getNumChildElements(), 0);
            }
            else
            {
                EXPECT_EQ (patch->getNumAttributes(), 37);
                int oscs = 0, lfos = 0;
                for (const auto* child : patch->getChildIterator())
                {
                    if (child->hasTagName ("OSC"))
                    {
                        EXPECT_EQ (child->getIntAttribute ("i"), oscs++);
                        EXPECT_TRUE (child->getStringAttribute ("path").isEmpty());
                    }
                    else if (child->hasTagName ("LFO"))
                    {
                        EXPECT_EQ (child->getIntAttribute ("i"), lfos++);
                    }
                }
                EXPECT_EQ (lfos, 2);
                ++oscCounts[oscs];
            }
        }
        EXPECT_EQ (files.size(), 299);
        files.removeDuplicates (false);
        EXPECT_EQ (files.size(), 299) << "file names must be unique";

        if (set.tag == "ZEDAZIROV")
        {
            EXPECT_EQ (oscCounts, (std::map<int, int> { { 1, 10 }, { 2, 90 }, { 3, 95 }, { 4, 104 } }));
        }
    }
}

TEST_F (FactoryPatchesTest, OnlyNumberedFilesOfAnEarlierFactorySetAreRemoved)
{
    ASSERT_TRUE (patchesFolder().createDirectory());
    struct Case
    {
        const char* file;
        const char* tag;
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        { "07 my bass.bkpatch", "ZEDAZIROV", "my bass", true },          // an older factory file
        { "12 .bkpatch", "ZEDAZIROV", "", true },
        { "07 Old Lead.bkpatch", "zedazirov", "Old Lead", true },
        { "08 my lead.bkpatch", "ZEDAZIROV", "08 my lead", false },     // saved by the user under a numbered name
        { "09 broken.bkpatch", nullptr, nullptr, false },                // not a patch at all
        { "7 my bass.bkpatch", "ZEDAZIROV", "my bass", false },
        { "007 bass.bkpatch", "ZEDAZIROV", "7 bass", false },
        { "07bass.bkpatch", "ZEDAZIROV", "ass", false },
        { "My 07 bass.bkpatch", "ZEDAZIROV", "07 bass", false },
        { "My Bass.bkpatch", "ZEDAZIROV", "My Bass", false },
        { "05 KNOCK - Old.bksub", "SUBVORN", "KNOCK - Old", false },    // the other set's files
        { "06 other.txt", "ZEDAZIROV", "other", false },
    };
    for (const auto& c : cases)
    {
        if (c.tag == nullptr)
            ASSERT_TRUE (patchesFolder().getChildFile (c.file).replaceWithText ("not xml"));
        else
            writePatchFile (c.file, c.tag, c.name);
    }
    ASSERT_TRUE (patchesFolder().getChildFile (".factory_v1").replaceWithText ("250"));
    ASSERT_TRUE (patchesFolder().getChildFile (".factory_subs_v1").replaceWithText ("250"));

    installSmall (smallDocument ({ { "01 BASS - One", "BASS - One" } }));

    for (const auto& c : cases)
        EXPECT_EQ (patchesFolder().getChildFile (c.file).exists(), ! c.removed) << c.file;
    EXPECT_FALSE (patchesFolder().getChildFile (".factory_v1").exists());
    EXPECT_TRUE (patchesFolder().getChildFile (".factory_subs_v1").exists());
    EXPECT_TRUE (patchesFolder().getChildFile ("01 BASS - One.bkpatch").existsAsFile());
    EXPECT_EQ (patchesFolder().getChildFile (".factory_v2").loadFileAsString(), "1");
}

TEST_F (FactoryPatchesTest, InstalledStateIsJudgedByMarkerAndPatchFiles)
{
    const auto doc = smallDocument ({ { "01 BASS - One", "BASS - One" }, { "02 BASS - Two", "BASS - Two" } });
    const auto one = patchesFolder().getChildFile ("01 BASS - One.bkpatch");
    installSmall (doc);
    ASSERT_TRUE (one.existsAsFile());

    // Marker and a user's own patch: installed, even with every factory file gone.
    ASSERT_TRUE (one.deleteFile());
    ASSERT_TRUE (patchesFolder().getChildFile ("02 BASS - Two.bkpatch").deleteFile());
    writePatchFile ("My Bass.bkpatch", "ZEDAZIROV", "My Bass");
    ASSERT_TRUE (patchesFolder().getChildFile (".factory_v1").replaceWithText ("9"));
    installSmall (doc);
    EXPECT_FALSE (one.exists());
    EXPECT_TRUE (patchesFolder().getChildFile (".factory_v1").exists()) << "an installed set keeps old markers";

    // Marker but no patch file of the set: installed again.
    ASSERT_TRUE (patchesFolder().getChildFile ("My Bass.bkpatch").deleteFile());
    ASSERT_TRUE (patchesFolder().getChildFile (".factory_v2").replaceWithText ("junk"));
    installSmall (doc);
    EXPECT_TRUE (one.existsAsFile());
    EXPECT_EQ (patchesFolder().getChildFile (".factory_v2").loadFileAsString(), "2");

    // A folder in the marker's place does not count as a marker.
    ASSERT_TRUE (patchesFolder().getChildFile (".factory_v2").deleteFile());
    ASSERT_TRUE (patchesFolder().getChildFile (".factory_v2").createDirectory());
    ASSERT_TRUE (one.replaceWithText ("stale"));
    installSmall (doc);
    EXPECT_TRUE (juce::parseXML (one) != nullptr) << "the set is installed again at every start";
    EXPECT_TRUE (patchesFolder().getChildFile (".factory_v2").isDirectory());
}

TEST_F (FactoryPatchesTest, AUserPatchUnderAFactoryNameIsKept)
{
    ASSERT_TRUE (patchesFolder().createDirectory());
    // Saved by the user over a factory name: the page names the patch after
    // the whole file name.
    writePatchFile ("01 BASS - One.bkpatch", "ZEDAZIROV", "01 BASS - One");
    // A factory file of the same set from before: replaced.
    ASSERT_TRUE (patchesFolder().getChildFile ("POP 01 - Keys Prime.bkpatch")
                     .replaceWithText ("<ZEDAZIROV name=\"POP - Keys Prime\" cut=\"123\"/>"));

    installSmall (smallDocument ({ { "01 BASS - One", "BASS - One" }, { "POP 01 - Keys Prime", "POP - Keys Prime" } }));

    const auto kept = bk::SynthPatchState::loadFromFile (patchesFolder().getChildFile ("01 BASS - One.bkpatch"));
    ASSERT_TRUE (kept.has_value());
    EXPECT_EQ (kept->name, "01 BASS - One");
    const auto replaced = juce::parseXML (patchesFolder().getChildFile ("POP 01 - Keys Prime.bkpatch"));
    ASSERT_NE (replaced, nullptr);
    EXPECT_FALSE (replaced->hasAttribute ("cut"));
    EXPECT_EQ (patchesFolder().getChildFile (".factory_v2").loadFileAsString(), "1");
}

TEST_F (FactoryPatchesTest, EntriesThatCannotBeWrittenSafelyAreSkipped)
{
    juce::XmlElement root ("factory");
    auto add = [&root] (const juce::String* file, const char* innerTag)
    {
        auto* entry = root.createNewChildElement ("patch");
        if (file != nullptr)
            entry->setAttribute ("file", *file);
        entry->createNewChildElement ("OTHER");
        if (innerTag != nullptr)
            entry->createNewChildElement (innerTag)->setAttribute ("name", "x");
    };
    const juce::String escape ("../escape"), nested ("sub/inner"), backslash ("a\\b"), plain ("01 FX - Fine");
    add (&escape, "ZEDAZIROV");
    add (&nested, "ZEDAZIROV");
    add (&backslash, "ZEDAZIROV");
    add (&plain, nullptr);          // no patch element: skipped
    add (&plain, "zedazirov");      // the element is found ignoring case
    add (nullptr, "ZEDAZIROV");     // no "file": named by the extension alone
    root.createNewChildElement ("NOTE")->createNewChildElement ("ZEDAZIROV");

    installSmall (root.toString());

    EXPECT_FALSE (bk::appDataDir().getChildFile ("escape.bkpatch").exists());
    EXPECT_FALSE (patchesFolder().getChildFile ("sub").exists());
    EXPECT_TRUE (patchesFolder().getChildFile ("01 FX - Fine.bkpatch").existsAsFile());
    EXPECT_TRUE (patchesFolder().getChildFile (".bkpatch").existsAsFile());
    EXPECT_EQ (countFiles (".bkpatch"), 2);
    EXPECT_EQ (patchesFolder().getChildFile (".factory_v2").loadFileAsString(), "2");
}

TEST_F (FactoryPatchesTest, ADocumentThatDoesNotParseWritesNothing)
{
    ASSERT_TRUE (patchesFolder().createDirectory());
    writePatchFile ("03 Old.bkpatch", "ZEDAZIROV", "Old");
    ASSERT_TRUE (patchesFolder().getChildFile (".factory_v1").replaceWithText ("1"));

    installSmall ("<FACTORY><PATCH file=\"01 A\"><ZEDAZIROV");

    EXPECT_FALSE (patchesFolder().getChildFile ("03 Old.bkpatch").exists());
    EXPECT_FALSE (patchesFolder().getChildFile (".factory_v1").exists());
    EXPECT_FALSE (patchesFolder().getChildFile (".factory_v2").exists());
    EXPECT_EQ (countFiles (".bkpatch"), 0);

    // An empty document writes no marker either, and nothing at all.
    installSmall ({});
    EXPECT_FALSE (patchesFolder().getChildFile (".factory_v2").exists());

    // A document without patches is a set of none: the marker says 0.
    installSmall ("<FACTORY/>");
    EXPECT_EQ (patchesFolder().getChildFile (".factory_v2").loadFileAsString(), "0");
}

// Every factory patch, one note at velocity 0.8 through its own engine, peaks
// at or under -1 dBFS and sounds within a common window. The leveller aims
// each patch at -16 dBFS (RMS over 400 ms, averaged over random draws), or
// up to about 3.5 dB below where the patch's peak holds it down; one draw of
// the voices' random phases moves a patch by up to about 1.5 dB either way.
struct MeasuredPatch
{
    juce::String name;
    bk::patchlevel::Level level;
};

template <typename State>
std::vector<MeasuredPatch> measureFactorySet (const juce::String& documentText, const juce::String& tag)
{
    const auto document = juce::parseXML (documentText);
    std::vector<MeasuredPatch> measured;
    std::vector<State> patches;
    if (document == nullptr)
        return measured;
    for (const auto* entry : document->getChildWithTagNameIterator ("PATCH"))
        if (const auto* element = entry->getChildByName (tag))
        {
            patches.push_back (State::fromTree (juce::ValueTree::fromXml (*element)));
            measured.push_back ({ patches.back().name, {} });
        }

    // The patches are independent: a few threads share them out.
    const auto threads = (size_t) juce::jlimit (1, 4, (int) std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back ([&, t] {
            for (size_t i = t; i < patches.size(); i += threads)
                measured[i].level = bk::patchlevel::measure (patches[i], 1);
        });
    for (auto& w : workers)
        w.join();
    return measured;
}

TEST (FactoryPatchLevels, EveryPatchPeaksUnderMinusOneDbfsWithinTheLoudnessWindow)
{
    const auto synths = measureFactorySet<bk::SynthPatchState> (synthDocument(), "ZEDAZIROV");
    const auto subs = measureFactorySet<bk::SubPatchState> (subDocument(), "SUBVORN");
    EXPECT_EQ (synths.size(), 299u);
    EXPECT_EQ (subs.size(), 299u);

    for (const auto* set : { &synths, &subs })
        for (const auto& m : *set)
        {
            SCOPED_TRACE (m.name.toStdString());
            EXPECT_LE (bk::patchlevel::toDb (m.level.peak), -1.0f);
            EXPECT_LE (bk::patchlevel::toDb (m.level.loudness), -14.0f);
            EXPECT_GE (bk::patchlevel::toDb (m.level.loudness), -21.0f);
        }
}
} // namespace
