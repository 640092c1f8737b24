#include "pages/HostedPluginWindow.h"

#include "engine/KeptLibraries.h"
#include "look/Colours.h"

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
} // namespace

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
    // The editor refers to its instance: it goes while the instance is alive.
    clearContentComponent();
    instance.reset();
}

void HostedPluginWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}
