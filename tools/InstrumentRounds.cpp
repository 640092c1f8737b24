// bk_instrument_rounds: hosts the built instrument in this process as a DAW
// does when a user adds it to a track, opens its window, closes it and removes
// it again: it creates the instrument (LV2 or VST3, through JUCE's hosting),
// optionally restores a project with an LV2 insert in its slot 1, plays notes
// on an audio thread, shows the instrument's window for a while, closes it and
// destroys the instrument, round after round. Each round is a JUCE session of
// its own, so the host lets go of the instrument's library at its end (JUCE's
// LV2 host unloads it with the last instance, its VST3 host when it shuts
// down), as hosts that unload a plug-in do. After each round it prints the
// process's resident memory, the resident memory of its anonymous mappings and
// how many there are, the process's threads, and how much of the instrument's
// library is still mapped; the resident memory also after the C library's
// allocator has given back what it holds free (malloc_trim), which tells what
// is still in use from what the allocator keeps for reuse.
//
//   bk_instrument_rounds lv2|vst3 [--rounds N] [--seconds S] [--insert URI] [--no-window]
//                        [--restore-first] [--bundle PATH]
//
// The instrument is prepared before the project is restored, unless
// --restore-first asks for the other order, in which many hosts open a
// project: JUCE's LV2 host then makes the instrument anew when it prepares it
// (restoring the state it saved from the first), and the first instrument goes
// on this thread while its insert is still being loaded on the instrument's
// own message thread.
//
// The bundle is the newest build under the build folder's artefacts unless
// given. Needs a display (xvfb-run where there is none). Runs with a private
// user folder.
#include "BuiltPlugin.h"
#include "ResidentMemory.h"
#include "WindowManagerAtoms.h"
#include "base/WorkerPool.h"
#include "engine/InsertRack.h"
#include "model/Documents.h"
#include "processor/BrakkonAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <string>

namespace
{
const char* const instrumentUri = "https://quorvel.example/plugins/brakkon-yoq";

// The library file inside a bundle, as the dynamic loader names it in the
// process's mappings.
std::string libraryOf (const juce::File& bundle, bool vst3)
{
    const auto file =
        vst3 ? bundle.getChildFile ("Contents/x86_64-linux/BRAKKON YOQ.so") : bundle.getChildFile ("libBRAKKON YOQ.so");
    return std::filesystem::canonical (file.getFullPathName().toStdString()).string();
}

std::string makePrivateHome()
{
    std::string pattern = "/tmp/bk-instrument-rounds-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();
    setenv ("HOME", pattern.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    return pattern;
}

// The instrument's state chunk of a fresh instance with the insert in slot 1,
// put into the container the hosting format keeps it in (what a host restores
// when it opens a project). Empty when the container is not the one expected.
juce::MemoryBlock hostStateWithInsert (bool vst3, juce::AudioPluginInstance& instance,
                                       const juce::PluginDescription& insert)
{
    // A fresh instrument's state, made once by an instrument of this
    // program's own, whose background threads are then stopped: what the
    // rounds measure is the hosted instrument's.
    static const juce::MemoryBlock fresh = []
    {
        juce::MemoryBlock state;
        BrakkonAudioProcessor().getStateInformation (state);
        bk::WorkerPool::background().stopThreads();
        return state;
    }();
    auto tree = juce::ValueTree::readFromData (fresh.getData(), fresh.getSize());
    juce::ValueTree inserts ("INSERTS"), slot ("SLOT");
    slot.setProperty ("i", 0, nullptr);
    slot.setProperty ("bypass", false, nullptr);
    slot.setProperty ("desc", insert.createXml()->toString(), nullptr);
    slot.setProperty ("state", juce::String(), nullptr);
    inserts.appendChild (slot, nullptr);
    tree.removeChild (tree.getChildWithName ("INSERTS"), nullptr);
    tree.appendChild (inserts, nullptr);
    juce::MemoryOutputStream chunk;
    tree.writeToStream (chunk);
    return bk::tools::hostStateWithChunk (vst3, instance, chunk.getMemoryBlock());
}

// The host's audio thread: a block every block's length, a chord struck
// every half second.
class AudioThread : public juce::Thread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& p) : juce::Thread ("rounds audio"), plugin (p) {}
    ~AudioThread() override { stopThread (5000); }

