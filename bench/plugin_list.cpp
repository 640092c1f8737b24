// Reading the cached plug-in list when the instrument is created: the file
// read, parsed and turned into the known-plug-in list, as the rack does.
// JUCE's own reader on the same file is the reference (it checks each entry
// against every earlier one, so it is run on the smaller lists only).
#include "engine/InsertRack.h"
#include "model/BoundedParse.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// A list as scans write it: VST3 and LV2 entries from a few dozen makers,
// each maker's bundles in its own folder, a few excluded files.
juce::File listFile (int count)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("bk-bench-plugins-" + juce::String (count) + ".xml");
    if (file.existsAsFile())
        return file;

    // Written element by element: appending a child to an XmlElement walks
    // its list, which would take minutes for the largest list.
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<KNOWNPLUGINS>\n";
    const auto element = juce::XmlElement::TextFormat().withoutHeader().singleLine();
    juce::Random random (count);
    for (int i = 0; i < count; ++i)
    {
        juce::PluginDescription d;
        const bool lv2 = i % 3 == 0;
        const auto maker = "Maker " + juce::String (random.nextInt (40));
        d.name = maker + " " + juce::String (i) + (lv2 ? " Filter" : " Compressor");
        d.descriptiveName = d.name;
        d.pluginFormatName = lv2 ? "LV2" : "VST3";
        d.category = lv2 ? "Filter" : "Fx|Dynamics";
        d.manufacturerName = maker;
        d.version = "1." + juce::String (i % 10);
        d.fileOrIdentifier = lv2 ? "http://" + maker.replace (" ", "").toLowerCase() + ".example/lv2/plugin" + juce::String (i)
                                 : "/usr/lib/vst3/" + maker + "/" + d.name + ".vst3";
        d.uniqueId = d.deprecatedUid = 0x10000 + i;
        d.numInputChannels = d.numOutputChannels = 2;
        d.lastFileModTime = d.lastInfoUpdateTime = juce::Time (1700000000000 + i);
        out << "  " << d.createXml()->toString (element) << "\n";
        if (i % 500 == 0)
        {
            juce::XmlElement excluded ("BLACKLISTED");
            excluded.setAttribute ("id", "/usr/lib/vst3/Broken " + juce::String (i) + ".vst3");
            out << "  " << excluded.toString (element) << "\n";
        }
    }
    out << "</KNOWNPLUGINS>\n";
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

void BM_PluginListLoad (benchmark::State& state)
{
    const auto file = listFile ((int) state.range (0));
    for (auto _ : state)
    {
        juce::KnownPluginList list;
        const auto xml = bk::parseXmlBounded (file, bk::documentLimits::pluginList);
        if (xml == nullptr)
        {
            state.SkipWithError ("the list was refused");
            return;
        }
        bk::InsertRack::restoreKnownPlugins (list, *xml);
        benchmark::DoNotOptimize (list.getNumTypes());
    }
    state.counters["entries"] = (double) state.range (0);
}
BENCHMARK (BM_PluginListLoad)->Arg (2000)->Arg (20000)->Arg (100000)->Unit (benchmark::kMillisecond)->MinTime (0.5);

// The reference: JUCE's reader on the same files.
void BM_PluginListLoadJuce (benchmark::State& state)
{
    const auto file = listFile ((int) state.range (0));
    for (auto _ : state)
    {
        juce::KnownPluginList list;
        const auto xml = bk::parseXmlBounded (file, bk::documentLimits::pluginList);
        if (xml == nullptr)
        {
            state.SkipWithError ("the list was refused");
            return;
        }
        list.recreateFromXml (*xml);
        benchmark::DoNotOptimize (list.getNumTypes());
    }
    state.counters["entries"] = (double) state.range (0);
}
BENCHMARK (BM_PluginListLoadJuce)->Arg (2000)->Arg (bk::InsertRack::maxKnownPluginTypes)->Unit (benchmark::kMillisecond)->MinTime (0.5);
} // namespace

BENCHMARK_MAIN();
