// Loads the built VST3 and LV2 plug-ins through JUCE's hosting, as a host
// would, and checks what the host sees.
#include "../../tools/BuiltPlugin.h"

#include "processor/BrakkonAudioProcessor.h"
#include "support/MessageLoop.h"
#include "support/WavFiles.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The VST3 SDK's interfaces as JUCE ships them (its headers are not warning-free).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <dlfcn.h>

using bk::test::live;

// The leak checker of Debian 12's GCC runtime crashes at exit while it walks
// the dynamic thread-local storage that the hosted plug-in libraries leave
// behind. Thread-local storage is therefore not used as a root of reachable
// memory in this program: that can only add leak reports, never hide one.
extern "C" const char* __lsan_default_options()
{
    return "use_tls=0";
}

namespace
{
const char* const lv2Uri = "https://quorvel.example/plugins/brakkon-yoq";

const char* const busNames[] = { "Main", "Drums", "Synth", "Sub", "Sample",
                                  "Out 1", "Out 2", "Out 3", "Out 4",
                                  "Out 5", "Out 6", "Out 7", "Out 8" };

enum class Format
{
    vst3,
    lv2
};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}

void PrintTo (Format format, std::ostream* os)
{
    *os << (format == Format::vst3 ? "VST3" : "LV2");
}

// Loads one build of the plug-in as a host does (a skip when it is not built).
void loadPlugin (Format format, juce::AudioPluginFormatManager& formats,
                 juce::OwnedArray<juce::PluginDescription>& types, juce::File& bundle,
                 std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    if (format == Format::vst3)
    {
        bundle = bk::tools::builtBundle ("VST3", "BRAKKON YOQ.vst3");
        if (bundle == juce::File())
            GTEST_SKIP() << "the VST3 plug-in is not built (configure with -DBK_BUILD_PLUGIN=ON)";
        formats.addFormat (new juce::VST3PluginFormat());
        formats.getFormat (formats.getNumFormats() - 1)->findAllTypesForFile (types, bundle.getFullPathName());
    }
    else
    {
        bundle = bk::tools::builtBundle ("LV2", "BRAKKON YOQ.lv2");
        if (bundle == juce::File())
            GTEST_SKIP() << "the LV2 plug-in is not built (configure with -DBK_BUILD_PLUGIN=ON)";
        // The LV2 format scans its default folders, the user's "~/.lv2"
        // among them, when it is made: link the built bundle there (the
        // test's HOME is a private temporary folder).
        ASSERT_TRUE (bk::tools::linkIntoUserLv2 (bundle));
        formats.addFormat (new juce::LV2PluginFormat());
        formats.getFormat (formats.getNumFormats() - 1)->findAllTypesForFile (types, lv2Uri);
    }

    ASSERT_EQ (types.size(), 1) << "no plug-in found in " << bundle.getFullPathName();

    juce::String error;
    instance = formats.createPluginInstance (*types[0], 44100.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
}

class PluginHostingTest : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override { loadPlugin (GetParam(), formats, types, bundle, instance); }

    void TearDown() override
    {
        instance.reset();
        // Let the plug-in's pending messages run before the formats go.
        bk::test::drainMessages();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> types;
    juce::File bundle;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_P (PluginHostingTest, DescribesItselfAsAnInstrument)
{
    EXPECT_EQ (instance->getName(), juce::String ("BRAKKON YOQ"));
    EXPECT_TRUE (types[0]->isInstrument);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 0);
    // LV2 hosts list the one program as a preset, by its name (the VST3
    // wrapper lists programs only when there are several).
    if (GetParam() == Format::lv2)
    {
        ASSERT_EQ (instance->getNumPrograms(), 1);
        EXPECT_EQ (instance->getProgramName (0), juce::String ("BRAKKON YOQ"));
    }
}

// The LV2 bundle's description names its one preset and gives the maker's
// address as a mail address (an empty one reads as the plug-in's own file).
TEST_P (PluginHostingTest, TheLv2DescriptionNamesThePresetAndTheMakersAddress)
{
    if (GetParam() != Format::lv2)
        GTEST_SKIP() << "LV2 only";
    juce::String description;
    for (const auto& ttl : bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        description << ttl.loadFileAsString();
    EXPECT_TRUE (description.contains ("rdfs:label \"BRAKKON YOQ\""));
    EXPECT_FALSE (description.contains ("rdfs:label \"\""));
    EXPECT_TRUE (description.contains ("foaf:mbox <mailto:info@quorvel.example>"));
    EXPECT_FALSE (description.contains ("foaf:mbox <>"));
}

// The VST3 factory names the maker with a plain mail address (the "mailto:"
// form belongs to LV2's description only).
TEST_P (PluginHostingTest, TheVst3FactoryGivesThePlainMailAddress)
{
    if (GetParam() != Format::vst3)
        GTEST_SKIP() << "VST3 only";
    const auto library = bundle.getChildFile ("Contents/x86_64-linux/BRAKKON YOQ.so");
    // Already loaded (and entered) by the host above: this only finds it.
    auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE (handle, nullptr) << library.getFullPathName();
    using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*) ();
    const auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
    ASSERT_NE (getFactory, nullptr);
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    Steinberg::PFactoryInfo info;
    EXPECT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    factory->release();
    dlclose (handle);
    EXPECT_STREQ (info.email, "info@quorvel.example");
    EXPECT_STREQ (info.vendor, "Quorvel");
}

TEST_P (PluginHostingTest, OffersThirteenStereoOutputsWithOnlyMainEnabled)
{
    ASSERT_EQ (instance->getBusCount (false), 13);
    for (int i = 0; i < 13; ++i)
    {
        auto* bus = instance->getBus (false, i);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), juce::String (busNames[i]));
        EXPECT_EQ (bus->isEnabled(), i == 0) << busNames[i];
    }
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
}