    void run() override
    {
        juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), block);
        juce::MidiBuffer midi;
        auto next = juce::Time::getMillisecondCounterHiRes();
        for (int n = 0; ! threadShouldExit(); ++n)
        {
            midi.clear();
            if (n % 40 == 0)
                for (int note : { 36, 38, 42 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
            if (n % 40 == 20)
                for (int note : { 36, 38, 42 })
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            buffer.clear();
            plugin.processBlock (buffer, midi);
            next += 1000.0 * block / rate;
            if (const auto wait = next - juce::Time::getMillisecondCounterHiRes(); wait > 0)
                juce::Thread::wait ((int) wait);
        }
    }

    static constexpr double rate = 44100.0;
    static constexpr int block = 512;

private:
    juce::AudioPluginInstance& plugin;
};

// Runs the message loop for a while.
void pump (double ms)
{
    juce::Timer::callAfterDelay ((int) ms, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();
}

struct Options
{
    bool vst3 = false;
    int rounds = 10;
    double seconds = 2.0;
    bool window = true;
    bool restoreFirst = false;
    juce::String insertUri;
    juce::File bundle;
};

// One round: false (after saying why) when the instrument did not load.
bool runRound (const Options& o, const juce::PluginDescription* insert)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioPluginFormatManager formats;
    if (o.vst3)
        formats.addFormat (new juce::VST3PluginFormat());
    else
        formats.addFormat (new juce::LV2PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    formats.getFormat (0)->findAllTypesForFile (types,
                                                o.vst3 ? o.bundle.getFullPathName() : juce::String (instrumentUri));
    if (types.size() != 1)
    {
        std::cerr << "the instrument was not found in " << o.bundle.getFullPathName() << "\n";
        return false;
    }
    juce::String error;
    auto instance = formats.createPluginInstance (*types[0], AudioThread::rate, AudioThread::block, error);
    if (instance == nullptr)
    {
        std::cerr << "the instrument did not load: " << error << "\n";
        return false;
    }
    const auto prepare = [&instance]
    {
        instance->setPlayConfigDetails (0, instance->getTotalNumOutputChannels(), AudioThread::rate,
                                        AudioThread::block);
        instance->prepareToPlay (AudioThread::rate, AudioThread::block);
    };
    if (! o.restoreFirst)
        prepare();
    if (insert != nullptr)
    {
        const auto state = hostStateWithInsert (o.vst3, *instance, *insert);
        if (state.isEmpty())
        {
            std::cerr << "the host's state container is not the expected one\n";
            return false;
        }
        instance->setStateInformation (state.getData(), (int) state.getSize());
    }
    if (o.restoreFirst)
        prepare();
    {
        AudioThread audio (*instance);
        audio.startThread (juce::Thread::Priority::high);
        if (o.window)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
            if (editor == nullptr)
            {
                std::cerr << "the instrument has no window\n";
                return false;
            }
            juce::DocumentWindow window ("BRAKKON YOQ", juce::Colours::black, 0, true);
            window.setUsingNativeTitleBar (true);
            window.setContentNonOwned (editor.get(), true);
            window.setVisible (true);
            pump (o.seconds * 1000.0);
            window.clearContentComponent();
            editor.reset();
        }
        pump (200);
    }
    instance->releaseResources();
    instance.reset();
    pump (200);
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (argc < 2 || (std::strcmp (argv[1], "lv2") != 0 && std::strcmp (argv[1], "vst3") != 0))
    {
        std::fprintf (stderr,
                      "usage: bk_instrument_rounds lv2|vst3 [--rounds N] [--seconds S] [--insert URI] [--no-window] "
                      "[--restore-first] [--bundle PATH]\n");
        return 2;
    }
    o.vst3 = std::strcmp (argv[1], "vst3") == 0;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rounds" && hasValue)
            o.rounds = std::atoi (argv[++i]);
        else if (arg == "--seconds" && hasValue)
            o.seconds = std::atof (argv[++i]);
        else if (arg == "--insert" && hasValue)
            o.insertUri = argv[++i];
        else if (arg == "--bundle" && hasValue)
            o.bundle = juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]));
        else if (arg == "--no-window")
            o.window = false;
        else if (arg == "--restore-first")
            o.restoreFirst = true;
        else
        {
            std::fprintf (stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (o.bundle == juce::File())
        o.bundle = o.vst3 ? bk::tools::builtBundle ("VST3", "BRAKKON YOQ.vst3")
                          : bk::tools::builtBundle ("LV2", "BRAKKON YOQ.lv2");
    if (! o.bundle.exists())
    {
        std::fprintf (stderr, "the instrument is not built\n");
        return 1;
    }

    const auto home = makePrivateHome();
    bk::tools::provideWindowManagerAtoms();
    // JUCE's LV2 host finds the instrument among the user's bundles.
    if (! o.vst3)
    {
        const auto userLv2 = juce::File (juce::String (home)).getChildFile (".lv2");
        userLv2.createDirectory();
        o.bundle.createSymbolicLink (userLv2.getChildFile (o.bundle.getFileName()), false);
    }
    const auto library = libraryOf (o.bundle, o.vst3);

    // The insert, as a scan lists it, in the plug-in list the instrument reads.
    juce::PluginDescription insert;
    if (o.insertUri.isNotEmpty())
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        juce::LV2PluginFormat lv2;
        juce::OwnedArray<juce::PluginDescription> found;
        lv2.findAllTypesForFile (found, o.insertUri);
        if (found.size() != 1)
        {
            std::fprintf (stderr, "no LV2 plug-in %s\n", o.insertUri.toRawUTF8());
            return 1;
        }
        insert = *found[0];
        juce::KnownPluginList list;
        list.addType (insert);
        if (! bk::writeTextAtomically (list.createXml()->toString(), bk::InsertRack::pluginListFile()))
        {
            std::fprintf (stderr, "cannot write %s\n", bk::InsertRack::pluginListFile().getFullPathName().toRawUTF8());
            return 1;
        }
    }

    std::printf ("# %s, %s, %s\n", o.vst3 ? "VST3" : "LV2",
                 o.insertUri.isEmpty() ? "no insert" : o.insertUri.toRawUTF8(),
                 o.window ? "window shown" : "no window");
    std::printf (
        "round\tresident MB\tafter malloc_trim MB\tanonymous MB\tanonymous mappings\tthreads\tlibrary mapped KB\n");
    const auto line = [&library, &o] (int round)
    {
        const auto resident = residentKb();
        // What the C library's allocator holds free goes back to the
        // system: what stays is memory in use (or taken and never freed).
        malloc_trim (0);
        const auto m = mappedMemory (library);
        std::printf ("%d\t%.1f\t%.1f\t%.1f\t%d\t%d\t%ld\n", round, resident / 1024.0, residentKb() / 1024.0,
                     m.anonymousResidentKb / 1024.0, m.anonymousMappings, threadCount(), m.fileMappedKb);
        if (round == o.rounds)
        {
            // What the threads left besides this one are (a hosted insert's
            // libraries stay loaded, and their threads with them).
            juce::StringArray names;
            for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
                if (task.getFileName() != juce::String (getpid()))
                    names.add (task.getChildFile ("comm").loadFileAsString().trim());
            std::printf ("# threads besides the main one: %s\n",
                         names.isEmpty() ? "none" : names.joinIntoString (", ").toRawUTF8());
        }
        std::fflush (stdout);
    };
    line (0);
    int status = 0;
    for (int round = 1; round <= o.rounds && status == 0; ++round)
    {
        if (! runRound (o, o.insertUri.isNotEmpty() ? &insert : nullptr))
            status = 1;
        line (round);
    }
    std::error_code ec;
    std::filesystem::remove_all (home, ec);
    return status;
}
