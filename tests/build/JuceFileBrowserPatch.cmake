# Checks that the change to JUCE's file browser (cmake/JuceFileBrowser.cmake)
# is made where JUCE's files read as expected and refused everywhere else,
# where it would otherwise build the unmended browser without a word: the
# gui-basics unity file must include the browser's source exactly once, and
# that source must hold the focus-lost handler it removes exactly once.
#
#   cmake -DPATCH=<repo>/cmake/JuceFileBrowser.cmake -DBROWSER=<JUCE's juce_FileBrowserComponent.cpp>
#         -DWORK=<scratch folder> -P JuceFileBrowserPatch.cmake
#
# Each case configures a small project whose module is a folder of its own:
# a unity file and a browser source made for the case.

cmake_policy(VERSION 3.22)
include("${CMAKE_CURRENT_LIST_DIR}/PatchCases.cmake")
bk_check_patch_inputs(BROWSER)
file(READ "${BROWSER}" juce_source)
set(handler "            selectionChanged();\n    };\n")
string(FIND "${juce_source}" "${handler}" found)
if(found EQUAL -1)
    message(FATAL_ERROR "${BROWSER} does not hold the handler the change is made for")
endif()
string(REPLACE "${handler}" "            selectionChanged ();\n    };\n" source_without "${juce_source}")
string(REGEX MATCH "    filenameBox.onFocusLost  = [^}]*};\n" whole_handler "${juce_source}")

set(include "#include \"filebrowser/juce_FileBrowserComponent.cpp\"\n")
set(other "#include \"filebrowser/juce_FileChooser.cpp\"\n")

# name | unity text | browser source | what a refusal names (empty: the configure must succeed)
set(cases once unity_twice unity_absent source_twice source_without)
set(unity_once "${other}${include}")
set(unity_unity_twice "${include}${other}${include}")
set(unity_unity_absent "${other}")
set(unity_source_twice "${other}${include}")
set(unity_source_without "${other}${include}")
set(source_once "${juce_source}")
set(source_unity_twice "${juce_source}")
set(source_unity_absent "${juce_source}")
set(source_source_twice "${juce_source}\n${whole_handler}")
set(source_source_without "${source_without}")
set(refusal_once "")
set(refusal_unity_twice "juce_gui_basics\\.cpp")
set(refusal_unity_absent "juce_gui_basics\\.cpp")
set(refusal_source_twice "JUCE's[ \n]+FileBrowserComponent")
set(refusal_source_without "JUCE's[ \n]+FileBrowserComponent")

function(check_browser case changed result)
    string(FIND "${changed}" "filenameBox.onFocusLost" old)
    string(FIND "${changed}" "filenameBox.onReturnKey" kept)
    if(NOT old EQUAL -1)
        set(${result} "the copy still puts the highlighted row back when the box loses the focus" PARENT_SCOPE)
    elseif(kept EQUAL -1)
        set(${result} "the copy lost more of the browser than the handler" PARENT_SCOPE)
    endif()
endfunction()

bk_check_patch_cases(
    PATCH "${PATCH}" FUNCTION bk_patch_juce_file_browser
    MODULE juce_gui_basics SOURCE filebrowser/juce_FileBrowserComponent.cpp COPY juce_file_browser
    CASES ${cases} CHECK check_browser
    WHAT "JUCE's file browser")
