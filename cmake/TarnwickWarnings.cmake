# Warnings for our own sources only: the JUCE modules compile inside the same targets and are
# not ours to fix.
set(TARNWICK_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor
    -Woverloaded-virtual -Wunused)

function(tarnwick_enable_warnings)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${TARNWICK_WARNING_FLAGS}")
endfunction()
