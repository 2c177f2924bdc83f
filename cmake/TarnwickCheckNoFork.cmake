# Fails when the binary calls fork or vfork: a plug-in runs in its host's process, which it must
# never copy (posix_spawn starts another program without that).
#   cmake -DNM=nm -DBINARY=path/to/plugin.so -P TarnwickCheckNoFork.cmake

if(NOT EXISTS "${BINARY}")
    message(FATAL_ERROR "${BINARY} is not built")
endif()
execute_process(COMMAND "${NM}" --dynamic --undefined-only --format=posix "${BINARY}"
                OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${BINARY}")
endif()
string(REGEX MATCHALL "(^|\n)v?fork(@[^ ]*)? " found "${table}")
if(found)
    message(FATAL_ERROR "${BINARY} calls ${found}")
endif()
message(STATUS "${BINARY} calls no fork")
