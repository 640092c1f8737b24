# What the checks of the changes in cmake/ share: each case configures a
# small project whose JUCE module is a folder of its own, holding a unity
# file and one source made for the case, and calls the change on it. A case
# with a refusal must fail naming the file that does not hold its text once;
# a case without one must succeed with the unity file including the changed
# copy, which the caller's CHECK function then reads.
#
#   bk_check_patch_inputs(<variables naming files>...)
#   bk_check_patch_cases(
#       PATCH <cmake file>  FUNCTION <the change's function>
#       MODULE <unity file's module, as juce_gui_basics>
#       SOURCE <the changed source, relative to the module>
#       COPY <the folder of the build the change writes its copy into>
#       CASES <name>...  [CHECK <function (case changed result_variable)>]
#       WHAT <what the change is, for the last line>)
#
# For each case the caller sets unity_<case> and source_<case> (the texts of
# the two files) and refusal_<case> (a pattern for the file a refusal names,
# or empty where the change must be made). CHECK sets its result variable to
# what is wrong with the changed copy, or to nothing.

function(bk_check_patch_inputs)
    foreach(var ${ARGN} PATCH)
        if(NOT EXISTS "${${var}}")
            message(FATAL_ERROR "${var} is not a file: '${${var}}'")
        endif()
    endforeach()
    if(NOT WORK)
        message(FATAL_ERROR "WORK names no scratch folder")
    endif()
endfunction()

function(bk_check_patch_cases)
    cmake_parse_arguments(arg "" "PATCH;FUNCTION;MODULE;SOURCE;COPY;CHECK;WHAT" "CASES" ${ARGN})
    get_filename_component(source_name "${arg_SOURCE}" NAME)
    file(REMOVE_RECURSE "${WORK}")
    set(failed FALSE)
    foreach(case ${arg_CASES})
        set(dir "${WORK}/${case}")
        file(WRITE "${dir}/module/${arg_MODULE}.cpp" "${unity_${case}}")
        file(WRITE "${dir}/module/${arg_SOURCE}" "${source_${case}}")
        file(WRITE "${dir}/source/CMakeLists.txt"
            "cmake_minimum_required(VERSION 3.22)\n"
            "project(patch_check NONE)\n"
            "add_library(${arg_MODULE} INTERFACE)\n"
            "set_property(TARGET ${arg_MODULE} PROPERTY INTERFACE_SOURCES \"${dir}/module/${arg_MODULE}.cpp\")\n"
            "include(\"${arg_PATCH}\")\n"
            "${arg_FUNCTION}()\n")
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
            set(copy "${dir}/build/${arg_COPY}")
            file(READ "${copy}/${arg_MODULE}.cpp" unity)
            file(READ "${copy}/${source_name}" changed)
            string(FIND "${unity}" "#include \"${copy}/${source_name}\"" at)
            string(FIND "${unity}" "#include \"${dir}/module/${arg_SOURCE}\"" unchanged)
            set(problem "")
            if(at EQUAL -1 OR NOT unchanged EQUAL -1)
                set(problem "the unity file does not include the changed copy:\n${unity}")
            elseif(arg_CHECK)
                cmake_language(CALL ${arg_CHECK} "${case}" "${changed}" problem)
            endif()
            if(problem STREQUAL "")
                message(STATUS "${case}: changed")
            else()
                message(SEND_ERROR "${case}: ${problem}")
                set(failed TRUE)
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
        message(FATAL_ERROR "the change to ${arg_WHAT} does not check JUCE's files")
    endif()
endfunction()
