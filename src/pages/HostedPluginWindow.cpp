#include "pages/HostedPluginWindow.h"

#include "engine/KeptLibraries.h"
#include "look/Colours.h"

#include <algorithm>
#include <utility>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
// Xlib's error handler type, without Xlib's headers (JUCE loads the library
// itself at run time).
using XErrorHandler = int (*) (void* display, void* event);
using SetErrorHandler = XErrorHandler (*) (XErrorHandler);

SetErrorHandler setErrorHandler()
{
    static const auto function = []() -> SetErrorHandler
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        return x11 != nullptr ? reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")) : nullptr;
    }();
    return function;
}

int ignoreXError (void*, void*) { return 0; }

// Message thread only: plug-in windows are made and destroyed there.
int openWindows = 0;
bool handlerInstalled = false;
XErrorHandler xlibDefault = nullptr;
#endif

// The plug-in windows open now; message thread only.
std::vector<HostedPluginWindow*>& openPluginWindows()
{
    static std::vector<HostedPluginWindow*> windows;
    return windows;
}

#if JUCE_LINUX || JUCE_BSD
// An X window JUCE's connection heard was destroyed, and the component it
// was embedded in, if any (see cmake/JuceXEmbed.cmake): the plug-in window
// whose X window it was, or that holds the component, has lost its window.
void xWindowDestroyed (unsigned long window, juce::Component* embedder)
{
    // A copy: a window told goes (and leaves the list) at once.
    const auto open = openPluginWindows();
    for (auto* w : open)
    {
        const auto& now = openPluginWindows();
        if (std::find (now.begin(), now.end(), w) == now.end())
            continue;
        const auto* peer = w->getPeer();
        const bool itsWindow =
            peer != nullptr && (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() == window;
        if (itsWindow || (embedder != nullptr && w->isParentOf (embedder)))
            w->nativeWindowGone();
    }
}
#endif
} // namespace

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// Added to JUCE's XEmbedComponent by cmake/JuceXEmbed.cmake.
void juce_setXWindowDestroyedListener (void (*listener) (unsigned long, Component*));
} // namespace juce
#endif

HostedPluginWindow::XErrorsHandled::XErrorsHandled()
{
#if JUCE_LINUX || JUCE_BSD
    JUCE_ASSERT_MESSAGE_THREAD
    if (openWindows++ > 0)
        return;
    auto* set = setErrorHandler();
    if (set == nullptr)
        return;
    // Xlib gives no way to ask for the handler in force but setting one:
    // setting none puts Xlib's own in force and returns the one before;
    // setting that back returns Xlib's own.
    const auto before = set (nullptr);
    xlibDefault = set (before);
    if (before == xlibDefault)
    {
        set (ignoreXError);
        handlerInstalled = true;
    }
#endif
}

HostedPluginWindow::XErrorsHandled::~XErrorsHandled()
{
#if JUCE_LINUX || JUCE_BSD
    JUCE_ASSERT_MESSAGE_THREAD
    if (--openWindows > 0 || ! handlerInstalled)
        return;
    handlerInstalled = false;
    auto* set = setErrorHandler();
    // Xlib's own comes back, unless something installed a handler of its own
    // meanwhile: that one stays.
    if (const auto current = set (xlibDefault); current != ignoreXError)
        set (current);
#endif
}

HostedPluginWindow::HostedPluginWindow (std::shared_ptr<juce::AudioPluginInstance> plugin)
    : juce::DocumentWindow (plugin != nullptr ? plugin->getPluginDescription().name : juce::String(),
                            bk::colours::card, juce::DocumentWindow::closeButton, true),
      instance (std::move (plugin))
{
    openPluginWindows().push_back (this);
#if JUCE_LINUX || JUCE_BSD
    static const bool listening = []
    {
        juce::juce_setXWindowDestroyedListener (xWindowDestroyed);
        return true;
    }();
    juce::ignoreUnused (listening);
#endif
    setUsingNativeTitleBar (true);

    if (instance != nullptr)
    {
        juce::AudioProcessorEditor* editor = nullptr;
        if (instance->hasEditor())
        {
            // The window's library stays loaded once it has been (see KeptLibraries.h).
            const bk::KeepLoadedLibraries keep;
            editor = instance->createEditorIfNeeded();
        }
        if (editor == nullptr)
        {
            // A plug-in's own window can fail to start (an LV2 UI that refuses
            // its host): its controls are still there.
            if (instance->hasEditor())
                problem = getName() + "'s own window did not open: showing its controls instead";
            editor = new juce::GenericAudioProcessorEditor (*instance);
        }
        setContentOwned (editor, true);
    }

    setResizable (true, false);
    centreWithSize (juce::jmax (getWidth(), minWidth), juce::jmax (getHeight(), minHeight));
    setVisible (true);
    toFront (true);
}

HostedPluginWindow::~HostedPluginWindow()
{
    auto& open = openPluginWindows();
    open.erase (std::remove (open.begin(), open.end(), this), open.end());
    // The editor refers to its instance: it goes while the instance is alive.
    clearContentComponent();
    // While X errors are still handled: an X window destroyed from outside
    // makes its destruction here fail.
    removeFromDesktop();
    instance.reset();
}

void HostedPluginWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

void HostedPluginWindow::nativeWindowGone()
{
    if (std::exchange (windowGone, true))
        return;
    // Deleting the editor stops the host's calls into the plug-in's window
    // first, then lets that window go, before anything else can call it.
    clearContentComponent();
    if (onClose)
        onClose();
}
