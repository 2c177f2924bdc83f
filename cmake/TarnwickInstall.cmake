# What `cmake --install` puts under the prefix on Linux, and the Debian package CPack makes of it
# (tools/build-package.sh).
include(GNUInstallDirs)

set(TARNWICK_LINUX_FILES "${PROJECT_SOURCE_DIR}/packaging/linux")
set(TARNWICK_GENERATED_FILES "${PROJECT_BINARY_DIR}/packaging")
set(TARNWICK_ARTEFACTS "${PROJECT_BINARY_DIR}/Tarnwick_artefacts/$<CONFIG>")
# Named after the package, which Debian requires; GNUInstallDirs would take the project's name.
set(TARNWICK_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/tarnwick")
file(MAKE_DIRECTORY "${TARNWICK_GENERATED_FILES}")

# Hosts search lib/vst3 and lib/lv2 of a prefix, never a multiarch folder. The libraries go
# through install(TARGETS) so that CPack strips them; the rest of each bundle is copied. A
# per-user install takes everything but the plug-ins (component "programs") into ~/.local,
# since hosts look for a user's plug-ins in ~/.vst3 and ~/.lv2 (tools/build-and-install.sh).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME programs)
install(DIRECTORY "${TARNWICK_ARTEFACTS}/VST3/Tarnwick.vst3" DESTINATION lib/vst3 COMPONENT plugins
    PATTERN "*.so" EXCLUDE)
install(TARGETS Tarnwick_VST3
    LIBRARY DESTINATION "lib/vst3/Tarnwick.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux" COMPONENT plugins
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The LV2 bundle by name, not by folder: the description it was built with and its binaries,
# nothing an earlier build left beside them.
install(FILES ${TARNWICK_LV2_DESCRIPTION} DESTINATION lib/lv2/Tarnwick.lv2 COMPONENT plugins)
foreach(binary Tarnwick_LV2 Tarnwick_LV2UI)
    if(TARGET ${binary})
        install(TARGETS ${binary}
            LIBRARY DESTINATION lib/lv2/Tarnwick.lv2 COMPONENT plugins
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endforeach()
install(TARGETS Tarnwick_Standalone RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET tarnwick-render)
    install(TARGETS tarnwick-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

install(FILES "${TARNWICK_LINUX_FILES}/tarnwick.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${TARNWICK_LINUX_FILES}/tarnwick.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${TARNWICK_LINUX_FILES}/tarnwick-render.bash-completion"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME tarnwick-render)

# Debian wants manual pages and the changelog compressed, without a time stamp (-n) so that
# the package is reproducible.
set(TARNWICK_COMPRESSED_FILES)
foreach(source Tarnwick.1 tarnwick-render.1 changelog)
    set(compressed "${TARNWICK_GENERATED_FILES}/${source}.gz")
    add_custom_command(OUTPUT "${compressed}"
        COMMAND sh -c "gzip -9nc \"$1\" > \"$2.part\" && mv \"$2.part\" \"$2\"" sh "${TARNWICK_LINUX_FILES}/${source}"
            "${compressed}"
        DEPENDS "${TARNWICK_LINUX_FILES}/${source}"
        VERBATIM)
    list(APPEND TARNWICK_COMPRESSED_FILES "${compressed}")
endforeach()
install(FILES "${TARNWICK_GENERATED_FILES}/Tarnwick.1.gz" "${TARNWICK_GENERATED_FILES}/tarnwick-render.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The manual as a PDF, made with two small Debian tools: lowdown turns the Markdown into groff's
# ms macros, groff typesets them. Without them the Markdown itself is installed, and the menu's
# Open Manual falls back to the online copy.
find_program(LOWDOWN_PROGRAM lowdown)
find_program(GROFF_PROGRAM groff)
set(TARNWICK_MANUAL_SOURCE "${PROJECT_SOURCE_DIR}/docs/user-manual.md")
if(LOWDOWN_PROGRAM AND GROFF_PROGRAM)
    set(TARNWICK_MANUAL "${TARNWICK_GENERATED_FILES}/Tarnwick.pdf")
    add_custom_command(OUTPUT "${TARNWICK_MANUAL}"
        COMMAND "${LOWDOWN_PROGRAM}" -Tms -o "${TARNWICK_GENERATED_FILES}/user-manual.ms" "${TARNWICK_MANUAL_SOURCE}"
        COMMAND sh -c "\"$1\" -ms -k -t -dpaper=a4 -P-pa4 -Tpdf \"$2\" > \"$3.part\" && mv \"$3.part\" \"$3\""
            sh "${GROFF_PROGRAM}" "${TARNWICK_GENERATED_FILES}/user-manual.ms" "${TARNWICK_MANUAL}"
        DEPENDS "${TARNWICK_MANUAL_SOURCE}"
        VERBATIM)
else()
    message(STATUS "lowdown or groff missing: the user manual is installed as Markdown, not PDF")
    set(TARNWICK_MANUAL "${TARNWICK_MANUAL_SOURCE}")
endif()
add_custom_target(tarnwick_install_files ALL DEPENDS ${TARNWICK_COMPRESSED_FILES} "${TARNWICK_MANUAL}")

# The manual mentions the window picture by name; it sits beside it.
install(FILES "${TARNWICK_MANUAL}" "${PROJECT_SOURCE_DIR}/docs/tarnwick.png"
    "${TARNWICK_LINUX_FILES}/copyright" "${TARNWICK_GENERATED_FILES}/changelog.gz"
    DESTINATION "${TARNWICK_DOC_DIR}")
if(LOWDOWN_PROGRAM AND GROFF_PROGRAM)
    # Lists the PDF in the system's documentation index (doc-base).
    install(FILES "${TARNWICK_LINUX_FILES}/tarnwick-manual.doc-base"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc-base" RENAME tarnwick-manual COMPONENT debian)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "Quellmark Audio")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Quellmark Audio <support@quellmark-audio.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "feedback compressor plug-in (VST3, LV2, Standalone)")
# CPack puts the summary on the first line itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tarnwick is a feedback compressor modelled on an analogue circuit, followed by
harmonic saturation in an oversampled section. It has Power, Limit and Link
switches, five knobs (Gain, Ratio, Attack, Release, Output), gain-reduction
lamps and seven factory presets.
.
This package holds the VST3 and LV2 plug-ins, the stand-alone program, and
tarnwick-render, which runs audio files through the same processor from the
command line.
.
The LV2 bundle holds a stereo and a mono plug-in. Every control is an LV2
control port in the unit its knob prints: Gain and Output in dB, Attack in
ms, Release in s, Ratio as the knob's position with the printed ratios as
scale points, the switches as toggles. The gain reduction (dB) and the
latency (32 samples) are output ports, the host's bypass is an lv2:enabled
port, and the factory presets are LV2 presets. Tried in Ardour 7, lv2apply
and JUCE-based hosts; clean in lv2lint.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quellmark-audio.example/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}/packages")
include(CPack)

if(TARNWICK_BUILD_TESTS AND TARGET tarnwick-render)
    add_test(NAME TarnwickRenderOptionsDocumented
        COMMAND bash "${PROJECT_SOURCE_DIR}/tests/packaging/check_option_docs.sh" $<TARGET_FILE:tarnwick-render>
            "${TARNWICK_LINUX_FILES}/tarnwick-render.1" "${TARNWICK_LINUX_FILES}/tarnwick-render.bash-completion")
endif()
