# JUCE 7.0.5's component that embeds a foreign X window (XEmbedComponent,
# which JUCE's LV2 and VST3 hosts put plug-in windows in) answers each
# resize of the embedded window by posting a message that holds the
# component's inner part by plain pointer. A window closed right after its
# plug-in's window resized itself deletes the component before that message
# runs, and the message then calls into freed memory: the process crashes in
# the message loop.
#
# Nor does JUCE do anything when an embedded window, or the window around
# it, is destroyed from outside (a tool, a crashed compositor, the plug-in's
# window ending): its hosts go on driving a plug-in window that is gone.
#
# This makes a copy of that source file at configure time whose message
# holds the component by safe pointer and does nothing once it is gone, and
# which, as JUCE's connection hears that an X window was destroyed, lets the
# component whose embedded window it was forget it and tells a listener the
# process sets (juce_setXWindowDestroyedListener, declared by whoever uses
# it) of the window and of the component it was embedded in; and compiles
# the gui-extra module with it. The change must find its text in
# JUCE's file exactly once, so another JUCE version fails here rather than
# building unmended.

include("${CMAKE_CURRENT_LIST_DIR}/JucePatch.cmake")

function(bk_patch_juce_xembed)
    bk_juce_module_unity(unity juce_gui_extra juce_gui_extra.cpp)
    get_filename_component(module "${unity}" DIRECTORY)
    set(original "${module}/native/juce_linux_XEmbedComponent.cpp")

    file(READ "${original}" text)
    bk_change_once(text
        "MessageManager::callAsync ([this] {componentMovedOrResized (owner, true, true);});"
        "MessageManager::callAsync ([safeOwner = Component::SafePointer<XEmbedComponent> (&owner)]\n                                                   {\n                                                       if (safeOwner != nullptr)\n                                                           safeOwner->updateEmbeddedBounds();\n                                                   });"
        "JUCE's XEmbedComponent")
    # The listener of destroyed windows, and how to set it.
    bk_change_once(text
        "void juce_deleteKeyProxyWindow (::Window);\n"
        "void juce_deleteKeyProxyWindow (::Window);\n\n// Told of each X window JUCE's connection hears was destroyed, and of the\n// component it was embedded in (or none); message thread.\nstatic void (*xWindowDestroyedListener) (unsigned long, Component*) = nullptr;\n\nvoid juce_setXWindowDestroyedListener (void (*) (unsigned long, Component*));\nvoid juce_setXWindowDestroyedListener (void (*listener) (unsigned long, Component*))\n{\n    xWindowDestroyedListener = listener;\n}\n"
        "JUCE's XEmbedComponent")
    # A destroyed window is no widget's client any more (nothing asks the
    # server about it again), and the listener hears of it with the
    # outermost component it was embedded in: through components that are
    # on the desktop themselves and embedded in turn, as JUCE's LV2 host
    # embeds plug-in windows.
    bk_change_once(text
        "    static Array<Pimpl*>& getWidgets()\n"
        "    static void windowDestroyed (Window w)\n    {\n        Component* embedder = nullptr;\n\n        for (auto* widget : getWidgets())\n        {\n            if (w != 0 && widget->client == w)\n            {\n                widget->client = 0;\n                widget->hasBeenMapped = false;\n                embedder = &widget->owner;\n            }\n        }\n\n        for (int depth = 0; embedder != nullptr && depth < 8; ++depth)\n        {\n            auto* peer = embedder->getPeer();\n\n            if (peer == nullptr || &peer->getComponent() != embedder)\n                break;\n\n            Component* outer = nullptr;\n\n            for (auto* widget : getWidgets())\n                if (widget->client != 0 && widget->client == (Window) peer->getNativeHandle())\n                    outer = &widget->owner;\n\n            if (outer == nullptr)\n                break;\n\n            embedder = outer;\n        }\n\n        if (xWindowDestroyedListener != nullptr)\n            xWindowDestroyedListener ((unsigned long) w, embedder);\n    }\n\n    static Array<Pimpl*>& getWidgets()\n"
        "JUCE's XEmbedComponent")
    # Told before the widgets see the event: a listener may delete some.
    bk_change_once(text
        "            if (auto w = e.xany.window)\n"
        "            if (e.type == DestroyNotify)\n                windowDestroyed (e.xdestroywindow.window);\n\n            if (auto w = e.xany.window)\n"
        "JUCE's XEmbedComponent")
    bk_use_patched_copy(juce_gui_extra "${unity}" native/juce_linux_XEmbedComponent.cpp
                        "${CMAKE_BINARY_DIR}/juce_xembed" "${text}")
    # The file the copy is made from (the tests patch it again in a folder of
    # their own).
    set(BK_JUCE_XEMBED_SOURCE "${original}" PARENT_SCOPE)
endfunction()
