// MAKE IT's candidates: the labelled list from a fixed answer over a small
// generated library, repeatable output, fallbacks, failures and files that
// never collide, and the shapes of the synthesized sound.
#include "ForgeTestSupport.h"

#include "library/VexaResponse.h"

#include <set>
#include <thread>

namespace bk::test
{
namespace
{
// One library entry for the fixture: the name becomes the WAV file name and the record's name, cat
// its category, centroid and sub are written straight into the record, and hz sets the decaying
// sine stored on disk.
struct Sound
{
    const char* name;
    const char* cat;
    float centroid;
    float sub;
    double hz;
};

// Ranked for the answer below (Kick, brightness 0.1, sub 0.8, short 1):
// Kick A, Kick B, Kick C, Kick D; the blend partner is Snare A.
const Sound librarySounds[] = {
    { "Kick C", "Kick", 4000.0f, 0.2f, 90.0 },  { "Kick A", "Kick", 800.0f, 0.8f, 50.0 },
    { "Snare B", "Snare", 7200.0f, 0.1f, 300.0 }, { "Kick B", "Kick", 2400.0f, 0.5f, 70.0 },
    { "Snare A", "Snare", 3200.0f, 0.1f, 250.0 }, { "Kick D", "Kick", 6400.0f, 0.1f, 110.0 },
};

// Each test starts with no library documents, no Temp folder under the app data directory, a fresh
// scratch folder and an empty Library. Rendered candidates are expected in Temp, which is why both
// SetUp and TearDown remove it.
class CandidatesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearLibraryDocuments();
        // A case may leave Temp read-only or as a plain file, as
        // UnwritableTempLeavesOnlyLibraryFiles does, so the read-only flag is cleared first,
        // deleteRecursively removes a folder and deleteFile removes a plain file.
        temp().setReadOnly (false);
        temp().deleteRecursively();
        temp().deleteFile();
        folder = scratchFolder ("forge-candidates");
        // A fresh Library on every SetUp; WhatTheAnswerAndLibraryLeaveOut calls SetUp once per
        // case, so no case sees another's sounds.
        library = std::make_unique<Library>();
    }

    void TearDown() override
    {
        temp().deleteRecursively();
        temp().deleteFile();
    }

    static juce::File temp() { return appDataDir().getChildFile ("Temp"); }

    // Writes every table entry as a 17640-frame WAV (0.4 s at 44.1 kHz, matching the 400 ms put in
    // dur), then records it under its category and appends it in table order, so ranking has to
    // reorder Kick C, Kick A, Snare B and the rest.
    void addSounds()
    {
        for (const auto& s : librarySounds)
        {
            const auto file = writeSound (folder, s.name, SoundFormat::wav,
                                          makeSound (17640, [&] (int i) {
                                              // 0.6 times a decay with a 6000-sample time constant
                                              // times a sine at hz (6.283... is 2π); at frame 6000
                                              // the envelope is about 0.6 × e⁻¹ ≈ 0.22.
                                              return (float) (0.6 * std::exp (-i / 6000.0)
                                                              * std::sin (6.283185307179586 * s.hz * i / 44100.0));
                                          }));
            auto info = record (file.getFullPathName(), s.cat);
            // centroid and sub replace the analysed values, so the ranking follows the table's
            // numbers rather than the audio.
            info.centroid = s.centroid;
            info.sub = s.sub;
            info.dur = 400.0;
            append (*library, info);
        }
    }

