# Checks that the change to JUCE's XEmbedComponent (cmake/JuceXEmbed.cmake)
# is made where JUCE's files read as expected and refused everywhere else,
# where it would otherwise build the unmended component without a word: the
# gui-extra unity file must include the component's source exactly once, and
# that source must hold the message it changes, and the event dispatch where
# destroyed windows are told of, exactly once.
#
#   cmake -DPATCH=<repo>/cmake/JuceXEmbed.cmake -DXEMBED=<JUCE's juce_linux_XEmbedComponent.cpp>
#         -DWORK=<scratch folder> -P JuceXEmbedPatch.cmake
#
# Each case configures a small project whose module is a folder of its own:
# a unity file and a component source made for the case.

cmake_policy(VERSION 3.22)

foreach(var PATCH XEMBED)
    if(NOT EXISTS "${${var}}")
        message(FATAL_ERROR "${var} is not a file: '${${var}}'")
    endif()
endforeach()
if(NOT WORK)
    message(FATAL_ERROR "WORK names no scratch folder")
endif()

file(READ "${XEMBED}" juce_source)
set(message "MessageManager::callAsync ([this] {componentMovedOrResized (owner, true, true);});")
string(FIND "${juce_source}" "${message}" found)
if(found EQUAL -1)
    message(FATAL_ERROR "${XEMBED} does not hold the message the change is made for")
endif()
string(REPLACE "${message}" "MessageManager::callAsync ([this] { updateEmbeddedBounds(); });" source_without "${juce_source}")
set(dispatch "            if (auto w = e.xany.window)\n")
string(FIND "${juce_source}" "${dispatch}" found)
if(found EQUAL -1)
    message(FATAL_ERROR "${XEMBED} does not hold the event dispatch the change is made for")
endif()
string(REPLACE "${dispatch}" "            if (const auto w = e.xany.window)\n" dispatch_without "${juce_source}")

set(include "#include \"native/juce_linux_XEmbedComponent.cpp\"\n")
set(other "#include \"native/juce_linux_X11_SystemTrayIcon.cpp\"\n")

# name | unity text | component source | what a refusal names (empty: the configure must succeed)
set(cases once unity_twice unity_absent source_twice source_without dispatch_without)
set(unity_once "${other}${include}")
set(unity_unity_twice "${include}${other}${include}")
set(unity_unity_absent "${other}")
set(unity_source_twice "${other}${include}")
set(unity_source_without "${other}${include}")
set(unity_dispatch_without "${other}${include}")
set(source_once "${juce_source}")
set(source_unity_twice "${juce_source}")
set(source_unity_absent "${juce_source}")
set(source_source_twice "${juce_source}\n// ${message}\n")
set(source_source_without "${source_without}")
set(source_dispatch_without "${dispatch_without}")
set(refusal_once "")
set(refusal_unity_twice "juce_gui_extra\\.cpp")
set(refusal_unity_absent "juce_gui_extra\\.cpp")
set(refusal_source_twice "JUCE's[ \n]+XEmbedComponent")
set(refusal_source_without "JUCE's[ \n]+XEmbedComponent")
set(refusal_dispatch_without "JUCE's[ \n]+XEmbedComponent")

file(REMOVE_RECURSE "${WORK}")
set(failed FALSE)
foreach(case ${cases})
    set(dir "${WORK}/${case}")
    file(WRITE "${dir}/module/juce_gui_extra.cpp" "${unity_${case}}")
    file(WRITE "${dir}/module/native/juce_linux_XEmbedComponent.cpp" "${source_${case}}")
    file(WRITE "${dir}/source/CMakeLists.txt"
        "cmake_minimum_required(VERSION 3.22)\n"
        "project(patch_check NONE)\n"
        "add_library(juce_gui_extra INTERFACE)\n"
        "set_property(TARGET juce_gui_extra PROPERTY INTERFACE_SOURCES \"${dir}/module/juce_gui_extra.cpp\")\n"
        "include(\"${PATCH}\")\n"
        "bk_patch_juce_xembed()\n")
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
        file(READ "${dir}/build/juce_xembed/juce_gui_extra.cpp" unity)
        file(READ "${dir}/build/juce_xembed/juce_linux_XEmbedComponent.cpp" changed)
        string(FIND "${unity}" "#include \"${dir}/build/juce_xembed/juce_linux_XEmbedComponent.cpp\"" at)
        string(FIND "${unity}" "#include \"${dir}/module/native/juce_linux_XEmbedComponent.cpp\"" unchanged)
        string(FIND "${changed}" "${message}" old)
        string(FIND "${changed}" "Component::SafePointer<XEmbedComponent>" safe)
        string(FIND "${changed}" "windowDestroyed (e.xdestroywindow.window);" told)
        if(at EQUAL -1 OR NOT unchanged EQUAL -1)
            message(SEND_ERROR "${case}: the unity file does not include the changed copy:\n${unity}")
            set(failed TRUE)
        elseif(NOT old EQUAL -1 OR safe EQUAL -1)
            message(SEND_ERROR "${case}: the copy still posts the message that holds the component's inner part")
            set(failed TRUE)
        elseif(told EQUAL -1)
            message(SEND_ERROR "${case}: the copy does not tell of destroyed windows")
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
    message(FATAL_ERROR "the change to JUCE's XEmbedComponent does not check JUCE's files")
endif()
