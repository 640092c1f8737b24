// Installed LV2 plug-ins with OpenGL windows of their own (Debian's x42
// plug-ins) and one whose window makes X requests that fail on a connection
// of its own (LSP's room builder), loaded into an insert slot and shown in
// the instrument's plug-in window while audio runs through them: their own
// window opens and runs, and closing and removing them leaves the process as
// it was. The test process, like a host that installs no X error handler of
// its own, is ended by Xlib's handler on any X error nothing else handles.
//
// Then the plug-in window's own part in that, with a plug-in of the test's
// own and an X error made on purpose.
#include "engine/InsertRack.h"
#include "pages/HostedPluginWindow.h"
#include "pages/PagesTestSupport.h"
#include "plugin/TestXClient.h"
#include "support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

#include <dlfcn.h>

namespace
{
struct Case
{
    const char* uri;
    const char* library; // the plug-in's own library
    const char* ui;      // its window's library
    const char* loaded = nullptr; // a library its window loads itself
};

// The x42 URIs have a fragment ("#stereo"): the part a window must be told
// to know which plug-in it shows. The room builder's window draws through X
// shared memory on a connection of its own, and every such request fails
// there with BadMatch (it does under jalv as well, whose toolkit ignores
// errors on connections it did not open).
const Case cases[] = {
    { "http://gareus.org/oss/lv2/fil4#stereo", "/usr/lib/lv2/fil4.lv2/fil4.so", "/usr/lib/lv2/fil4.lv2/fil4UI_gl.so" },
    { "http://gareus.org/oss/lv2/sisco#Stereo", "/usr/lib/lv2/sisco.lv2/sisco.so", "/usr/lib/lv2/sisco.lv2/siscoUI_gl.so" },
    { "http://gareus.org/oss/lv2/dpl#stereo", "/usr/lib/lv2/dpl.lv2/dpl.so", "/usr/lib/lv2/dpl.lv2/dplUI_gl.so" },
    { "http://lsp-plug.in/plugins/lv2/room_builder_stereo", "/usr/lib/lv2/lsp-plugins.lv2/lsp-plugins-lv2-1.2.5.so",
      "/usr/lib/lv2/lsp-plugins.lv2/lsp-plugins-lv2ui-1.2.5.so", "/usr/lib/liblsp-r3d-glx-lib-1.0.8.so" },
};

class HostedUiTest : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite() { bk::test::provideWindowManagerAtoms(); }

    // The installed plug-in in slot 0 of a prepared rack in `loaded`; left
    // null (the test skipped or failed) when it cannot be.
    void load (const Case& c, std::unique_ptr<bk::InsertRack>& loaded)
    {
        if (! juce::File (c.library).existsAsFile() || ! juce::File (c.ui).existsAsFile())
            GTEST_SKIP() << c.uri << " is not installed (Debian's x42-plugins and lsp-plugins-lv2)";
        // The libraries stay mapped after their instances go, so the leak checker
        // can still follow what their static data holds at exit and name the
        // library of what they never free (the leak suppressions name them). The
        // OpenGL driver under Xvfb is among them: Mesa unloads it when the
        // window's own X connection closes.
        for (const auto* so : { c.library, c.ui, c.loaded, "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so" })
            if (so != nullptr)
                dlopen (so, RTLD_NOW | RTLD_NODELETE);

        // A list that knows the plug-in, as a scan would write it.
        {
            bk::InsertRack scanner (renderLock);
            juce::OwnedArray<juce::PluginDescription> found;
            scanner.getFormats().getFormat (0)->findAllTypesForFile (found, c.uri);
            ASSERT_EQ (found.size(), 1);
            juce::KnownPluginList list;
            list.addType (*found[0]);
            ASSERT_TRUE (bk::InsertRack::pluginListFile().replaceWithText (list.createXml()->toString()));
        }

        auto rack = std::make_unique<bk::InsertRack> (renderLock);
        rack->waitForKnownList();
        rack->prepare (48000.0, 256);
        juce::String error;
        ASSERT_TRUE (rack->setSlot (0, rack->knownPlugins.getTypes()[0], error)) << error;
        loaded = std::move (rack);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::CriticalSection renderLock;
};

TEST_P (HostedUiTest, ThePlugInsOwnWindowRunsWhileAudioRuns)
{
    std::unique_ptr<bk::InsertRack> rack;
    load (GetParam(), rack);
    if (rack == nullptr)
        return;
    auto window = std::make_unique<HostedPluginWindow> (rack->getInstance (0));
    EXPECT_TRUE (window->getProblem().isEmpty()) << window->getProblem();
    auto* content = window->getEditor();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (content), nullptr) << "its own window, not the generic one";
    EXPECT_GT (content->getWidth(), 100);
    EXPECT_GT (content->getHeight(), 50);