    // The fixed answer behind the first tests: it asks for Kick with profile 0.1, 0.8, 1.0 and a
    // 300 ms synth of two layers, a body falling from 200 to 60 Hz and a -12 dB wave-4 layer
    // filtered at 3000 Hz. Its recipe blends a Snare at -9 dB with a pitch shift, a filter and
    // compression.
    static VexaResponse answer()
    {
        VexaResponse a;
        a.ok = a.online = true;
        a.filters.categories.add ("Kick");
        a.profile = { 0.1f, 0.8f, 1.0f };
        a.hasSynth = true;
        // 300 ms gives the 13230 frames (0.3 × 44100) checked in FixedAnswerGivesTheLabelledList.
        a.durationMs = 300.0f;
        SynthLayer body;
        body.freqStartHz = 200.0f;
        body.freqEndHz = 60.0f;
        body.decayMs = 200.0f;
        SynthLayer air;
        air.wave = 4;
        air.gainDb = -12.0f;
        air.noiseFilterHz = 3000.0f;
        a.layers = { body, air };
        // The blend partner comes from this category: with "Vox", which has no sounds, or with an
        // empty category, the table cases expect no BLEND candidate.
        a.recipe.layer.category = "Snare";
        a.recipe.layer.gainDb = -9.0f;
        a.recipe.pitchSemi = -3.0f;
        a.recipe.filterType = 1;
        a.recipe.filterHz = 5000.0f;
        a.recipe.compThreshDb = -18.0f;
        return a;
    }

    // Full path of a sound written by addSounds, so crate candidates can be checked to point at
    // the library's own files.
    juce::String libraryPath (const juce::String& name) const { return folder.getChildFile (name + ".wav").getFullPathName(); }

    // One cache serves every makeCandidates call, including the four concurrent ones.
    SampleCache cache;
    std::unique_ptr<Library> library;
    juce::File folder;
};

// Labels in list order, so a whole candidate list is compared in a single expectation.
juce::StringArray labelsOf (const std::vector<MakeCandidate>& list)
{
    juce::StringArray out;
    for (const auto& c : list)
        out.add (c.label);
    return out;
}

// "make_<stamp>_<tail>.wav" -> stamp, or empty when the name has another form.
juce::String stampOf (const juce::File& file, const juce::String& tail)
{
    const auto name = file.getFileName();
    if (! name.startsWith ("make_") || ! name.endsWith ("_" + tail + ".wav"))
        return {};
    // For "make_123_1.wav" with tail "1": after "make_" comes "123_1.wav", and up to the last
    // underscore that is "123".
    const auto stamp = name.fromFirstOccurrenceOf ("make_", false, false).upToLastOccurrenceOf ("_", false, false);
    // A name such as "make_12_x_gen.wav" passes the prefix and suffix checks but yields "12_x",
    // which is refused here.
    return stamp.containsOnly ("0123456789") ? stamp : juce::String();
}

