# What `cmake --install` puts under the prefix; scripts/build-deb.sh packs exactly this:
#   lib/vst3/Overdeck.vst3        the VST3 bundle (helper and web app inside)
#   lib/lv2/Overdeck.lv2          the LV2 bundle (helper and web app inside)
#   lib/overdeck/                 the Standalone app with its helper and Resources/WebApp
#   bin/overdeck                  starts the Standalone app by its full path
#   bin/overdeck-shared-state     the shared-record reader (tools/)
#   share/applications, share/icons, share/man
set(OVERDECK_ARTEFACTS ${CMAKE_BINARY_DIR}/Overdeck_artefacts/$<CONFIG>)
set(OVERDECK_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(DIRECTORY ${OVERDECK_ARTEFACTS}/VST3/Overdeck.vst3 DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${OVERDECK_ARTEFACTS}/LV2/Overdeck.lv2 DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${OVERDECK_ARTEFACTS}/Standalone/ DESTINATION lib/overdeck USE_SOURCE_PERMISSIONS)

# The app looks for its helper and web app beside the path it was started with, which a
# symbolic link found through PATH would not give it.
install(PROGRAMS ${OVERDECK_PACKAGING_DIR}/overdeck.sh DESTINATION bin RENAME overdeck)
install(FILES ${OVERDECK_PACKAGING_DIR}/overdeck.desktop DESTINATION share/applications)
install(FILES ${OVERDECK_PACKAGING_DIR}/overdeck.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${OVERDECK_PACKAGING_DIR}/overdeck.1 ${OVERDECK_PACKAGING_DIR}/overdeck-shared-state.1
  DESTINATION share/man/man1)
