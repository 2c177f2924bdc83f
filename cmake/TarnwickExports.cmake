# Each plug-in binary exports its entry points alone. A host that loads several plug-ins into one
# process binds an exported symbol to the first copy it finds, so anything else we exported (the
# resource tables, the standard library's template instances, which keep default visibility
# whatever -fvisibility says) could resolve to another plug-in's copy of it. A linker version
# script keeps every other symbol local; tests/CMakeLists.txt checks what each built binary exports.
set(TARNWICK_VST3_EXPORTS GetPluginFactory ModuleEntry ModuleExit)
set(TARNWICK_LV2_EXPORTS lv2_descriptor)

function(tarnwick_export_only target)
    list(JOIN ARGN ";\n        " names)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}-exports.map")
    file(CONFIGURE OUTPUT "${script}" CONTENT "{\n    global:\n        ${names};\n    local:\n        *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()