// Kick A (centroid 800, sub 0.8) sits closest to the profile, so it drives the flip and the blend
// and heads the crate picks. Kick D drops out because only three crate entries are expected.
TEST_F (CandidatesTest, FixedAnswerGivesTheLabelledList)
{
    addSounds();
    const auto before = juce::Time::currentTimeMillis();
    const auto list = SoundForge::makeCandidates (answer(), cache, *library);

    EXPECT_EQ (labelsOf (list), juce::StringArray ({ "GENERATED - synthesized from your words", "LIBRARY FLIP - Kick A",
                                                    "BLEND - Kick A + Snare A", "FROM THE CRATE - Kick A",
                                                    "FROM THE CRATE - Kick B", "FROM THE CRATE - Kick C" }));
    ASSERT_EQ (list.size(), 6u);

    // The generated entry is credited to "The Vexa"; the flip and the blend are named after the
    // top kick.
    const char* sources[] = { "The Vexa", "Kick A", "Kick A", "Kick A", "Kick B", "Kick C" };
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ (list[i].sourceName, sources[i]) << i;
        EXPECT_EQ (list[i].fromCrate, i >= 3) << i;
    }

    // Rendered files share one stamp, taken when the call ran.
    const auto stamp = stampOf (list[0].file, "gen");
    ASSERT_TRUE (stamp.isNotEmpty()) << list[0].file.getFileName();
    // The stamp must not be earlier than the clock reading taken just before the call, so it is a
    // millisecond time from the run itself.
    EXPECT_GE (stamp.getLargeIntValue(), before);
    EXPECT_EQ (stampOf (list[1].file, "1"), stamp);
    EXPECT_EQ (stampOf (list[2].file, "2"), stamp);
    // The three renders (generated, flip, blend) all land in Temp as 44.1 kHz, 24-bit stereo
    // files, normalised to normalPeak within 1e-5.
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (list[i].file.getParentDirectory(), temp());
        WavContents back;
        ASSERT_TRUE (readWav (list[i].file, back));
        EXPECT_EQ (back.sampleRate, 44100.0);
        EXPECT_EQ (back.bits, 24u);
        EXPECT_EQ (back.channels, 2u);
        EXPECT_NEAR (peakOf (back.audio), SoundForge::normalPeak, 1.0e-5);
    }
    WavContents generated;
    ASSERT_TRUE (readWav (list[0].file, generated));
    EXPECT_EQ (generated.audio.getNumSamples(), 13230); // 300 ms

    // The library's own files are offered untouched.
    EXPECT_EQ (list[3].file.getFullPathName(), libraryPath ("Kick A"));
    EXPECT_EQ (list[4].file.getFullPathName(), libraryPath ("Kick B"));
    EXPECT_EQ (list[5].file.getFullPathName(), libraryPath ("Kick C"));

    // Nothing but the three renders in Temp.
    EXPECT_EQ (filesBelow (temp()).size(), 3);
}

// Two calls with the same answer give the same labels and sources, and the same crate paths. The
// rendered files sit under different names yet match sample for sample, so rendering, noise layer
// included, repeats exactly.
TEST_F (CandidatesTest, SameAnswerGivesSameSoundsUnderNewNames)
{
    addSounds();
    const auto first = SoundForge::makeCandidates (answer(), cache, *library);
    const auto second = SoundForge::makeCandidates (answer(), cache, *library);

    ASSERT_EQ (first.size(), second.size());
    EXPECT_EQ (labelsOf (first), labelsOf (second));
    for (size_t i = 0; i < first.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (first[i].sourceName, second[i].sourceName);
        if (first[i].fromCrate)
        {
            EXPECT_EQ (first[i].file, second[i].file);
            continue;
        }

        // A different path shows the second call does not overwrite the first call's renders.
        EXPECT_NE (first[i].file, second[i].file);
        WavContents a, b;
        ASSERT_TRUE (readWav (first[i].file, a));
        ASSERT_TRUE (readWav (second[i].file, b));
        ASSERT_EQ (a.audio.getNumSamples(), b.audio.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < a.audio.getNumSamples(); ++s)
                ASSERT_EQ (a.audio.getSample (ch, s), b.audio.getSample (ch, s)) << ch << "/" << s;
    }
}

