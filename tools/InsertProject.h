#pragma once

// A project with four installed LV2 plug-ins in the master insert slots, each
// set off its defaults so that a render without it sounds different: x42's
// equaliser with its gain raised, LSP's parametric and graphic equalisers
// with a band raised and LSP's multiband compressor with its output gain
// raised. What the tool that makes such a project for a DAW and the tests
// that host the built instrument share.

#include "DemoKit.h"
#include "model/Documents.h"
#include "processor/BrakkonAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace bk::tools
{
struct ProjectInsert
{
    const char* uri;
    const char* library; // the plug-in's own library, present when it is installed
    // Parameters by the name the plug-in gives them, with their new values
    // as the plug-in shows them.
    std::vector<std::pair<const char*, const char*>> settings;
};

inline const std::vector<ProjectInsert>& projectInserts()
{
    static constexpr const char* lspLibrary = "/usr/lib/lv2/lsp-plugins.lv2/lsp-plugins-lv2-1.2.5.so";
    static const std::vector<ProjectInsert> inserts {
        { "http://gareus.org/oss/lv2/fil4#stereo", "/usr/lib/lv2/fil4.lv2/fil4.so", { { "Gain", "4" } } },
        { "http://lsp-plug.in/plugins/lv2/para_equalizer_x32_stereo", lspLibrary, { { "Output gain", "0.7" } } },
        { "http://lsp-plug.in/plugins/lv2/graph_equalizer_x32_stereo",
          lspLibrary,
          { { "Band gain 100", "3" }, { "Band gain 4K", "0.5" } } },
        { "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo", lspLibrary, { { "Output gain", "1.3" } } },
    };
    return inserts;
}

// Whether every insert of the project is installed.
inline bool projectInsertsInstalled()
{
    for (const auto& insert : projectInserts())
        if (! juce::File (insert.library).existsAsFile())
            return false;
    return true;
}

// The first `count` inserts as JUCE's LV2 format describes them (what a scan
// lists); fewer when one is not installed.
inline std::vector<juce::PluginDescription> projectInsertTypes (int count)
{
    juce::LV2PluginFormat lv2;
    std::vector<juce::PluginDescription> types;
    for (int i = 0; i < count && i < (int) projectInserts().size(); ++i)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        lv2.findAllTypesForFile (found, projectInserts()[(size_t) i].uri);
        if (found.size() == 1)
            types.push_back (*found[0]);
    }
    return types;
}

// Writes the plug-in list the instrument reads at this user's, as a scan that
// found these plug-ins writes it: where the list's path leads, as the
// instrument writes it (a link stays one). False when it could not be
// written, with the reason in `why` when given.
inline bool writeProjectPluginList (const std::vector<juce::PluginDescription>& types, juce::String* why = nullptr)
{
    juce::KnownPluginList list;
    for (const auto& type : types)
        list.addType (type);
    DocumentWriter out (InsertRack::pluginListFile());
    if (out.write (list.createXml()->toString()) && out.commit())
        return true;
    if (why != nullptr)
        *why = out.whyFailed();
    return false;
}

// Sets one of the project's inserts as the project has it. False when a
// parameter is not there.
inline bool setProjectInsert (juce::AudioPluginInstance& instance, int index)
{
    for (const auto& [name, text] : projectInserts()[(size_t) index].settings)
    {
        juce::AudioProcessorParameter* found = nullptr;
        for (auto* p : instance.getParameters())
            if (p->getName (64) == name)
                found = p;
        if (found == nullptr)
            return false;
        found->setValueNotifyingHost (found->getValueForText (text));
    }
    return true;
}

// The state chunk of an instrument whose pads hold the demo kit and whose
// insert slots hold the given plug-ins (the list read), each set as the
// project has it. Message thread; empty when an insert did not load (with
// the reason in `error`).
inline juce::MemoryBlock makeProjectState (BrakkonAudioProcessor& proc, const juce::File& kick, const juce::File& snare,
                                           const juce::File& hat, const std::vector<juce::PluginDescription>& types,
                                           juce::String& error)
{
    proc.applyIdea (demo::makeIdea (kick, snare, hat));
    auto& rack = proc.insertRack();
    rack.waitForKnownList();
    for (int i = 0; i < (int) types.size(); ++i)
    {
        if (! rack.setSlot (i, types[(size_t) i], error))
            return {};
        if (! setProjectInsert (*rack.getInstance (i), i))
        {
            error = "a setting of " + types[(size_t) i].name + " is not there";
            return {};
        }
    }
    juce::MemoryBlock state;
    proc.getStateInformation (state);
    for (int i = 0; i < (int) types.size(); ++i)
        rack.clearSlot (i);
    return state;
}
} // namespace bk::tools
