# Our own LV2 plug-ins, stereo and mono, in one bundle: the engine on the LV2 C API with every
# control a port in its own unit, and a description written from the processor's own tables.
# JUCE builds the other formats.

pkg_check_modules(LV2 REQUIRED IMPORTED_TARGET lv2)

set(TARNWICK_LV2_BUNDLE_DIR "${PROJECT_BINARY_DIR}/Tarnwick_artefacts/$<CONFIG>/LV2/Tarnwick.lv2")

set(TARNWICK_LV2_SOURCES
    source/framework/qma_dsp.cpp
    source/product/TarnwickDsp.cpp
    source/product/TarnwickOversampling.cpp
    source/lv2/TarnwickLv2Plugin.cpp)

# No JUCE in it: a host's audio thread gets the engine and the C++ runtime, nothing else.
add_library(Tarnwick_LV2 MODULE ${TARNWICK_LV2_SOURCES})
set_target_properties(Tarnwick_LV2 PROPERTIES
    OUTPUT_NAME Tarnwick
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${TARNWICK_LV2_BUNDLE_DIR}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(Tarnwick_LV2 PRIVATE source)
# The engine compiled as the other formats compile it, so its output is theirs.
target_link_libraries(Tarnwick_LV2 PRIVATE
    Eigen3::Eigen
    PkgConfig::LV2
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)
target_link_options(Tarnwick_LV2 PRIVATE "LINKER:--no-undefined" "LINKER:--gc-sections")
target_compile_options(Tarnwick_LV2 PRIVATE -ffunction-sections -fdata-sections)
if(TARNWICK_LTO)
    target_link_libraries(Tarnwick_LV2 PRIVATE juce::juce_recommended_lto_flags)
endif()
tarnwick_export_only(Tarnwick_LV2 ${TARNWICK_LV2_EXPORTS})
tarnwick_enable_warnings(source/lv2/TarnwickLv2Plugin.cpp)

# The bundle's Turtle, written at build time by a program that asks the processor itself.
add_executable(tarnwick-lv2-description source/lv2/TarnwickLv2Description.cpp)
tarnwick_enable_warnings(source/lv2/TarnwickLv2Description.cpp)
target_link_libraries(tarnwick-lv2-description PRIVATE TarnwickShared)

set(TARNWICK_LV2_DESCRIPTION
    "${TARNWICK_LV2_BUNDLE_DIR}/manifest.ttl"
    "${TARNWICK_LV2_BUNDLE_DIR}/tarnwick.ttl"
    "${TARNWICK_LV2_BUNDLE_DIR}/presets.ttl")
add_custom_command(OUTPUT ${TARNWICK_LV2_DESCRIPTION}
    COMMAND tarnwick-lv2-description "${TARNWICK_LV2_BUNDLE_DIR}"
    DEPENDS tarnwick-lv2-description
    COMMENT "Writing the LV2 description"
    VERBATIM)
add_custom_target(Tarnwick_LV2_description DEPENDS ${TARNWICK_LV2_DESCRIPTION})
add_dependencies(Tarnwick_LV2 Tarnwick_LV2_description)