    // A second and more of audio with the window's timers running (the
    // window's idle calls and the plug-in's messages to it): at least that
    // long and at least 20 blocks, however slowly a loaded machine draws.
    juce::AudioBuffer<float> buffer (2, 256);
    int blocks = 0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1500.0;
    const bool ran = bk::test::pumpUntil ([&]
                         {
                             for (int ch = 0; ch < 2; ++ch)
                                 for (int i = 0; i < buffer.getNumSamples(); ++i)
                                     buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (blocks * 256 + i)));
                             {
                                 const juce::ScopedLock sl (renderLock);
                                 rack->process (buffer);
                             }
                             ++blocks;
                             return blocks >= 20 && juce::Time::getMillisecondCounterHiRes() >= end;
                         },
                         120000);
    EXPECT_TRUE (ran) << blocks << " blocks in two minutes";
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));

    window.reset();
    rack->clearSlot (0);
    EXPECT_TRUE (bk::test::drainMessages());
    rack.reset();
    EXPECT_TRUE (bk::test::drainMessages());
}

// Its window's X window destroyed from outside (xdotool's windowclose, a
// compositor that crashed) while the plug-in's OpenGL window runs: the
// window closes, its editor gone first, so nothing drives the plug-in's
// window any more; the process goes on and the slot keeps its plug-in.
TEST_P (HostedUiTest, ThePlugInsOwnWindowGoesWhenItsXWindowIsDestroyed)
{
    std::unique_ptr<bk::InsertRack> rack;
    load (GetParam(), rack);
    if (rack == nullptr)
        return;
    bk::test::TestXClient x;
    if (! x.connected())
        GTEST_SKIP() << "no libX11 or no display";

    auto window = std::make_unique<HostedPluginWindow> (rack->getInstance (0));
    ASSERT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getEditor()), nullptr);
    window->onClose = [&window] { window.reset(); };
    // Its own window drawn a while (its idle calls).
    const auto drawn = juce::Time::getMillisecondCounterHiRes() + 500.0;
    EXPECT_TRUE (bk::test::pumpUntil ([&] { return juce::Time::getMillisecondCounterHiRes() >= drawn; }, 20000));

    x.destroy ((unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
    juce::AudioBuffer<float> buffer (2, 256);
    EXPECT_TRUE (bk::test::pumpUntil (
        [&]
        {
            buffer.clear();
            const juce::ScopedLock sl (renderLock);
            rack->process (buffer);
            return window == nullptr;
        },
        20000))
        << "the window stayed";
    // A while on, with the timers that drove its window running.
    const auto later = juce::Time::getMillisecondCounterHiRes() + 1000.0;
    EXPECT_TRUE (bk::test::pumpUntil ([&] { return juce::Time::getMillisecondCounterHiRes() >= later; }, 20000));
    EXPECT_NE (rack->getInstance (0), nullptr);

    rack->clearSlot (0);
    EXPECT_TRUE (bk::test::drainMessages());
    rack.reset();
    EXPECT_TRUE (bk::test::drainMessages());
}

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return juce::String (info.param.uri).fromLastOccurrenceOf ("/", false, false).replaceCharacter ('#', '_').toStdString();
}

INSTANTIATE_TEST_SUITE_P (Installed, HostedUiTest, ::testing::ValuesIn (cases), caseName);

// ---------------------------------------------------------------------------
// X errors while a plug-in window is open.

using XErrorHandler = int (*) (void* display, void* event);

