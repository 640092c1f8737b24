// The sounds the instrument made and keeps in its "Customs" folder (pad
// bounces, the synth's and 808's prints, the sample editor's SAVE>PAD, kept
// MAKE IT results) live outside the user's scan folders. A library whose
// index was damaged starts empty; the scan that rebuilds it from the user's
// folders brings every one of them back, as the instrument's own sounds.
#include "LibraryTestSupport.h"

#include "engine/SampleCache.h"
#include "library/SoundForge.h"
#include "model/Documents.h"
#include "model/IdeaState.h"

#include <cmath>
#include <memory>

namespace bk::test
{
namespace
{
juce::AudioBuffer<float> tone (double hz, int frames)
{
    juce::AudioBuffer<float> audio (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / 44100.0));
    return audio;
}

struct ScanEnd
{
    bool finished = false;
    int added = -1;
};

// Runs a scan of `dirs` to its end, as SCAN MY SOUNDS does.
ScanEnd scan (Library& library, const juce::StringArray& dirs)
{
    auto end = std::make_shared<ScanEnd>();
    library.scan = std::make_unique<Library::Scan> (library, dirs, nullptr,
                                                    [end] (int added, const Library::Scan::Unreadable&)
                                                    {
                                                        end->added = added;
                                                        end->finished = true;
                                                    });
    library.scan->start();
    EXPECT_TRUE (pumpUntil ([end] { return end->finished; }, 60000));
    EXPECT_TRUE (pumpUntil ([&library] { return ! library.scan->isRunning(); }, 60000));
    return *end;
}

class CustomsRebuild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearLibraryDocuments();
        forgetDamagedDocumentsMovedAside();
        music = scratchFolder ("customs-rebuild-music");
        writeSound (music, "loop 90", SoundFormat::wav, tone (220.0, 22050));
    }

    void TearDown() override { clearLibraryDocuments(); }

    static std::vector<SampleInfo> customsListed (Library& library) { return library.byCategory ("Customs", 400); }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::File music;
};

TEST_F (CustomsRebuild, ARebuildAfterADamagedIndexListsEveryCustomsSoundAgain)
{
    const auto customs = Library::customsFolder();
    juce::StringArray made;
    {
        LoadedLibrary library;
        ASSERT_TRUE (library.setScanDirs ({ music.getFullPathName() }));
        ASSERT_EQ (scan (library, library.scanDirs()).added, 1);

        // A pad bounce, as the pad menu makes it.
        SampleCache cache;
        IdeaState idea;
        auto& layer = idea.crate.banks[0].pads[3].layers[0];
        layer.path = music.getChildFile ("loop 90.wav").getFullPathName();
        layer.name = "loop 90";
        const auto bounce = SoundForge::bouncePad (idea, 0, 3, cache, library);
        ASSERT_TRUE (bounce.existsAsFile());
        made.add (bounce.getFullPathName());

        // Prints, SAVE>PAD and a kept MAKE IT result, named as their writers
        // name them, filed as those writers file them.
        customs.createDirectory();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const struct
        {
            const char* name;
            const char* tag;
            double hz;
        } sounds[] = {
            { "SV_Glass Pad", "zedazirov", 440.0 },
            { "808_Boom", "subvorn", 55.0 },
            { "SV_Flip(2)", "samplevorn", 330.0 },
            { "BK_dusty_snare", "made", 880.0 },
        };
        for (const auto& s : sounds)
        {
            const auto file = writeSound (customs, s.name, SoundFormat::wav, tone (s.hz, 8820));
            auto info = Library::analyzeFile (file, formats);
            info.tags.add (s.tag);
            info.request = s.tag;
            library.addCustom (info);
            made.add (file.getFullPathName());
        }
        library.flushSaves();
        ASSERT_EQ (customsListed (library).size(), (size_t) made.size());
    }
    // A write under way in Customs (its hidden staging name) is no sound.
    writeSound (customs, ".BK_half written", SoundFormat::wav, tone (100.0, 4410));

    // The index damaged: the library starts empty.
    ASSERT_TRUE (indexFile().replaceWithText ("<BRAKKON_LIBRARY><SAMPLE path=\"/a.wav\" name="));
    {
        LoadedLibrary library;
        ASSERT_TRUE (library.indexDamaged.load());
        EXPECT_TRUE (customsListed (library).empty());

        // SCAN MY SOUNDS over the user's folders: their sound, and every sound
        // in Customs as the instrument's own.
        const auto rebuilt = scan (library, library.scanDirs());
        EXPECT_EQ (rebuilt.added, 1 + made.size());
        juce::StringArray listed;
        for (const auto& r : customsListed (library))
        {
            listed.add (r.path);
            EXPECT_TRUE (r.custom) << r.path;
            EXPECT_GT (r.dur, 90.0) << r.path;
        }
        listed.sort (false);
        made.sort (false);
        EXPECT_EQ (listed, made);
        EXPECT_EQ (library.search ({}, 400).size(), 1u + (size_t) made.size()) << "the staging file is not listed";

        library.flushSaves();
    }

    // Kept in the rebuilt index: the next start lists them, and the next
    // scan adds nothing.
    LoadedLibrary again;
    EXPECT_EQ (customsListed (again).size(), (size_t) made.size());
    EXPECT_EQ (scan (again, again.scanDirs()).added, 0);
    EXPECT_EQ (customsListed (again).size(), (size_t) made.size());
}
} // namespace
} // namespace bk::test
