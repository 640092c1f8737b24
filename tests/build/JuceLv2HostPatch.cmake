# Checks that the patch of JUCE's LV2 host (cmake/JuceLv2Host.cmake) refuses a
# JUCE whose audio-processors unity file does not include the LV2 host exactly
# once, where it would otherwise build the unpatched host without a word, and
# that it switches the one include to the patched copy.
#
#   cmake -DPATCH=<repo>/cmake/JuceLv2Host.cmake -DLV2_HOST=<JUCE's juce_LV2PluginFormat.cpp>
#         -DWORK=<scratch folder> -P JuceLv2HostPatch.cmake
#
# Each case configures a small project whose module is a folder of its own:
# JUCE's LV2 host as it is, and a unity file made for the case.

cmake_policy(VERSION 3.22)

foreach(var PATCH LV2_HOST)
    if(NOT EXISTS "${${var}}")
        message(FATAL_ERROR "${var} is not a file: '${${var}}'")
    endif()
endforeach()
if(NOT WORK)
    message(FATAL_ERROR "WORK names no scratch folder")
endif()

set(include "#include \"format_types/juce_LV2PluginFormat.cpp\"\n")
set(other "#include \"format_types/juce_VST3PluginFormat.cpp\"\n")
# name | unity text | whether the configure must succeed
set(cases once twice absent)
set(text_once "${other}${include}")
set(text_twice "${include}${other}${include}")
set(text_absent "${other}#include \"format_types/juce_LV2PluginFormat2.cpp\"\n")
set(succeeds_once TRUE)
set(succeeds_twice FALSE)
set(succeeds_absent FALSE)

file(REMOVE_RECURSE "${WORK}")
set(failed FALSE)
foreach(case ${cases})
    set(dir "${WORK}/${case}")
    file(WRITE "${dir}/module/juce_audio_processors.cpp" "${text_${case}}")
    file(COPY "${LV2_HOST}" DESTINATION "${dir}/module/format_types")
    file(WRITE "${dir}/source/CMakeLists.txt"
        "cmake_minimum_required(VERSION 3.22)\n"
        "project(patch_check NONE)\n"
        "add_library(juce_audio_processors INTERFACE)\n"
        "set_property(TARGET juce_audio_processors PROPERTY INTERFACE_SOURCES \"${dir}/module/juce_audio_processors.cpp\")\n"
        "include(\"${PATCH}\")\n"
        "bk_patch_juce_lv2_host()\n")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${dir}/source" -B "${dir}/build"
        OUTPUT_VARIABLE out
        ERROR_VARIABLE err
        RESULT_VARIABLE result)
    if(succeeds_${case})
        if(NOT result EQUAL 0)
            message(SEND_ERROR "${case}: the patch failed where it should not:\n${err}")
            set(failed TRUE)
            continue()
        endif()
        file(READ "${dir}/build/juce_lv2_host/juce_audio_processors.cpp" patched)
        string(FIND "${patched}" "#include \"${dir}/build/juce_lv2_host/juce_LV2PluginFormat.cpp\"" at)
        string(FIND "${patched}" "#include \"${dir}/module/format_types/juce_LV2PluginFormat.cpp\"" unpatched)
        if(at EQUAL -1 OR NOT unpatched EQUAL -1)
            message(SEND_ERROR "${case}: the unity file does not include the patched copy:\n${patched}")
            set(failed TRUE)
        else()
            message(STATUS "${case}: patched")
        endif()
    elseif(result EQUAL 0)
        message(SEND_ERROR "${case}: the patch went through a unity file that includes the LV2 host ${case}")
        set(failed TRUE)
    elseif(NOT err MATCHES "juce_audio_processors\\.cpp[ \n]+does[ \n]+not[ \n]+hold[ \n]+this[ \n]+text[ \n]+once")
        message(SEND_ERROR "${case}: the patch failed for another reason:\n${err}")
        set(failed TRUE)
    else()
        message(STATUS "${case}: refused")
    endif()
endforeach()

if(failed)
    message(FATAL_ERROR "the patch of JUCE's LV2 host does not check its unity file")
endif()
