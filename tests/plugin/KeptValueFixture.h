#pragma once

// The tests' own LV2 plug-in (lv2-fixture/KeptValue.c, one "level" port, 0.5
// by default) and its window, as the hosting tests use them: the bundle put
// where JUCE's LV2 host looks, the window library's test functions, and
// blocks rendered as a host renders them.
#include "engine/InsertRack.h"
#include "pages/PagesTestSupport.h"
#include "plugin/TestXClient.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace bk::test
{
inline const juce::String keptValueUri ("https://quorvel.example/tests/kept-value");

// The fixture's bundle where JUCE's LV2 host looks (it reads no LV2_PATH):
// in ~/.lv2 of the tests' private home.
inline juce::File keptValueBundle()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".lv2/kept-value.lv2");
}

// Copies the built bundle there, and maps the plug-in's library for good,
// so the leak checker can follow what its data holds.
inline void installKeptValue()
{
    const juce::File built (BK_LV2_FIXTURES "/kept-value.lv2");
    keptValueBundle().deleteRecursively();
    ASSERT_TRUE (keptValueBundle().getParentDirectory().createDirectory());
    ASSERT_TRUE (built.copyDirectoryTo (keptValueBundle()));
    dlopen (keptValueBundle().getChildFile ("KeptValue.so").getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NODELETE);
}

// The plug-in's description as JUCE's LV2 host finds it, written as the
// instrument's list of known plug-ins (as a scan would write it).
inline void listKeptValue (juce::PluginDescription& found)
{
    juce::OwnedArray<juce::PluginDescription> types;
    juce::LV2PluginFormat().findAllTypesForFile (types, keptValueUri);
    ASSERT_EQ (types.size(), 1);
    found = *types[0];
    juce::KnownPluginList list;
    list.addType (found);
    ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (list.createXml()->toString()));
}

// The plug-in window's library, as the host loaded it: its test functions.
struct KeptValueWindow
{
    struct Calls
    {
        int idles = 0, afterClosing = 0, afterCleanup = 0, cleanups = 0;
    };

    KeptValueWindow()
    {
        library = dlopen (keptValueBundle().getChildFile ("KeptValueUi.so").getFullPathName().toRawUTF8(),
                          RTLD_NOW | RTLD_NODELETE);
        if (library == nullptr)
            return;
        write = reinterpret_cast<int (*) (float)> (dlsym (library, "keptValueUiWrite"));
        shown = reinterpret_cast<float (*)()> (dlsym (library, "keptValueUiShown"));
        window = reinterpret_cast<unsigned long (*)()> (dlsym (library, "keptValueUiWindow"));
        closeAtNextIdle = reinterpret_cast<void (*)()> (dlsym (library, "keptValueUiCloseAtNextIdle"));
        callsOf = reinterpret_cast<void (*) (int*, int*, int*, int*)> (dlsym (library, "keptValueUiCalls"));
        viewOf = reinterpret_cast<void (*) (int*, int*, unsigned long*)> (dlsym (library, "keptValueUiView"));
    }

    bool loaded() const
    {
        return write != nullptr && shown != nullptr && window != nullptr && closeAtNextIdle != nullptr
               && callsOf != nullptr && viewOf != nullptr;
    }

    // The view the window draws at its idle calls: its size and colour
    // (0xRRGGBB).
    struct View
    {
        int width = 0, height = 0;
        unsigned long colour = 0;
    };
    View view() const
    {
        View v;
        viewOf (&v.width, &v.height, &v.colour);
        return v;
    }

    // What the host did with the windows: idle calls of the open window,
    // those after it said it had closed, those after it was let go, and the
    // windows let go.
    Calls calls() const
    {
        Calls c;
        callsOf (&c.idles, &c.afterClosing, &c.afterCleanup, &c.cleanups);
        return c;
    }

    void* library = nullptr;
    int (*write) (float) = nullptr;      // as a control of the open window, dragged
    float (*shown)() = nullptr;          // what the host last sent the open window
    unsigned long (*window)() = nullptr; // the open window's X window
    void (*closeAtNextIdle)() = nullptr; // its next idle call says it has closed
    void (*callsOf) (int*, int*, int*, int*) = nullptr;
    void (*viewOf) (int*, int*, unsigned long*) = nullptr;
};

// What the tests that open the plug-in's window share: the bundle installed
// for the suite, the plug-in listed for each test, a connection of the
// test's own to the X server, and the window's library.
template <typename Base = ::testing::Test>
class KeptValueWindowTest : public Base
{
protected:
    static void SetUpTestSuite()
    {
        provideWindowManagerAtoms();
        installKeptValue();
    }

    static void TearDownTestSuite() { keptValueBundle().deleteRecursively(); }

    void SetUp() override
    {
        if (! x.connected())
            GTEST_SKIP() << "no libX11 or no display";
        ASSERT_TRUE (window.loaded()) << "the fixture's window library is not built";
        listKeptValue (keptValue);
    }

    void TearDown() override
    {
        drainMessages();
        bk::InsertRack::pluginListFile().deleteFile();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TestXClient x;
    KeptValueWindow window;
    juce::PluginDescription keptValue;
};

// Blocks as a host renders them, under the instrument's callback lock.
inline void renderBlocks (BrakkonAudioProcessor& proc, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        const juce::ScopedLock sl (proc.getCallbackLock());
        proc.processBlock (buffer, midi);
    }
}
} // namespace bk::test
