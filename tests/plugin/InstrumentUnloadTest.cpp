// The built LV2 instrument in a host that unloads a plug-in's library when its
// last instance goes (JUCE's LV2 host, as hosts built on lilv do): created,
// its window shown and closed, freed, ten rounds in one process. Each round
// must end where the one before ended: nothing of the library stays mapped,
// and after the third round resident memory grows by less than 1 MB a round.
//
// The rounds run in a process of their own (started by the test below),
// fresh, and with allocators that keep no freed memory for themselves: the C
// library's with one arena and fixed trim and map thresholds (by default each
// thread's arena keeps what it once held, up to its high-water mark, and the
// thresholds rise with the largest block freed). Each figure is taken after
// that allocator gave back what it holds free, so it shows memory in use or
// mapped.
//
// Under the address sanitizer the figures leave out its shadow of the address
// space, and its own records that only grow are not kept: no quarantine of
// freed blocks, no call stack recorded per allocation (with the library at a
// new address each round every stack through it is new), and no list of the
// instrumented globals (it registers every global of the library at each load
// and keeps them after the unload, megabytes a round for this library).
#include "support/OwnProcess.h"

#include "pages/PagesTestSupport.h"
#include "support/MessageLoop.h"

#include "../../tools/BuiltPlugin.h"
#include "../../tools/ResidentMemory.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define BK_UNLOAD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BK_UNLOAD_ASAN 1
#endif
#endif

namespace
{
const char* const lv2Uri = "https://quorvel.example/plugins/brakkon-yoq";
constexpr int rounds = 10;

// The process's resident memory in KB, as the rounds measure it (above).
long residentNowKb()
{
    malloc_trim (0);
#if defined(BK_UNLOAD_ASAN)
    // The address sanitizer's shadow memory on x86-64 Linux.
    return mappedMemory ({}, 0x00007fff8000ul, 0x10007fff8000ul).residentKb;
#else
    return mappedMemory().residentKb;
#endif
}

// Plays a block of audio with a chord at its start every 20 blocks.
void playBlock (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, int& played)
{
    juce::MidiBuffer midi;
    if (played % 20 == 0)
        for (int note : { 36, 38, 42 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
    buffer.clear();
    instance.processBlock (buffer, midi);
    ++played;
}

// One round as a DAW has it when a user adds the instrument to a track, opens
// its window, closes it and removes the instrument; the instrument's library
// is unloaded as the instance goes. `grewWhileShown` is how much more the
// process held while the window showed than before the window was made.
void oneRound (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& type, long& grewWhileShownKb)
{
    juce::String error;
    auto instance = formats.createPluginInstance (type, 44100.0, 512, error);
    ASSERT_NE (instance, nullptr) << error.toStdString();
    instance->setPlayConfigDetails (0, instance->getTotalNumOutputChannels(), 44100.0, 512);
    instance->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), 512);
    int played = 0;
    for (int i = 0; i < 20; ++i)
        playBlock (*instance, buffer, played);

    const long beforeWindow = residentNowKb();
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()), nullptr) << "its own window";
        juce::DocumentWindow window ("BRAKKON YOQ", juce::Colours::black, 0, true);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);
        // Shown until it has drawn (its pixel buffers and kept pictures are
        // many megabytes), and half a second more, with audio playing.
        grewWhileShownKb = 0;
        bk::test::pumpUntil (
            [&]
            {
                playBlock (*instance, buffer, played);
                grewWhileShownKb = juce::jmax (grewWhileShownKb, residentNowKb() - beforeWindow);
                return grewWhileShownKb > 8 * 1024;
            },
            60000);
        const auto shownUntil = juce::Time::getMillisecondCounterHiRes() + 500.0;
        bk::test::pumpUntil (
            [&]
            {
                playBlock (*instance, buffer, played);
                return juce::Time::getMillisecondCounterHiRes() >= shownUntil;
            },
            5000);
        window.clearContentComponent();
    }
    EXPECT_TRUE (bk::test::drainMessages());
    instance->releaseResources();
    instance.reset();
    EXPECT_TRUE (bk::test::drainMessages());
}

// The rounds themselves, run only in the process the test below starts.
TEST (InstrumentUnloadTest, DISABLED_RoundsInThisProcess)
{
    const auto bundle = bk::tools::builtBundle ("LV2", "BRAKKON YOQ.lv2");
    ASSERT_TRUE (bundle.exists());
    // The library as the loader names it in the process's mappings.
    const auto library =
        std::filesystem::canonical (bundle.getChildFile ("libBRAKKON YOQ.so").getFullPathName().toStdString()).string();

    bk::test::provideWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI gui;
    // JUCE's LV2 host finds the instrument among the user's bundles (the
    // test's HOME is a private temporary folder).
    ASSERT_TRUE (bk::tools::linkIntoUserLv2 (bundle));
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::LV2PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    formats.getFormat (0)->findAllTypesForFile (types, lv2Uri);
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (mappedMemory (library).fileMappedKb, 0) << "not loaded before the first round";

    std::vector<long> residentKb { residentNowKb() };
    std::cout << "round\tresident KB\tshowing its window, more than before it KB\tlibrary mapped KB\n"
              << "0\t" << residentKb[0] << "\n";
    for (int round = 1; round <= rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        long grewWhileShownKb = 0;
        ASSERT_NO_FATAL_FAILURE (oneRound (formats, *types[0], grewWhileShownKb));
        residentKb.push_back (residentNowKb());
        const auto mappedKb = mappedMemory (library).fileMappedKb;
        std::cout << round << "\t" << residentKb.back() << "\t" << grewWhileShownKb << "\t" << mappedKb << std::endl;
        EXPECT_GT (grewWhileShownKb, 8 * 1024) << "the window drew";
        EXPECT_EQ (mappedKb, 0) << "nothing of the library stays mapped";
    }
    const double perRoundKb = (double) (residentKb[rounds] - residentKb[3]) / (rounds - 3);
    std::cout << "after round 3: " << perRoundKb << " KB a round" << std::endl;
    EXPECT_LT (perRoundKb, 1024.0) << "resident memory grows round after round";
}

TEST (InstrumentUnloadTest, UnloadedByItsHostRoundAfterRoundItGivesBackAllItTook)
{
    if (! bk::tools::builtBundle ("LV2", "BRAKKON YOQ.lv2").exists())
        GTEST_SKIP() << "the LV2 plug-in is not built (configure with -DBK_BUILD_PLUGIN=ON)";
    std::string sanitizer = std::getenv ("ASAN_OPTIONS") != nullptr ? std::getenv ("ASAN_OPTIONS") : "";
    sanitizer += (sanitizer.empty() ? "" : ":")
                 + std::string ("quarantine_size_mb=0:malloc_context_size=0:report_globals=0:detect_leaks=0");
    const auto run = bk::test::runInOwnProcess (
        "InstrumentUnloadTest.DISABLED_RoundsInThisProcess",
        { { "GLIBC_TUNABLES",
            "glibc.malloc.arena_max=1:glibc.malloc.trim_threshold=131072:glibc.malloc.mmap_threshold=131072" },
          { "ASAN_OPTIONS", sanitizer } },
        std::chrono::minutes (8));
    std::cout << run.output;
    EXPECT_TRUE (run.ended) << "the rounds hung";
    EXPECT_TRUE (run.passed) << "the rounds failed or crashed";
}
} // namespace
