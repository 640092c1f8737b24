# JUCE 7.0.5's file browser (FileBrowserComponent, the body of JUCE's own
# file chooser, which every chooser of the instrument and the Standalone
# shows where no zenity or kdialog is installed) puts the highlighted row's
# name back into its file box whenever the box loses the keyboard focus in
# an open chooser. A click on Open takes the focus first: a name the user
# typed with another row highlighted is replaced before Open reads the box,
# and the highlighted file is opened instead, with nothing shown.
#
# This makes a copy of that source file at configure time in which the box
# keeps what was typed when it loses the focus (a row clicked still writes
# its name into the box, as before), and compiles the gui-basics module with
# it. The change must find its text in JUCE's file exactly once, so another
# JUCE version fails here rather than building unmended.

include("${CMAKE_CURRENT_LIST_DIR}/JucePatch.cmake")

function(bk_patch_juce_file_browser)
    bk_juce_module_unity(unity juce_gui_basics juce_gui_basics.cpp)
    get_filename_component(module "${unity}" DIRECTORY)
    set(original "${module}/filebrowser/juce_FileBrowserComponent.cpp")

    file(READ "${original}" text)
    bk_change_once(text
        "    filenameBox.onFocusLost  = [this]\n    {\n        if (! isSaveMode())\n            selectionChanged();\n    };\n"
        "    // What the box holds is what Open takes: it keeps what was typed when\n    // it loses the focus (to the click on Open, say).\n"
        "JUCE's FileBrowserComponent")
    bk_use_patched_copy(juce_gui_basics "${unity}" filebrowser/juce_FileBrowserComponent.cpp
                        "${CMAKE_BINARY_DIR}/juce_file_browser" "${text}")
    # The file the copy is made from (the tests patch it again in a folder of
    # their own).
    set(BK_JUCE_FILE_BROWSER_SOURCE "${original}" PARENT_SCOPE)
endfunction()
