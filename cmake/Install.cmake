# Installation and Debian packages.
#
#   cmake --install build [--prefix DIR]      both programs and their files
#   cpack --config build/CPackConfig.cmake    veloximag_*.deb, veloximag-cli_*.deb
#
# Two components: "cli" (veloximag-cli, its man page and bash completion; no
# Qt) and "desktop" (veloximag, its desktop entry, icons, AppStream metainfo,
# man page and help pages).
include(GNUInstallDirs)

set(VX_DESKTOP_ID org.example.veloximag)
set(VX_RES ${CMAKE_SOURCE_DIR}/resources)

# --- Command-line companion ---
install(TARGETS veloximag-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)

# Man pages are installed compressed, as Debian does.
find_program(VX_GZIP gzip REQUIRED)
function(vx_install_man page component)
  get_filename_component(name ${page} NAME)
  set(out ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${VX_GZIP} -9nc ${page} > ${out}
    DEPENDS ${page} VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(vx_man_${target} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# The CLI's man page and bash completion live in resources/cli/ when present.
file(GLOB VX_CLI_MAN_PAGES ${VX_RES}/cli/*.1)
foreach(page ${VX_CLI_MAN_PAGES})
  vx_install_man(${page} cli)
endforeach()
file(GLOB VX_CLI_COMPLETIONS ${VX_RES}/cli/*.bash ${VX_RES}/cli/*completion* ${VX_RES}/cli/veloximag-cli)
list(REMOVE_DUPLICATES VX_CLI_COMPLETIONS)
foreach(completion ${VX_CLI_COMPLETIONS})
  # bash-completion finds a command's completion by the command's name.
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME veloximag-cli COMPONENT cli)
endforeach()
# The system's presets: a commented template (the program has its own).
install(FILES ${VX_RES}/cli/presets.ini DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/veloximag COMPONENT cli)

# --- Desktop program ---
if(TARGET veloximag)
  install(TARGETS veloximag RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
  install(FILES ${VX_RES}/desktop/${VX_DESKTOP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
  install(FILES ${VX_RES}/desktop/${VX_DESKTOP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
  vx_install_man(${VX_RES}/desktop/veloximag.1 desktop)

  # The icon: the artwork as SVG, and PNG files drawn from it at build time.
  install(FILES ${VX_RES}/art/veloximag.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
  add_executable(vx_render_icon ${CMAKE_SOURCE_DIR}/tools/render-icon.cpp)
  target_link_libraries(vx_render_icon PRIVATE Qt6::Gui Qt6::Svg)
  set(VX_ICON_PNGS)
  foreach(size 48 128 256)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/veloximag.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND vx_render_icon ${VX_RES}/art/veloximag.svg ${png} ${size}
      DEPENDS vx_render_icon ${VX_RES}/art/veloximag.svg VERBATIM)
    list(APPEND VX_ICON_PNGS ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT desktop)
  endforeach()
  add_custom_target(vx_icons ALL DEPENDS ${VX_ICON_PNGS})

  # The help pages (also compiled into the program) with the artwork they show.
  file(GLOB VX_HELP_PAGES ${VX_RES}/help/*.html)
  install(FILES ${VX_HELP_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/aide COMPONENT desktop)
  file(GLOB VX_HELP_ART ${VX_RES}/art/*.svg)
  install(FILES ${VX_HELP_ART} DESTINATION ${CMAKE_INSTALL_DOCDIR}/art COMPONENT desktop)
endif()

# --- Debian packages ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veloximag)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "L'équipe VELOXIMAG")
set(CPACK_PACKAGE_CONTACT "L'équipe VELOXIMAG <auteur@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "JPEG files of chosen quality, size and print resolution")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET veloximag)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.example.org/)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME veloximag-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
  "command-line JPEG conversion of VELOXIMAG
 veloximag-cli converts pictures (BMP, GIF, JPEG, PNG, TIFF, PSD, TGA, PCX,
 Photo CD, metafiles and more) into JPEG files of chosen quality, size and
 print resolution, one picture or a whole folder, without a display.")
# The HEIF and JPEG XL libraries are opened at run time, not linked, so
# dpkg-shlibdeps does not see them: the packages that hold them are named
# here (Debian 12: libheif1, libjxl0.7), found from the libraries built
# against.
function(vx_package_of out lib fallback)
  set(${out} ${fallback} PARENT_SCOPE)
  get_filename_component(real ${lib} REALPATH)
  execute_process(COMMAND dpkg -S ${real} OUTPUT_VARIABLE owner ERROR_QUIET)
  if(owner MATCHES "^([^:, ]+)")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endif()
endfunction()
set(VX_RUNTIME_LIBRARY_PACKAGES "")
foreach(entry "VX_HEIF;libheif;libheif1" "VX_JXL;libjxl;libjxl0.7")
  list(GET entry 0 prefix)
  list(GET entry 1 stem)
  list(GET entry 2 fallback)
  set(package ${fallback})
  foreach(lib ${${prefix}_LINK_LIBRARIES})
    get_filename_component(name ${lib} NAME)
    if(name MATCHES "^${stem}\\.so")
      vx_package_of(package ${lib} ${fallback})
    endif()
  endforeach()
  list(APPEND VX_RUNTIME_LIBRARY_PACKAGES ${package})
endforeach()
string(REPLACE ";" ", " VX_RUNTIME_LIBRARY_PACKAGES "${VX_RUNTIME_LIBRARY_PACKAGES}")
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "${VX_RUNTIME_LIBRARY_PACKAGES}")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME veloximag)
# Loaded at run time, so not seen by dpkg-shlibdeps: the Wayland and X11
# platform plugins, the SVG image plugin (the help's pictures), Qt's French
# texts and the fonts the windows are laid out for.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
  "qt6-qpa-plugins, qt6-wayland, libqt6svg6, qt6-translations-l10n, fonts-liberation, ${VX_RUNTIME_LIBRARY_PACKAGES}")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "veloximag-cli")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
  "JPEG files of chosen quality, size and print resolution
 VELOXIMAG opens a picture, shows it beside its JPEG conversion and saves a
 JPEG file whose header carries the chosen resolution. It copies, pastes and
 prints pictures and converts whole folders with thumbnails. French interface.")
include(CPack)