TEST_P (PluginHostingTest, HostCanEnableTheStemAndFreeOutputs)
{
    auto layout = instance->getBusesLayout();
    layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (12) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (instance->setBusesLayout (layout));
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 6);

    auto mono = instance->getBusesLayout();
    mono.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (instance->checkBusesLayoutSupported (mono));
}

TEST_P (PluginHostingTest, PublishesNoParametersOfItsOwn)
{
    // The wrappers add a bypass switch for the host, and the VST3 wrapper one
    // stand-in per MIDI controller and channel (VST3 carries controllers as
    // parameters; that is how controllers 120 and 123 reach the instrument).
    // Nothing else may appear.
    for (auto* p : instance->getParameters())
    {
        const auto name = p->getName (100);
        const bool fromWrapper = p == instance->getBypassParameter()
                                 || (GetParam() == Format::vst3 && name.startsWith ("MIDI CC "));
        EXPECT_TRUE (fromWrapper) << name;
    }
    ASSERT_NE (instance->getBypassParameter(), nullptr);
}

TEST_P (PluginHostingTest, HasOneProgramAndATenthOfASecondOfTail)
{
    if (GetParam() == Format::vst3)
    {
        // The VST3 wrapper publishes a program list only for more than one
        // program, so a host sees none; it reports the tail in samples.
        EXPECT_EQ (instance->getNumPrograms(), 0);
        EXPECT_NEAR (instance->getTailLengthSeconds(), 0.1, 1.0 / 44100.0);
    }
    else
    {
        // LV2 has no way to report a tail; its wrapper lists the one
        // program, by the instrument's name.
        EXPECT_EQ (instance->getNumPrograms(), 1);
        EXPECT_EQ (instance->getProgramName (0), juce::String ("BRAKKON YOQ"));
    }
}

TEST_P (PluginHostingTest, RendersSilenceWithoutSoundsLoaded)
{
    instance->setPlayConfigDetails (0, instance->getTotalNumOutputChannels(), 44100.0, 512);
    instance->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0);
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        midi.clear();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.0f);
    }
    instance->releaseResources();
}

