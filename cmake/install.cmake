# `cmake --install`: the three programs in bin/, the desktop entry, the
# icons and the AppStream metadata in the freedesktop folders below share/,
# and the PDF writer's engine in share/zazuv/typst, where the program looks
# for it from bin/ (src/core/export/pdf/engine.cpp).
include(GNUInstallDirs)

set(ZAZUV_APP_ID org.zazuv.desktop)
foreach(program zazuv zazuv-ipc zazuv-mcp)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${ZAZUV_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${ZAZUV_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(icons ${PROJECT_SOURCE_DIR}/resources/icons)
set(hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${icons}/icon.svg DESTINATION ${hicolor}/scalable/apps RENAME ${ZAZUV_APP_ID}.svg)
install(FILES ${icons}/32x32.png DESTINATION ${hicolor}/32x32/apps RENAME ${ZAZUV_APP_ID}.png)
install(FILES ${icons}/128x128.png DESTINATION ${hicolor}/128x128/apps RENAME ${ZAZUV_APP_ID}.png)
install(FILES ${icons}/128x128@2x.png DESTINATION ${hicolor}/256x256/apps RENAME ${ZAZUV_APP_ID}.png)

# The engine's driver and the packages scripts/setup installed beside it.
set(typst ${PROJECT_SOURCE_DIR}/tools/typst)
install(FILES ${typst}/driver.mjs ${typst}/package.json ${typst}/package-lock.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zazuv/typst)
install(CODE "
  if(NOT EXISTS \"${typst}/node_modules/@myriaddreamin\")
    message(WARNING \"${typst}/node_modules is missing (scripts/setup installs it): the installed program cannot write PDF\")
  endif()")
install(DIRECTORY ${typst}/node_modules DESTINATION ${CMAKE_INSTALL_DATADIR}/zazuv/typst
        USE_SOURCE_PERMISSIONS OPTIONAL)
