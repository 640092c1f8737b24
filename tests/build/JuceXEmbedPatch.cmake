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
include("${CMAKE_CURRENT_LIST_DIR}/PatchCases.cmake")
bk_check_patch_inputs(XEMBED)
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

function(check_xembed case changed result)
    string(FIND "${changed}" "${message}" old)
    string(FIND "${changed}" "Component::SafePointer<XEmbedComponent>" safe)
    string(FIND "${changed}" "windowDestroyed (e.xdestroywindow.window);" told)
    if(NOT old EQUAL -1 OR safe EQUAL -1)
        set(${result} "the copy still posts the message that holds the component's inner part" PARENT_SCOPE)
    elseif(told EQUAL -1)
        set(${result} "the copy does not tell of destroyed windows" PARENT_SCOPE)
    endif()
endfunction()

bk_check_patch_cases(
    PATCH "${PATCH}" FUNCTION bk_patch_juce_xembed
    MODULE juce_gui_extra SOURCE native/juce_linux_XEmbedComponent.cpp COPY juce_xembed
    CASES ${cases} CHECK check_xembed
    WHAT "JUCE's XEmbedComponent")
