# Fails when a built plug-in file exports a symbol of the instrument's own
# code: anything in namespace bk, the embedded resources (BinaryData), or a
# class the sources declare outside a namespace (the processor, the editor,
# the pages). A host that loads two of our plug-in files into one process
# would otherwise bind one file's inline statics and tables to the other's.
#
#   cmake -DFILES="a.so|b.so" -DSOURCES=<repo>/src [-DNM=nm] -P ExportedSymbols.cmake
#
# FILES lists the files to check (each must exist); SOURCES is the source
# folder whose headers name the classes.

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

set(failed "")
foreach(file ${FILES})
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
    foreach(line ${listing})
        if(NOT line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
            continue()
        endif()
        set(symbol "${CMAKE_MATCH_1}")
        math(EXPR exported "${exported} + 1")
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
    message(STATUS "${file}: ${exported} exported symbols, ${ourCount} of ours")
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
endforeach()

if(failed)
    message(FATAL_ERROR "the plug-in files must export none of the instrument's own symbols")
endif()