// Puts the instrument's own state chunk into the container the hosting
// format keeps it in, as a host does when it reopens a project.
juce::MemoryBlock wrapForHost (Format format, juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk)
{
    return bk::tools::hostStateWithChunk (format == Format::vst3, instance, chunk);
}

// A short stereo tone, written as a 24-bit WAV file.
void writeTone (const juce::File& file)
{
    juce::AudioBuffer<float> audio (2, 22050);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.5f * (float) std::sin (0.05 * i));
    ASSERT_TRUE (bk::test::writeWav (file, audio, 44100.0, 24));
}

// Restores, as the host's project, an idea with the sound on pad 1 of bank 1,
// plays that pad's note and gives the loudest sample the host received.
void playARestoredPad (Format format, juce::AudioPluginInstance& instance, const juce::File& sound, float& peak)
{
    peak = 0.0f;
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor saved;
        live (saved).idea.crate.banks[0].pads[0].layers[0].path = sound.getFullPathName();
        live (saved).idea.crate.banks[0].pads[0].layers[0].name = "tone";
        saved.getStateInformation (chunk);
    }
    const auto hostState = wrapForHost (format, instance, chunk);
    ASSERT_FALSE (hostState.isEmpty()) << "the host's state container is not the expected one";
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());

    instance.setPlayConfigDetails (0, instance.getTotalNumOutputChannels(), 44100.0, 512);
    instance.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (instance.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0);
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        instance.processBlock (buffer, midi);
        midi.clear();
        peak = std::max (peak, buffer.getMagnitude (0, 0, 512));
    }
    instance.releaseResources();
}

TEST_P (PluginHostingTest, ANoteOnALoadedPadSoundsAtTheHostsOutput)
{
    const bk::test::TempFolder folder ("bk-hosting");
    const auto sound = folder.dir.getChildFile ("tone.wav");
    ASSERT_NO_FATAL_FAILURE (writeTone (sound));
    float peak = 0.0f;
    ASSERT_NO_FATAL_FAILURE (playARestoredPad (GetParam(), *instance, sound, peak));
    EXPECT_GT (peak, 0.1f);
}

// A host may load the VST3 and the LV2 build side by side in one process
// (a project that uses both, or a scan that loads each). Each build keeps its
// own state: the one loaded second reads a restored project as well as the
// first.
TEST (PluginHostingInOneProcess, BothFormatsLoadedTogetherEachPlayARestoredPad)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const bk::test::TempFolder folder ("bk-hosting-both");
    const auto sound = folder.dir.getChildFile ("tone.wav");
    ASSERT_NO_FATAL_FAILURE (writeTone (sound));

    struct Hosted
    {
        juce::AudioPluginFormatManager formats;
        juce::OwnedArray<juce::PluginDescription> types;
        juce::File bundle;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };
    Hosted vst3, lv2;
    ASSERT_NO_FATAL_FAILURE (loadPlugin (Format::vst3, vst3.formats, vst3.types, vst3.bundle, vst3.instance));
    if (::testing::Test::IsSkipped())
        return;
    float vst3Peak = 0.0f;
    ASSERT_NO_FATAL_FAILURE (playARestoredPad (Format::vst3, *vst3.instance, sound, vst3Peak));
    EXPECT_GT (vst3Peak, 0.1f) << "VST3";

    ASSERT_NO_FATAL_FAILURE (loadPlugin (Format::lv2, lv2.formats, lv2.types, lv2.bundle, lv2.instance));
    if (::testing::Test::IsSkipped())
        return;
    float lv2Peak = 0.0f;
    ASSERT_NO_FATAL_FAILURE (playARestoredPad (Format::lv2, *lv2.instance, sound, lv2Peak));
    EXPECT_GT (lv2Peak, 0.1f) << "LV2, loaded beside the VST3";

    vst3.instance.reset();
    lv2.instance.reset();
    bk::test::drainMessages();
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHostingTest, ::testing::Values (Format::vst3, Format::lv2), formatName);
} // namespace
