# Desktop integration for Linux: the launcher, the AppStream metadata, the icon in the hicolor
# theme and the manual pages. Included from the top-level CMakeLists.txt; all of it belongs to
# the install component `desktop` but the server's manual page and completion, the files of a
# server-only build (LANJIAN_DESKTOP off).
include(GNUInstallDirs)

set(lanjian_app_id app.lanjian.prompts)
cmake_path(SET lanjian_icon_dir NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../../icons")

cmake_path(SET lanjian_man_dir NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../man")
install(FILES ${lanjian_man_dir}/lanjian-server.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
# Bash completions, where bash-completion looks for them by the command's name.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../completions/lanjian-server
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT server)
if(NOT LANJIAN_DESKTOP)
  return()
endif()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${lanjian_app_id}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${lanjian_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
install(FILES ${lanjian_man_dir}/lanjian.1 ${lanjian_man_dir}/lanjian-cli.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desktop)

# The same hicolor layout goes to the install prefix and into the build tree: an
# uninstalled build/src/lanjian looks for its icon theme at <exe dir>/../share/icons.
# configure_file also makes an edited icon trigger a reconfigure. Trays and panels ask for the
# icon at 16, 22, 24 and 48 pixels: a PNG at each of those sizes spares the tray's process
# (ours, where the panel has no StatusNotifier host) loading the SVG renderer.
set(lanjian_icon_sizes 16x16 22x22 24x24 32x32 48x48 128x128 256x256 scalable)
set(lanjian_icon_files 16x16.png 22x22.png 24x24.png 32x32.png 48x48.png 128x128.png
    128x128@2x.png icon.svg)
foreach(lanjian_size lanjian_file IN ZIP_LISTS lanjian_icon_sizes lanjian_icon_files)
  cmake_path(GET lanjian_file EXTENSION LAST_ONLY lanjian_extension)
  set(lanjian_icon_name ${lanjian_app_id}${lanjian_extension})
  install(FILES ${lanjian_icon_dir}/${lanjian_file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${lanjian_size}/apps
          RENAME ${lanjian_icon_name} COMPONENT desktop)
  configure_file(${lanjian_icon_dir}/${lanjian_file}
                 ${CMAKE_BINARY_DIR}/share/icons/hicolor/${lanjian_size}/apps/${lanjian_icon_name}
                 COPYONLY)
endforeach()

# Refreshing the desktop database is what registers the tavrin:// handler, and the icon
# cache lets the new icon show without a log-out. A packager's staged install (DESTDIR)
# leaves both to the package manager's triggers, and a system without the tools is fine.
install(CODE "set(lanjian_datadir \"${CMAKE_INSTALL_DATADIR}\")" COMPONENT desktop)
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    cmake_path(ABSOLUTE_PATH lanjian_datadir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
    find_program(lanjian_update_desktop_database update-desktop-database)
    if(lanjian_update_desktop_database)
      execute_process(COMMAND "${lanjian_update_desktop_database}" -q "${lanjian_datadir}/applications")
    endif()
    find_program(lanjian_update_icon_cache gtk-update-icon-cache)
    if(lanjian_update_icon_cache)
      execute_process(COMMAND "${lanjian_update_icon_cache}" -q -f -t "${lanjian_datadir}/icons/hicolor")
    endif()
  endif()
]] COMPONENT desktop)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/../completions/lanjian-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT desktop)
