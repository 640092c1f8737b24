# JUCE 7.0.5's component that embeds a foreign X window (XEmbedComponent,
# which JUCE's LV2 and VST3 hosts put plug-in windows in) answers each
# resize of the embedded window by posting a message that holds the
# component's inner part by plain pointer. A window closed right after its
# plug-in's window resized itself deletes the component before that message
# runs, and the message then calls into freed memory: the process crashes in
# the message loop.
#
# This makes a copy of that source file at configure time whose message
# holds the component by safe pointer and does nothing once it is gone, and
# compiles the gui-extra module with it. The change must find its text in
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
    bk_use_patched_copy(juce_gui_extra "${unity}" native/juce_linux_XEmbedComponent.cpp
                        "${CMAKE_BINARY_DIR}/juce_xembed" "${text}")
    # The file the copy is made from (the tests patch it again in a folder of
    # their own).
    set(BK_JUCE_XEMBED_SOURCE "${original}" PARENT_SCOPE)
endfunction()
