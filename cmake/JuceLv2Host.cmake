# JUCE 7.0.5's LV2 host breaks the LV2 contract in ways that take the process
# down with some plug-ins:
#
# - it hands a plug-in's window (UI) the plug-in's URI through juce::URL,
#   which drops the fragment ("http://gareus.org/oss/lv2/fil4#stereo"
#   becomes ".../fil4"), so the window does not know its plug-in and refuses
#   to start;
# - it never checks that the window started: it keeps calling the window's
#   idle and port-event functions with the null handle, which crashes inside
#   the window's library;
# - a window whose idle call says it has closed is called on and on, and its
#   window stays;
# - it connects an audio port that has no channel in the host's buffer to
#   nothing, though every port must be connected before the plug-in runs (a
#   plug-in with a second input pair, such as x42's DJ cross-fader, then
#   crashes in its first block);
# - it never frees the scale points it asks of a port (the caller owns them),
#   so every plug-in with labelled values leaks at each load.
#
# This makes a patched copy of the one source file of JUCE's LV2 host at
# configure time (the URI passed as it is; a window that did not start
# counts as no editor, so hosts show the generic one; a window that closed
# is called no more and asks its host's window to close; a port without a
# channel gets silence of its own; the scale points freed) and compiles the audio-processors module
# with it. Each change must find its text in JUCE's file exactly once, so
# another JUCE version fails here rather than building unpatched.

include("${CMAKE_CURRENT_LIST_DIR}/JucePatch.cmake")

