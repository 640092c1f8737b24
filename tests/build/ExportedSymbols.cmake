# Fails when a built plug-in file exports more than its format's entry points
# (a VST3 module: GetPluginFactory, ModuleEntry, ModuleExit; an LV2 library:
# lv2_descriptor, lv2ui_descriptor), or when any checked file (the
# Standalone's too) exports a symbol of the instrument's own code: anything
# in namespace bk, the embedded resources (BinaryData), or a class the sources
# declare outside a namespace (the processor, the editor, the pages).
#
# A host that loads two of our plug-in files into one process would otherwise
# bind one file's inline statics and tables to the other's; and the LV2 host
# libraries JUCE compiles in (lilv, serd, sord, zix, sratom) would bind to a
# host's own copies of them, a mix of two versions.
#
#   cmake -DFILES="a.so|b.so" -DSOURCES=<repo>/src [-DNM=nm] -P ExportedSymbols.cmake
#
# FILES lists the files to check (each must exist); a file inside a ".vst3"
# or ".lv2" bundle is a plug-in file of that format. SOURCES is the source
# folder whose headers name the classes.

cmake_policy(VERSION 3.22)

string(REPLACE "|" ";" FILES "${FILES}")
if(NOT FILES)
    message(FATAL_ERROR "FILES names no plug-in file to check")
endif()
if(NOT SOURCES OR NOT IS_DIRECTORY "${SOURCES}")
    message(FATAL_ERROR "SOURCES is not the source folder: '${SOURCES}'")
endif()
if(NOT NM)
    set(NM nm)
endif()

# The names that start one of our symbols: the namespaces and every class or
# struct a source defines at the start of a line (at file scope or directly
# inside namespace bk, which the sources do not indent).
set(ours bk BinaryData)
file(GLOB_RECURSE sources "${SOURCES}/*.h" "${SOURCES}/*.cpp")
foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^(class|struct) [A-Za-z_][A-Za-z0-9_]*")
    foreach(line ${lines})
        # A forward declaration ends at its name; a definition goes on.
        if(line MATCHES "^(class|struct) ([A-Za-z_][A-Za-z0-9_]*)[ ]*;")
            continue()
        endif()
        string(REGEX REPLACE "^(class|struct) ([A-Za-z_][A-Za-z0-9_]*).*" "\\2" name "${line}")
        list(APPEND ours ${name})
    endforeach()
endforeach()
list(REMOVE_DUPLICATES ours)
list(LENGTH ours count)
if(count LESS 20)
    message(FATAL_ERROR "found only ${count} of our names in ${SOURCES}: ${ours}")
endif()
list(JOIN ours "|" oursPattern)

# What each format's plug-in file may export: the entry points its hosts look
# up by name, nothing else.
set(entryPoints_vst3 GetPluginFactory ModuleEntry ModuleExit)
set(entryPoints_lv2 lv2_descriptor lv2ui_descriptor)

