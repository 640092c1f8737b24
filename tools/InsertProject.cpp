// bk_insert_project: writes what a DAW project needs to hold the instrument
// with the demo kit on its pads and four installed LV2 plug-ins in its insert
// slots (see InsertProject.h): the kit's sounds, a MIDI file of the demo beat,
// the instrument's state chunk, and the plug-in list the instrument reads at
// this user's, as a scan of those plug-ins writes it. A script then puts the
// state into the DAW's project (bench/ardour_export.sh).
//
//   bk_insert_project DIR [--inserts N] [--bpm BPM]
//   bk_insert_project --parameters URI
//
// DIR gets kick.wav, snare.wav, hat.wav, beat.mid (one track, the beat at
// BPM, 120 unless given) and state.bin (the chunk as getStateInformation
// writes it, slots 1 to N holding the first N inserts, 4 unless given).
// --parameters lists the parameters of an installed LV2 plug-in, by the names
// the project's settings use. Needs a display for the plug-ins' message
// thread only as far as JUCE does (none for LV2 hosting).
#include "InsertProject.h"

#include "base/PathOutput.h"
#include "base/ProgramGuards.h"
#include "engine/EditWav.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace
{
// Each file goes where its path leads, as every file of the instrument does
// (see bk::PathOutput): a link stays a link and the file it leads to is
// written, a device or a FIFO is written in place or refused, never
// replaced. Empty when it was written, else the line that says why not.
juce::String writeSound (const juce::File& file, double rate, const juce::AudioBuffer<float>& audio)
{
    juce::String why;
    if (bk::writeEditWavReplacing (audio, rate, file, &why))
        return {};
    return "cannot write " + file.getFullPathName() + ": " + (why.isNotEmpty() ? why : juce::String ("it was refused"));
}

// The demo beat as a MIDI file of one track (format 0, which every DAW reads
// as it is), at the given tempo.
juce::String writeBeat (const juce::File& file, double bpm)
{
    const auto bytes = bk::demo::beatMidiFile (bpm, 0);
    juce::String why;
    if (! bytes.isEmpty() && bk::writeBytesAt (file, bytes.getData(), bytes.getSize(), &why) == 0)
        return {};
    return "cannot write " + file.getFullPathName() + ": " + (why.isNotEmpty() ? why : juce::String ("no beat was made"));
}

int listParameters (const juce::String& uri)
{
    juce::LV2PluginFormat lv2;
    juce::OwnedArray<juce::PluginDescription> found;
    lv2.findAllTypesForFile (found, uri);
    if (found.size() != 1)
    {
        std::cerr << "no LV2 plug-in " << uri << "\n";
        return 1;
    }
    juce::String error;
    auto instance = lv2.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    if (instance == nullptr)
    {
        std::cerr << uri << " does not load: " << error << "\n";
        return 1;
    }
    for (auto* p : instance->getParameters())
        std::printf ("%s\t%s .. %s\t%s\n", p->getName (64).toRawUTF8(), p->getText (0.0f, 32).toRawUTF8(),
                     p->getText (1.0f, 32).toRawUTF8(), p->getText (p->getValue(), 32).toRawUTF8());
    return 0;
}

int makeProject (const juce::File& dir, int count, double bpm)
{
    if (! dir.createDirectory())
    {
        std::cerr << "cannot create " << dir.getFullPathName() << "\n";
        return 1;
    }
    if (! bk::tools::projectInsertsInstalled())
    {
        std::cerr << "the project's inserts are not installed (Debian's x42-plugins and lsp-plugins-lv2)\n";
        return 1;
    }

    constexpr double soundRate = 44100.0;
    const auto kick = dir.getChildFile ("kick.wav");
    const auto snare = dir.getChildFile ("snare.wav");
    const auto hat = dir.getChildFile ("hat.wav");
    for (const auto& failed : { writeSound (kick, soundRate, bk::demo::makeKick (soundRate)),
                                writeSound (snare, soundRate, bk::demo::makeSnare (soundRate)),
                                writeSound (hat, soundRate, bk::demo::makeHat (soundRate)),
                                writeBeat (dir.getChildFile ("beat.mid"), bpm) })
        if (failed.isNotEmpty())
        {
            std::cerr << failed << "\n";
            return 1;
        }

    const auto types = bk::tools::projectInsertTypes (count);
    if ((int) types.size() != count)
    {
        std::cerr << "cannot describe the inserts\n";
        return 1;
    }
    juce::String why;
    if (! bk::tools::writeProjectPluginList (types, &why))
    {
        std::cerr << "cannot write " << bk::InsertRack::pluginListFile().getFullPathName() << ": " << why << "\n";
        return 1;
    }

    juce::MemoryBlock state;
    {
        BrakkonAudioProcessor proc;
        juce::String error;
        state = bk::tools::makeProjectState (proc, kick, snare, hat, types, error);
        if (state.isEmpty())
        {
            std::cerr << "the inserts did not go in: " << error << "\n";
            return 1;
        }
    }
    const auto out = dir.getChildFile ("state.bin");
    if (bk::writeBytesAt (out, state.getData(), state.getSize(), &why) != 0)
    {
        std::cerr << "cannot write " << out.getFullPathName() << ": " << why << "\n";
        return 1;
    }
    std::printf ("%s: %d inserts, %d bytes\n", out.getFullPathName().toRawUTF8(), count, (int) state.getSize());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    bk::guardStandardStreams();
    bk::endWritesWholeOnStop();
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args.size() == 2 && args[0] == "--parameters")
        return listParameters (args[1]);

    if (args.isEmpty() || args[0].startsWith ("-"))
    {
        std::fprintf (stderr, "usage: bk_insert_project DIR [--inserts N] [--bpm BPM]\n"
                              "       bk_insert_project --parameters URI\n");
        return 2;
    }
    int count = (int) bk::tools::projectInserts().size();
    double bpm = 120.0;
    for (int i = 1; i + 1 < args.size(); i += 2)
    {
        if (args[i] == "--inserts")
            count = juce::jlimit (0, (int) bk::tools::projectInserts().size(), args[i + 1].getIntValue());
        else if (args[i] == "--bpm")
            bpm = juce::jlimit (40.0, 300.0, args[i + 1].getDoubleValue());
    }
    const int status = makeProject (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]), count, bpm);
    bk::WorkerPool::background().stopThreads();
    return status;
}
