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

foreach(var PATCH BROWSER)
    if(NOT EXISTS "${${var}}")
        message(FATAL_ERROR "${var} is not a file: '${${var}}'")
    endif()
endforeach()
if(NOT WORK)
    message(FATAL_ERROR "WORK names no scratch folder")
endif()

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

file(REMOVE_RECURSE "${WORK}")
set(failed FALSE)
foreach(case ${cases})
    set(dir "${WORK}/${case}")
    file(WRITE "${dir}/module/juce_gui_basics.cpp" "${unity_${case}}")
    file(WRITE "${dir}/module/filebrowser/juce_FileBrowserComponent.cpp" "${source_${case}}")
    file(WRITE "${dir}/source/CMakeLists.txt"
        "cmake_minimum_required(VERSION 3.22)\n"
        "project(patch_check NONE)\n"
        "add_library(juce_gui_basics INTERFACE)\n"
        "set_property(TARGET juce_gui_basics PROPERTY INTERFACE_SOURCES \"${dir}/module/juce_gui_basics.cpp\")\n"
        "include(\"${PATCH}\")\n"
        "bk_patch_juce_file_browser()\n")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${dir}/source" -B "${dir}/build"
        OUTPUT_VARIABLE out
        ERROR_VARIABLE err
        RESULT_VARIABLE result)
    if(refusal_${case} STREQUAL "")
        if(NOT result EQUAL 0)
            message(SEND_ERROR "${case}: the change failed where it should not:\n${err}")
            set(failed TRUE)
            continue()
        endif()
        file(READ "${dir}/build/juce_file_browser/juce_gui_basics.cpp" unity)
        file(READ "${dir}/build/juce_file_browser/juce_FileBrowserComponent.cpp" changed)
        string(FIND "${unity}" "#include \"${dir}/build/juce_file_browser/juce_FileBrowserComponent.cpp\"" at)
        string(FIND "${unity}" "#include \"${dir}/module/filebrowser/juce_FileBrowserComponent.cpp\"" unchanged)
        string(FIND "${changed}" "filenameBox.onFocusLost" old)
        string(FIND "${changed}" "filenameBox.onReturnKey" kept)
        if(at EQUAL -1 OR NOT unchanged EQUAL -1)
            message(SEND_ERROR "${case}: the unity file does not include the changed copy:\n${unity}")
            set(failed TRUE)
        elseif(NOT old EQUAL -1)
            message(SEND_ERROR "${case}: the copy still puts the highlighted row back when the box loses the focus")
            set(failed TRUE)
        elseif(kept EQUAL -1)
            message(SEND_ERROR "${case}: the copy lost more of the browser than the handler")
            set(failed TRUE)
        else()
            message(STATUS "${case}: changed")
        endif()
    elseif(result EQUAL 0)
        message(SEND_ERROR "${case}: the change went through where JUCE's files do not read as expected")
        set(failed TRUE)
    elseif(NOT err MATCHES "${refusal_${case}}[ \n]+does[ \n]+not[ \n]+hold[ \n]+this[ \n]+text[ \n]+once")
        message(SEND_ERROR "${case}: the change failed for another reason:\n${err}")
        set(failed TRUE)
    else()
        message(STATUS "${case}: refused")
    endif()
endforeach()

if(failed)
    message(FATAL_ERROR "the change to JUCE's file browser does not check JUCE's files")
endif()