set(failed "")
foreach(file ${FILES})
    set(format "")
    if(file MATCHES "\\.vst3/")
        set(format vst3)
    elseif(file MATCHES "\\.lv2/")
        set(format lv2)
    endif()

    if(NOT EXISTS "${file}")
        message(SEND_ERROR "missing: ${file} (build the plug-in first)")
        set(failed TRUE)
        continue()
    endif()
    execute_process(
        COMMAND "${NM}" -D -C --defined-only "${file}"
        OUTPUT_VARIABLE listing
        ERROR_VARIABLE problem
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(SEND_ERROR "${NM} failed on ${file}: ${problem}")
        set(failed TRUE)
        continue()
    endif()

    # One symbol a line: "<address> <kind> <demangled name>". Brackets
    # ("[abi:cxx11]") would hold list items together: they become braces.
    string(REPLACE "[" "{" listing "${listing}")
    string(REPLACE "]" "}" listing "${listing}")
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" listing "${listing}")
    set(exported 0)
    set(found "")
    set(others "")
    set(entriesFound "")
    foreach(line ${listing})
        if(NOT line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
            continue()
        endif()
        set(symbol "${CMAKE_MATCH_1}")
        math(EXPR exported "${exported} + 1")
        if(format)
            if(symbol IN_LIST entryPoints_${format})
                list(APPEND entriesFound "${symbol}")
            else()
                list(APPEND others "${symbol}")
            endif()
        endif()
        # What a symbol belongs to, without its compiler-made prefix.
        string(REGEX REPLACE "^((typeinfo name|typeinfo|vtable|VTT|construction vtable|guard variable|(non-)?virtual thunk|covariant return thunk) (for|to) )+" "" owner "${symbol}")
        string(REGEX REPLACE "^(const |volatile )+" "" owner "${owner}")
        # A function's return type comes first in some demangled names
        # ("void bk::x()"): look past a leading word followed by a blank.
        if(owner MATCHES "^(${oursPattern})(::|\\(|<|$)"
           OR owner MATCHES "^[A-Za-z_][A-Za-z0-9_:<>*& ]* (${oursPattern})::"
           OR symbol MATCHES "(^|[^A-Za-z0-9_])bk::")
            list(APPEND found "${symbol}")
        endif()
    endforeach()

    list(LENGTH found ourCount)
    list(LENGTH others otherCount)
    if(format)
        message(STATUS "${file}: ${exported} exported symbols, ${ourCount} of ours, ${otherCount} besides the entry points")
    else()
        message(STATUS "${file}: ${exported} exported symbols, ${ourCount} of ours")
    endif()
    if(exported EQUAL 0 AND file MATCHES "\\.so$")
        message(SEND_ERROR "${file} exports nothing: not a plug-in file, or ${NM} read it wrongly")
        set(failed TRUE)
    endif()
    if(ourCount GREATER 0)
        list(SUBLIST found 0 20 shown)
        list(JOIN shown "\n    " shown)
        message(SEND_ERROR "${file} exports ${ourCount} of our symbols, among them:\n    ${shown}")
        set(failed TRUE)
    endif()
    if(otherCount GREATER 0)
        # Counted by their prefix, so a bundled library shows as one line.
        set(prefixes "")
        foreach(symbol ${others})
            string(REGEX MATCH "^[A-Za-z]+_" prefix "${symbol}")
            if(NOT prefix)
                set(prefix "other")
            endif()
            list(APPEND prefixes "${prefix}")
        endforeach()
        set(counts "")
        set(distinct ${prefixes})
        list(REMOVE_DUPLICATES distinct)
        foreach(prefix ${distinct})
            set(n 0)
            foreach(p ${prefixes})
                if(p STREQUAL prefix)
                    math(EXPR n "${n} + 1")
                endif()
            endforeach()
            list(APPEND counts "${prefix} ${n}")
        endforeach()
        list(JOIN counts ", " counts)
        # The bundled libraries' C names first; long C++ names cut short.
        set(shown "")
        foreach(pass c cxx)
            foreach(symbol ${others})
                list(LENGTH shown n)
                if(n GREATER_EQUAL 20)
                    break()
                endif()
                set(isC FALSE)
                if(symbol MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
                    set(isC TRUE)
                endif()
                if((pass STREQUAL "c" AND isC) OR (pass STREQUAL "cxx" AND NOT isC))
                    string(LENGTH "${symbol}" length)
                    if(length GREATER 150)
                        string(SUBSTRING "${symbol}" 0 150 symbol)
                        string(APPEND symbol "...")
                    endif()
                    list(APPEND shown "${symbol}")
                endif()
            endforeach()
        endforeach()
        list(JOIN shown "\n    " shown)
        message(SEND_ERROR "${file} exports ${otherCount} symbols besides its entry points (${counts}), among them:\n    ${shown}")
        set(failed TRUE)
    endif()
    if(format)
        foreach(entry ${entryPoints_${format}})
            if(NOT entry IN_LIST entriesFound)
                message(SEND_ERROR "${file} does not export its entry point ${entry}")
                set(failed TRUE)
            endif()
        endforeach()
    endif()
endforeach()

if(failed)
    message(FATAL_ERROR "the plug-in files must export their entry points alone, and no file the instrument's own symbols")
endif()
