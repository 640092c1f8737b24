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

// The window's content: the editor, in the middle of the window's own
// background where the window is larger than the editor (a plug-in's view
// smaller than the window's least size, or one that does not take the size
// it is given), so that nothing of the window is left unpainted. A plug-in
// that resizes its view resizes the window.
class HostedPluginWindow::EditorHolder : public juce::Component
{
public:
    explicit EditorHolder (juce::AudioProcessorEditor* shown)
        : fills (shown->isResizable() || dynamic_cast<juce::GenericAudioProcessorEditor*> (shown) != nullptr),
          editor (shown)
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        fitToEditor();
    }

    ~EditorHolder() override
    {
        // The plug-in forgets its editor before the editor goes.
        editor->processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    void paint (juce::Graphics& g) override { g.fillAll (bk::colours::card); }

    void resized() override
    {
        const juce::ScopedValueSetter<bool> placingNow (placing, true);
        if (fills)
            editor->setSize (getWidth(), getHeight());
        // Whatever size the editor took.
        editor->setTopLeftPosition ((getWidth() - editor->getWidth()) / 2, (getHeight() - editor->getHeight()) / 2);
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor.get() && ! placing)
            fitToEditor();
    }

    // The editor is resized with the window (it can be), else it keeps its
    // own size.
    const bool fills;

private:
    // The window's size for the editor's: at least minWidth x minHeight.
    void fitToEditor()
    {
        const auto before = getBounds();
        setSize (juce::jmax (editor->getWidth(), minWidth), juce::jmax (editor->getHeight(), minHeight));
        if (getBounds() == before)
            resized();
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool placing = false;
};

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
        auto* content = new EditorHolder (editor);
        setContentOwned (content, true);
        setResizable (content->fills, false);
        if (content->fills)
            setResizeLimits (minWidth, minHeight, 1 << 14, 1 << 14);
    }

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

HostedPluginWindow::EditorHolder* HostedPluginWindow::holder() const noexcept
{
    return dynamic_cast<EditorHolder*> (getContentComponent());
}

juce::AudioProcessorEditor* HostedPluginWindow::getEditor() const noexcept
{
    auto* content = holder();
    return content != nullptr ? content->getEditor() : nullptr;
}

bool HostedPluginWindow::editorFills() const noexcept
{
    auto* content = holder();
    return content != nullptr && content->fills;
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
