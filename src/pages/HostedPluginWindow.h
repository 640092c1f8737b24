#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// A hosted insert plug-in's editor in a desktop window of its own. The window
// shares ownership of the plug-in instance, so the instance outlives the
// editor it shows whatever happens to the slot meanwhile; the editor goes
// first when the window is destroyed, the window's hold on the instance last.
//
// However the window goes, its editor goes with it: closed by its close
// button or the window manager, its X window destroyed from outside (a tool,
// a crashed compositor), the plug-in's own embedded window destroyed, or the
// plug-in's window saying it has closed. The editor goes before anything
// else is done, and the host stops driving the plug-in's window before that
// window is let go; then the owner is told through onClose.
//
// Every pixel of the window is painted: an editor that keeps its own size
// (most plug-in windows) sits in the middle of the window's own background
// where the window is larger than it, and the window is not resized by
// hand; an editor that can be resized fills the window, which can.
class HostedPluginWindow : public juce::DocumentWindow
{
public:
    static constexpr int minWidth = 280;
    static constexpr int minHeight = 160;

    // Shows the plug-in's own editor, or a generic parameter editor when it has
    // none or its own does not start, centred on the main screen at least
    // minWidth x minHeight.
    explicit HostedPluginWindow (std::shared_ptr<juce::AudioPluginInstance> instance);
    ~HostedPluginWindow() override;

    void closeButtonPressed() override;

    const juce::AudioPluginInstance* getInstance() const noexcept { return instance.get(); }

    // The editor shown (the plug-in's own or the generic one); none once the
    // window has lost its X window.
    juce::AudioProcessorEditor* getEditor() const noexcept;
    // Whether the editor fills the window (it can be resized).
    bool editorFills() const noexcept;

    // Called by the close button, the window manager's close, and when the
    // window's X window or the plug-in's own window is gone; whoever owns the
    // window deletes it here and nothing of the window is touched after the
    // call.
    std::function<void()> onClose;

    // The window's X window, or the plug-in's window in it, was destroyed
    // from outside: the editor goes at once, then onClose is called.
    // Message thread; once only.
    void nativeWindowGone();
    bool isNativeWindowGone() const noexcept { return windowGone; }

    // Empty, or why the plug-in's own editor is not shown (it has one, but it
    // did not start): the window then shows the generic parameter editor.
    const juce::String& getProblem() const noexcept { return problem; }

private:
    // While any plug-in window is open, an X error that nothing in the
    // process would handle (Xlib's own handler, which ends the process) is
    // ignored, as the Standalone instrument ignores X errors; a handler the
    // host installed is left to do its work. Plug-in windows open X
    // connections of their own, and some make requests that fail on them
    // harmlessly (hosts built on GTK ignore errors on connections they did
    // not open). Made before the editor, gone after it.
    struct XErrorsHandled
    {
        XErrorsHandled();
        ~XErrorsHandled();
        XErrorsHandled (const XErrorsHandled&) = delete;
        XErrorsHandled& operator= (const XErrorsHandled&) = delete;
    };
    XErrorsHandled xErrorsHandled;

    // The window's content: the editor, on the window's background.
    class EditorHolder;
    EditorHolder* holder() const noexcept;

    std::shared_ptr<juce::AudioPluginInstance> instance;
    juce::String problem;
    bool windowGone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostedPluginWindow)
};