// Each case changes the answer or leaves the library empty, then lists the expected labels and, in
// order, the file-name tails of the rendered candidates. The tails show the numbering: with a
// generated entry the flip ends "1", without one it ends "0".
TEST_F (CandidatesTest, WhatTheAnswerAndLibraryLeaveOut)
{
    struct Case
    {
        const char* what;
        bool withSounds;
        std::function<void (VexaResponse&)> change;
        juce::StringArray labels;
        juce::StringArray tails; // file name ends of the rendered candidates
    };
    const Case cases[] = {
        { "no synth section", true, [] (VexaResponse& a) { a.hasSynth = false; },
          { "LIBRARY FLIP - Kick A", "BLEND - Kick A + Snare A", "FROM THE CRATE - Kick A", "FROM THE CRATE - Kick B",
            "FROM THE CRATE - Kick C" },
          { "0", "1" } },
        { "blend category without sounds", true, [] (VexaResponse& a) { a.recipe.layer.category = "Vox"; },
          { "GENERATED - synthesized from your words", "LIBRARY FLIP - Kick A", "FROM THE CRATE - Kick A",
            "FROM THE CRATE - Kick B", "FROM THE CRATE - Kick C" },
          { "gen", "1" } },
        { "no blend asked", true, [] (VexaResponse& a) { a.recipe.layer.category = {}; a.hasSynth = false; },
          { "LIBRARY FLIP - Kick A", "FROM THE CRATE - Kick A", "FROM THE CRATE - Kick B", "FROM THE CRATE - Kick C" },
          { "0" } },
        { "category without sounds ranks them all", true,
          [] (VexaResponse& a) {
              // Vox has no sounds, yet crate picks still appear. The expected list ranks the whole
              // library against a bright, low-sub profile, putting Snare B (centroid 7200) first,
              // then Kick D and Kick C.
              a.filters.categories = { "Vox", "Kick" };
              a.profile = { 0.9f, 0.1f, 1.0f };
              a.hasSynth = false;
              a.recipe.layer.category = {};
          },
          { "LIBRARY FLIP - Snare B", "FROM THE CRATE - Snare B", "FROM THE CRATE - Kick D", "FROM THE CRATE - Kick C" },
          { "0" } },
        { "empty library", false, [] (VexaResponse&) {}, { "GENERATED - synthesized from your words" }, { "gen" } },
        { "empty library and no synth", false, [] (VexaResponse& a) { a.hasSynth = false; }, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // SetUp also empties Temp, so the file count at the end covers only this case's renders.
        SetUp();
        if (c.withSounds)
            addSounds();

        auto a = answer();
        c.change (a);
        const auto list = SoundForge::makeCandidates (a, cache, *library);
        EXPECT_EQ (labelsOf (list), c.labels);

        int rendered = 0;
        for (const auto& candidate : list)
        {
            if (! candidate.fromCrate)
            {
                EXPECT_TRUE (stampOf (candidate.file, c.tails[rendered++]).isNotEmpty()) << candidate.file.getFileName();
            }
        }
        EXPECT_EQ (rendered, c.tails.size());
        // Temp must hold exactly the rendered candidates, and nothing at all when the list is
        // empty.
        EXPECT_EQ (filesBelow (temp()).size(), rendered);
    }
}

// A record whose file has been deleted still yields a flip, rendered from silence rather than
// dropped.
TEST_F (CandidatesTest, GoneLibraryFileStillFlipsAsSilence)
{
    const auto file = writeSound (folder, "Lost", SoundFormat::wav, steady (4410));
    append (*library, record (file.getFullPathName(), "Kick"));
    ASSERT_TRUE (file.deleteFile());

    auto a = answer();
    a.hasSynth = false;
    const auto list = SoundForge::makeCandidates (a, cache, *library);
    ASSERT_EQ (labelsOf (list), juce::StringArray ({ "LIBRARY FLIP - Lost" }));

    WavContents back;
    ASSERT_TRUE (readWav (list[0].file, back));
    // 3969 frames is 90 ms at 44.1 kHz, so the length comes from the recipe and not from the
    // missing source.
    EXPECT_EQ (back.audio.getNumSamples(), 3969); // the recipe's 40 ms release + 50 ms
    // A peak of zero means normalisation leaves the silent render silent instead of amplifying
    // nothing into noise or non-finite values.
    EXPECT_EQ (peakOf (back.audio), 0.0f);
}

// With Temp occupied by a plain text file, no render can be written. Only the crate entries
// remain, the text file stays as it was, and no make_ or .bk- file appears anywhere under the app
// data directory.
TEST_F (CandidatesTest, UnwritableTempLeavesOnlyLibraryFiles)
{
    addSounds();
    temp().replaceWithText ("in the way");

    const auto list = SoundForge::makeCandidates (answer(), cache, *library);
    EXPECT_EQ (labelsOf (list), juce::StringArray ({ "FROM THE CRATE - Kick A", "FROM THE CRATE - Kick B",
                                                    "FROM THE CRATE - Kick C" }));
    EXPECT_EQ (temp().loadFileAsString(), "in the way");
    for (const auto& file : filesBelow (appDataDir()))
        EXPECT_FALSE (file.getFileName().startsWith ("make_") || file.getFileName().startsWith (".bk-"))
            << file.getFullPathName();
}

TEST_F (CandidatesTest, ConcurrentRunsNeverShareAFile)
{
    addSounds();
    constexpr int threads = 4;
    std::vector<std::vector<MakeCandidate>> results (threads);
    {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([&, t, a = answer()] { results[(size_t) t] = SoundForge::makeCandidates (a, cache, *library); });
        for (auto& w : workers)
            w.join();
    }

    std::set<juce::String> files;
    for (const auto& list : results)
    {
        EXPECT_EQ (list.size(), 6u);
        for (const auto& c : list)
            if (! c.fromCrate)
            {
                EXPECT_TRUE (c.file.existsAsFile());
                files.insert (c.file.getFullPathName());
            }
    }
    // Four runs times three renders gives twelve distinct paths and twelve files in Temp, so runs
    // started together never overwrite one another.
    EXPECT_EQ (files.size(), (size_t) threads * 3);
    EXPECT_EQ (filesBelow (temp()).size(), threads * 3);
}

// The synthesized candidate alone: an empty library and a neutral recipe, so
// the file holds the oscillators' sum, normalised.
class SynthShapeTest : public CandidatesTest
{
protected:
    // Builds an answer holding only the synth fields; with the empty library this must give
    // exactly one candidate. An empty buffer is returned on failure, so the callers' size checks
    // fail instead of reading a missing file.
    juce::AudioBuffer<float> synth (std::vector<SynthLayer> layers, float durationMs = 200.0f)
    {
        VexaResponse a;
        a.hasSynth = true;
        a.durationMs = durationMs;
        a.layers = std::move (layers);
        const auto list = SoundForge::makeCandidates (a, cache, *library);
        WavContents back;
        EXPECT_EQ (list.size(), 1u);
        if (list.size() != 1 || ! readWav (list[0].file, back))
            return {};
        return back.audio;
    }

    // Fixed pitch, no attack and a 6000 ms decay, so over a 200 or 1000 ms render the envelope
    // hardly falls and the checks see the oscillator's shape.
    static SynthLayer wave (int type, float hz = 441.0f)
    {
        SynthLayer layer;
        layer.wave = type;
        layer.freqStartHz = layer.freqEndHz = hz;
        layer.attackMs = 0.0f;
        layer.decayMs = 6000.0f;
        return layer;
    }

    // Only channel 0 is measured, by lowest and highest alike.
    static float lowest (const juce::AudioBuffer<float>& audio)
    {
        auto range = audio.findMinMax (0, 0, audio.getNumSamples());
        return range.getStart();
    }
    static float highest (const juce::AudioBuffer<float>& audio)
    {
        auto range = audio.findMinMax (0, 0, audio.getNumSamples());
        return range.getEnd();
    }
};

TEST_F (SynthShapeTest, SquareHalvesAndOneSampleAttack)
{
    // 200 ms at 44.1 kHz is the 8820 frames asserted below. Sample 0 is zero on both channels and
    // sample 1 already reaches normalPeak, which is the one-sample attack.
    const auto audio = synth ({ wave (2) });
    ASSERT_EQ (audio.getNumSamples(), 8820);
    EXPECT_EQ (audio.getSample (0, 0), 0.0f);
    EXPECT_EQ (audio.getSample (1, 0), 0.0f);
    EXPECT_NEAR (audio.getSample (0, 1), SoundForge::normalPeak, 1.0e-3);

    // 441 Hz is 100 samples a cycle: the phase after sample i is (i + 1) / 100.
    for (int i = 1; i < 2000; ++i)
    {
        // Samples whose phase lands exactly on 0.5 or 1.0 (i = 49, 99, ...) sit on an edge and are
        // skipped. For example, i = 10 has phase 0.11 and must be positive, while i = 60 has phase
        // 0.61 and must be negative.
        if ((i + 1) % 50 == 0)
            continue; // on the edge
        const bool firstHalf = (i + 1) % 100 < 50;
        ASSERT_EQ (audio.getSample (0, i) > 0.0f, firstHalf) << i;
    }
}

TEST_F (SynthShapeTest, EveryWaveStaysWithinItsRangeUnderModulation)
{
    struct Case
    {
        const char* what;
        SynthLayer layer;
    };
    auto fmSaw = wave (1, 300.0f);
    fmSaw.fmRatio = 1.0f;
    fmSaw.fmDepth = 10.0f;
    auto fmTriangle = wave (3, 300.0f);
    fmTriangle.fmRatio = 2.5f;
    fmTriangle.fmDepth = 8.0f;
    // The sweep starts at 12000 Hz with an FM ratio of 12, so the modulator begins at 144000 Hz,
    // far above the 22050 Hz limit of a 44.1 kHz file.
    auto sweptSaw = wave (1, 12000.0f);
    sweptSaw.freqEndHz = 20.0f;
    sweptSaw.fmRatio = 12.0f;
    sweptSaw.fmDepth = 10.0f;
    const Case cases[] = {
        { "saw", wave (1) },           { "triangle", wave (3) },          { "modulated saw", fmSaw },
        { "modulated triangle", fmTriangle }, { "swept modulated saw", sweptSaw },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto audio = synth ({ c.layer }, 1000.0f);
        ASSERT_GT (audio.getNumSamples(), 0);
        // Symmetric waves come out symmetric: both extremes at the peak.
        EXPECT_GT (highest (audio), SoundForge::normalPeak * 0.9f);
        EXPECT_LT (lowest (audio), -SoundForge::normalPeak * 0.9f);
    }
}

TEST_F (SynthShapeTest, NoiseRepeatsAndLayersSum)
{
    auto noise = wave (4);
    noise.noiseFilterHz = 18000.0f;
    // Two separate renders of the same noise layer must match sample for sample, so the noise
    // starts from the same state on every call.
    const auto once = synth ({ noise });
    const auto again = synth ({ noise });
    ASSERT_EQ (once.getNumSamples(), again.getNumSamples());
    for (int i = 0; i < once.getNumSamples(); ++i)
        ASSERT_EQ (once.getSample (0, i), again.getSample (0, i)) << i;
    EXPECT_GT (highest (once), 0.5f);

    // A second noise layer continues the sequence rather than repeating it:
    // the sum is not the first layer doubled.
    auto quiet = noise;
    // quiet is an exact copy of noise. If both layers drew the same sequence, the sum normalised
    // would equal once, so a gap above 0.05 shows the second layer carries on the sequence.
    const auto doubled = synth ({ noise, quiet });
    float difference = 0.0f;
    for (int i = 0; i < once.getNumSamples(); ++i)
        difference = juce::jmax (difference, std::abs (once.getSample (0, i) - doubled.getSample (0, i)));
    EXPECT_GT (difference, 0.05f);

    // Nonsense numbers in a hand-made answer neither hang nor poison.
    auto broken = wave (1);
    // A NaN frequency, a negative decay and an infinite duration must still give finite samples
    // and at most 352800 frames (8 s at 44.1 kHz).
    broken.freqStartHz = std::numeric_limits<float>::quiet_NaN();
    broken.decayMs = -5.0f;
    const auto safe = synth ({ broken }, std::numeric_limits<float>::infinity());
    EXPECT_TRUE (allFinite (safe));
    EXPECT_LE (safe.getNumSamples(), 352800);
}
} // namespace
} // namespace bk::test
