# The LV2 window in a binary of its own, Tarnwick_ui.so in the LV2 bundle. It speaks to the plug-in
# only through ports, so it carries its own processor (never run) and its own copy of JUCE. That
# copy is compiled with one section a function, so the linker leaves out whatever the window never
# calls, JUCE's process helpers among them: they fork, and a plug-in must not fork its host.
if(APPLE OR NOT UNIX)
    return()
endif()

if(NOT DEFINED TARNWICK_LV2_BUNDLE_DIR)
    set(TARNWICK_LV2_BUNDLE_DIR "${PROJECT_BINARY_DIR}/Tarnwick_artefacts/$<CONFIG>/LV2/Tarnwick.lv2")
endif()

set(TARNWICK_LV2UI_SOURCES
    source/lv2/Lv2Ui.cpp
    source/lv2/TarnwickLv2Ui.cpp)

find_package(X11 REQUIRED)
add_library(Tarnwick_LV2UI MODULE ${TARNWICK_SOURCES} ${TARNWICK_LV2UI_SOURCES})
tarnwick_enable_warnings(${TARNWICK_LV2UI_SOURCES})
set_target_properties(Tarnwick_LV2UI PROPERTIES
    OUTPUT_NAME Tarnwick_ui
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${TARNWICK_LV2_BUNDLE_DIR}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(Tarnwick_LV2UI PRIVATE source)
target_compile_definitions(Tarnwick_LV2UI PRIVATE
    JucePlugin_Name="Tarnwick"
    JUCE_STANDALONE_APPLICATION=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    # The native dialogs run zenity or kdialog as a forked child and move the host's working
    # folder; JUCE's own dialog does neither.
    JUCE_DISABLE_NATIVE_FILECHOOSERS=1)
target_compile_options(Tarnwick_LV2UI PRIVATE -ffunction-sections -fdata-sections)
target_link_options(Tarnwick_LV2UI PRIVATE LINKER:--gc-sections LINKER:--no-undefined
    # JUCE's ways of starting other programs fork; source/lv2/Lv2Ui.cpp stands in.
    LINKER:--wrap=_ZN4juce12ChildProcess5startERKNS_6StringEi
    LINKER:--wrap=_ZN4juce12ChildProcess5startERKNS_11StringArrayEi
    LINKER:--wrap=_ZNK4juce3URL22launchInDefaultBrowserEv)
target_link_libraries(Tarnwick_LV2UI PRIVATE
    juce::juce_audio_processors
    juce::juce_gui_basics
    TarnwickPluginBinaryData
    TarnwickCommonBinaryData
    Eigen3::Eigen
    X11::X11
    juce::juce_recommended_config_flags)
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    # Debian's JUCE decodes images with the system's libraries, which a JUCE target links itself.
    target_link_libraries(Tarnwick_LV2UI PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
tarnwick_export_only(Tarnwick_LV2UI lv2ui_descriptor)
if(TARNWICK_LTO)
    target_link_libraries(Tarnwick_LV2UI PRIVATE juce::juce_recommended_lto_flags)
endif()

if(TARNWICK_BUILD_TESTS)
    add_subdirectory(tests/lv2ui)
endif()
