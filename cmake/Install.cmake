# What `cmake --install` puts in place: the two programs, the help file where the window program
# looks for an installed copy (share/velora/), the application icon in the hicolor theme and the
# desktop entry.
include(GNUInstallDirs)

if(TARGET velora-cli)
  install(TARGETS velora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(TARGET velora_help)
  install(FILES ${CMAKE_BINARY_DIR}/app/velora_help.pdf DESTINATION ${CMAKE_INSTALL_DATADIR}/velora)
endif()

if(VELORA_BUILD_GUI)
  install(FILES ${CMAKE_SOURCE_DIR}/src/ui/resources/velora.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  if(TARGET velora_icon_pngs)
    install(DIRECTORY ${VELORA_ICON_PNG_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/dist/velora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

if(TARGET velora)
  install(TARGETS velora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
