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
include("${CMAKE_CURRENT_LIST_DIR}/PatchCases.cmake")
bk_check_patch_inputs(LV2_HOST)

file(READ "${LV2_HOST}" juce_source)
set(include "#include \"format_types/juce_LV2PluginFormat.cpp\"\n")
set(other "#include \"format_types/juce_VST3PluginFormat.cpp\"\n")
# name | unity text | what a refusal names (empty: the configure must succeed)
set(cases once twice absent)
set(unity_once "${other}${include}")
set(unity_twice "${include}${other}${include}")
set(unity_absent "${other}#include \"format_types/juce_LV2PluginFormat2.cpp\"\n")
foreach(case ${cases})
    set(source_${case} "${juce_source}")
    set(refusal_${case} "juce_audio_processors\\.cpp")
endforeach()
set(refusal_once "")

bk_check_patch_cases(
    PATCH "${PATCH}" FUNCTION bk_patch_juce_lv2_host
    MODULE juce_audio_processors SOURCE format_types/juce_LV2PluginFormat.cpp COPY juce_lv2_host
    CASES ${cases}
    WHAT "JUCE's LV2 host")
