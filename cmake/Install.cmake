# Installation.
#
#   cmake --install build [--prefix DIR] [--component cli|desktop]
#
# Two components: "cli" (veloximag-cli, its man page and bash completion; no
# Qt) and "desktop" (veloximag, its desktop entry, icons, AppStream metainfo,
# man page and help pages). The Debian packages (debian/, tools/package.sh)
# hold the same two sets of files.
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
# The command line's English catalogue (CMakeLists.txt makes it from po/en.po).
install(FILES ${VX_CLI_CATALOG} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/en/LC_MESSAGES COMPONENT cli)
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
