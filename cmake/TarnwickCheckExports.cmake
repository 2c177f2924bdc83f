# Fails unless the binary's dynamic symbol table defines exactly the expected names.
#   cmake -DNM=nm -DBINARY=path/to/plugin.so -DEXPECTED=name1,name2 -P TarnwickCheckExports.cmake

if(NOT EXISTS "${BINARY}")
    message(FATAL_ERROR "${BINARY} is not built")
endif()
execute_process(COMMAND "${NM}" --dynamic --defined-only --demangle --format=posix "${BINARY}"
                OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${BINARY}")
endif()

# One symbol a line: its name, its type, its address and size. A demangled name holds spaces,
# so the last three fields are cut off the end.
string(REPLACE ";" "\\;" table "${table}")
string(REPLACE "\n" ";" lines "${table}")
set(exported)
foreach(line IN LISTS lines)
    string(REGEX REPLACE " [A-Za-z] [0-9a-f]*( [0-9a-f]*)?$" "" name "${line}")
    if(NOT name STREQUAL "")
        list(APPEND exported "${name}")
    endif()
endforeach()

string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
    list(LENGTH exported count)
    list(JOIN exported "\n  " shown)
    message(FATAL_ERROR "${BINARY} exports ${count} symbols, expected ${EXPECTED}:\n  ${shown}")
endif()
message(STATUS "${BINARY} exports ${EXPECTED} only")