struct Xlib
{
    Xlib()
    {
        lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return;
        openDisplay = reinterpret_cast<void* (*) (const char*)> (dlsym (lib, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<int (*) (void*)> (dlsym (lib, "XCloseDisplay"));
        setErrorHandler = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (dlsym (lib, "XSetErrorHandler"));
        mapWindow = reinterpret_cast<int (*) (void*, unsigned long)> (dlsym (lib, "XMapWindow"));
        sync = reinterpret_cast<int (*) (void*, int)> (dlsym (lib, "XSync"));
    }

    bool loaded() const
    {
        return openDisplay != nullptr && closeDisplay != nullptr && setErrorHandler != nullptr && mapWindow != nullptr
               && sync != nullptr;
    }

    // The handler in force, and whether it is Xlib's own (which ends the
    // process): setting none puts Xlib's own in force and returns the one
    // before, setting that back returns Xlib's own.
    XErrorHandler inForce() const
    {
        const auto before = setErrorHandler (nullptr);
        setErrorHandler (before);
        return before;
    }

    bool ownInForce() const
    {
        const auto before = setErrorHandler (nullptr);
        const auto own = setErrorHandler (before);
        return before == own;
    }

    // A request that fails (window 0 is no window) on a connection of the
    // test's own, as a plug-in's window makes them on its own; the error
    // reaches the handler in force before this returns.
    void makeError() const
    {
        void* display = openDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        madeOn = display;
        mapWindow (display, 0);
        sync (display, 0);
        closeDisplay (display);
    }

    // The connection makeError() last used: the process's other connections
    // (the windows' own) may meet errors of their own meanwhile.
    static inline void* madeOn = nullptr;

    void* lib = nullptr;
    void* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (void*) = nullptr;
    XErrorHandler (*setErrorHandler) (XErrorHandler) = nullptr;
    int (*mapWindow) (void*, unsigned long) = nullptr;
    int (*sync) (void*, int) = nullptr;
};

class PluginWindowXErrorsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { bk::test::provideWindowManagerAtoms(); }

    void SetUp() override
    {
        if (! x.loaded())
            GTEST_SKIP() << "no libX11";
    }

    std::unique_ptr<HostedPluginWindow> openWindow (const juce::String& name)
    {
        return std::make_unique<HostedPluginWindow> (std::make_shared<bk::test::FakeInstance> (name));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Xlib x;
};

// In a host that handles no X errors, an error a plug-in's window makes on a
// connection of its own does not end the process while any plug-in window is
// open; once the last one closes, Xlib's own handler is in force again.
TEST_F (PluginWindowXErrorsTest, AnErrorNothingHandlesIsIgnoredWhileAWindowIsOpen)
{
    // Xlib's own handler in force for this test, as in a host that handles
    // none (the test programs handle them as a host does).
    struct XlibsOwnInForce
    {
        explicit XlibsOwnInForce (const Xlib& lib) : x (lib), before (lib.setErrorHandler (nullptr)) {}
        ~XlibsOwnInForce() { x.setErrorHandler (before); }
        const Xlib& x;
        const XErrorHandler before;
    } xlibsOwn (x);
    ASSERT_TRUE (x.ownInForce());

    auto first = openWindow ("first");
    auto second = openWindow ("second");
    EXPECT_FALSE (x.ownInForce());
    x.makeError(); // Xlib's own handler would end the test process here
    EXPECT_TRUE (bk::test::drainMessages());

    first.reset();
    EXPECT_FALSE (x.ownInForce()) << "a window is still open";
    x.makeError();

    second.reset();
    EXPECT_TRUE (x.ownInForce());
}

int errorsSeen = 0;
int countError (void* display, void*)
{
    if (display == Xlib::madeOn)
        ++errorsSeen;
    return 0;
}

// A handler the host installed stays in force and sees the errors, and stays
// when the windows close.
TEST_F (PluginWindowXErrorsTest, TheHostsOwnHandlerIsLeftInForce)
{
    const auto before = x.setErrorHandler (countError);
    errorsSeen = 0;

    auto window = openWindow ("one");
    EXPECT_EQ (x.inForce(), &countError);
    x.makeError();
    EXPECT_EQ (errorsSeen, 1);
    window.reset();
    EXPECT_EQ (x.inForce(), &countError);

    x.setErrorHandler (before);
}
} // namespace
