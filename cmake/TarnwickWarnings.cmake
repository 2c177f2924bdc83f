# Warnings for our own sources only: the JUCE modules compile inside the same targets and are
# not ours to fix.
# -Wfloat-equal as JUCE 8 has it, so that a build on Debian's JUCE 7 shows the same warnings.
set(TARNWICK_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor
    -Woverloaded-virtual -Wunused -Wfloat-equal)
option(TARNWICK_WARNINGS_AS_ERRORS "Fail the build on a warning in our own sources" OFF)
if(TARNWICK_WARNINGS_AS_ERRORS)
    list(APPEND TARNWICK_WARNING_FLAGS -Werror)
endif()

function(tarnwick_enable_warnings)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${TARNWICK_WARNING_FLAGS}")
endfunction()
