# What the build's changes to JUCE's own files share. Each change is made on
# a copy at configure time and must find its text in JUCE's file exactly
# once, so another JUCE version fails here rather than building unpatched;
# the module's unity file is copied too, with its include of the changed
# file switched to the copy.

# Writes a file only when its text changes, so configuring again rebuilds nothing.
function(bk_write_if_changed path content)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${content}")
endfunction()

# One change of a copy's text: `from` must be there exactly once. An optional
# fourth argument names the file (JUCE's LV2 host when left out).
function(bk_change_once var from to)
    set(file "JUCE's LV2 host")
    if(ARGC GREATER 3)
        set(file "${ARGV3}")
    endif()
    string(FIND "${${var}}" "${from}" first)
    string(FIND "${${var}}" "${from}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "${file} does not hold this text once:\n${from}")
    endif()
    string(REPLACE "${from}" "${to}" result "${${var}}")
    set(${var} "${result}" PARENT_SCOPE)
endfunction()

# The path of a JUCE module's unity file (`name`, such as
# juce_gui_extra.cpp) among the sources of its target, in `var`.
function(bk_juce_module_unity var target name)
    get_target_property(sources ${target} INTERFACE_SOURCES)
    set(unity "")
    foreach(source ${sources})
        if(source MATCHES "/${name}$")
            set(unity "${source}")
        endif()
    endforeach()
    if(NOT unity)
        message(FATAL_ERROR "JUCE's ${name} was not found among the module's sources")
    endif()
    set(${var} "${unity}" PARENT_SCOPE)
endfunction()

# Compiles the module of `target` with `text` in place of its file `relative`
# (a path inside the module's folder): writes the text and a copy of the
# unity file into `out`, the copy's relative includes made absolute and its
# one include of the file switched to the changed text.
function(bk_use_patched_copy target unity relative out text)
    get_filename_component(module "${unity}" DIRECTORY)
    get_filename_component(name "${relative}" NAME)
    bk_write_if_changed("${out}/${name}" "${text}")

    file(READ "${unity}" unityText)
    string(REGEX REPLACE "#include \"([^/\"][^\"]*)\"" "#include \"${module}/\\1\"" unityText "${unityText}")
    bk_change_once(unityText "#include \"${module}/${relative}\"" "#include \"${out}/${name}\"" "${unity}")
    get_filename_component(unityName "${unity}" NAME)
    bk_write_if_changed("${out}/${unityName}" "${unityText}")

    get_target_property(sources ${target} INTERFACE_SOURCES)
    list(REMOVE_ITEM sources "${unity}")
    list(APPEND sources "${out}/${unityName}")
    set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES ${sources})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${module}/${relative}" "${unity}")
endfunction()