function(bk_patch_juce_lv2_host)
    bk_juce_module_unity(unity juce_audio_processors juce_audio_processors.cpp)
    get_filename_component(module "${unity}" DIRECTORY)
    set(original "${module}/format_types/juce_LV2PluginFormat.cpp")

    file(READ "${original}" text)
    # The plug-in's URI reaches the UI as it is.
    bk_change_once(text "    URL pluginUri;\n" "    String pluginUri;\n")
    bk_change_once(text "auto withPluginUri  (URL v)  const noexcept" "auto withPluginUri  (String v)  const noexcept")
    bk_change_once(text "Instance makeInstance (const URL& pluginUri," "Instance makeInstance (const String& pluginUri,")
    bk_change_once(text "pluginUri.toString (false).toRawUTF8()," "pluginUri.toRawUTF8(),")
    bk_change_once(text ".withPluginUri (URL (instance.instance.getUri()))"
                   ".withPluginUri (String::fromUTF8 (instance.instance.getUri()))")
    # A UI that did not start is never called, nor measured; nor is one whose
    # idle call said it has closed.
    bk_change_once(text "    LV2UI_Handle getHandle() const noexcept { return instance.get(); }\n"
                   "    LV2UI_Handle getHandle() const noexcept { return instance.get(); }\n    bool isRunning() const noexcept { return instance != nullptr && widget != nullptr && ! closed; }\n    bool closed = false; // its idle call said so: it is not called again\n")
    bk_change_once(text "            return idleCallback.extension.idle (getHandle());"
                   "        {\n            if (idleCallback.extension.idle (getHandle()) == 0)\n                return 0;\n\n            closed = true;\n            return 1;\n        }")
    # A UI that closed closes its window, as the user would: its host then
    # lets the editor go (the UI with it), and no longer drives it meanwhile.
    bk_change_once(text "    int idle() override\n    {\n        if (auto* comp = configuredEditor.get())\n            return comp->idle();\n\n        return 0;\n    }"
                   "    int idle() override\n    {\n        if (auto* comp = configuredEditor.get())\n        {\n            if (comp->idle() == 0)\n                return 0;\n\n            MessageManager::callAsync ([safe = Component::SafePointer<Component> (this)]\n            {\n                if (safe != nullptr)\n                    if (auto* peer = safe->getPeer())\n                        peer->handleUserClosingWindow();\n            });\n            return 1;\n        }\n\n        return 0;\n    }")
    bk_change_once(text "        descriptor->portEvent (getHandle(), header.portIndex, size, header.protocol, buffer);"
                   "        if (isRunning())\n            descriptor->portEvent (getHandle(), header.portIndex, size, header.protocol, buffer);")
    bk_change_once(text "        if (idleCallback.valid && idleCallback.extension.idle != nullptr)"
                   "        if (isRunning() && idleCallback.valid && idleCallback.extension.idle != nullptr)")
    bk_change_once(text "    Rectangle<int> getDetectedViewBounds() const\n    {\n"
                   "    Rectangle<int> getDetectedViewBounds() const\n    {\n        if (widget == nullptr)\n            return {};\n")
    bk_change_once(text "    int idle()\n    {\n        if (uiInstance != nullptr)\n"
                   "    bool isRunning() const { return uiInstance != nullptr && uiInstance->instance.isRunning(); }\n\n    int idle()\n    {\n        if (uiInstance != nullptr)\n")
    bk_change_once(text "    void destroyView()\n    {\n        configuredEditor = nullptr;\n    }\n"
                   "    void destroyView()\n    {\n        configuredEditor = nullptr;\n    }\n\n    bool isRunning() const { return configuredEditor != nullptr && configuredEditor->isRunning(); }\n")
    # The plug-in then has no editor of its own (hosts show a generic one).
    bk_change_once(text "        editorPointer = newEditor.get();\n"
                   "        if (! newEditor->isRunning())\n            return nullptr;\n\n        editorPointer = newEditor.get();\n")
    # Every audio port is connected before the plug-in runs.
    bk_change_once(text "                                                                             : nullptr;"
                   "                                                                             : unconnectedAudio (port.header.index, audio.getNumSamples());")
    bk_change_once(text "    lv2_shared::PortToAudioBufferMap ioMap { getBusesLayout(), declaredBusLayout };\n"
                   "    lv2_shared::PortToAudioBufferMap ioMap { getBusesLayout(), declaredBusLayout };\n\n    // Silence of its own for each audio port without a channel of the host's\n    // buffer (an output's is cleared again before each block).\n    AudioBuffer<float> unconnected;\n\n    float* unconnectedAudio (uint32_t portIndex, int numSamples)\n    {\n        if (! isPositiveAndBelow ((int) portIndex, unconnected.getNumChannels()) || numSamples > unconnected.getNumSamples())\n            return nullptr;\n        auto* data = unconnected.getWritePointer ((int) portIndex);\n        FloatVectorOperations::clear (data, numSamples);\n        return data;\n    }\n")
    bk_change_once(text "        jassert (numSamples == instance->features.getMaxBlockSize());\n"
                   "        jassert (numSamples == instance->features.getMaxBlockSize());\n\n        uint32_t audioPortEnd = 0;\n        for (const auto& port : instance->ports.getAudioPorts())\n            audioPortEnd = jmax (audioPortEnd, port.header.index + 1);\n        unconnected.setSize ((int) audioPortEnd, numSamples);\n")
    # The scale points a port gives belong to the caller.
    bk_change_once(text "    explicit ScalePoints (const LilvScalePoints* pt)\n        : points (pt) {}\n"
                   "    explicit ScalePoints (const LilvScalePoints* pt)\n        : points (pt) {}\n\n    ~ScalePoints() { lilv_scale_points_free (const_cast<LilvScalePoints*> (points)); }\n    ScalePoints (const ScalePoints&) = delete;\n    ScalePoints& operator= (const ScalePoints&) = delete;\n")
    # The copy lives elsewhere: its own includes name JUCE's folder.
    bk_change_once(text "#include \"juce_LV2Common.h\"" "#include \"${module}/format_types/juce_LV2Common.h\"")
    bk_change_once(text "#include \"juce_LV2Resources.h\"" "#include \"${module}/format_types/juce_LV2Resources.h\"")
    bk_use_patched_copy(juce_audio_processors "${unity}" format_types/juce_LV2PluginFormat.cpp
                        "${CMAKE_BINARY_DIR}/juce_lv2_host" "${text}")
    # The file the copy is made from (the tests patch it again in a folder of
    # their own).
    set(BK_JUCE_LV2_HOST_SOURCE "${original}" PARENT_SCOPE)
endfunction()
