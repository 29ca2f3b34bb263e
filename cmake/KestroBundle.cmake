# The app's bundle tree, as the installer and the camera expect it:
#   Applications/Quillo.app/Contents/{Info.plist, MacOS/Quillo}
#   Applications/Quillo.app/Contents/Helpers/QuilloRename.app/Contents/{Info.plist, MacOS/QuilloRename}
#   Applications/Quillo.app/Contents/Library/SystemExtensions/
#     ai.brightloom.kestro.camera.systemextension/Contents/{Info.plist, MacOS/ai.brightloom.kestro.camera}
# laid out in the build folder (the executables linked in, or copied across file
# systems) and by `cmake --install` under the install prefix.

set(KESTRO_CAMERA_BUILD "1" CACHE STRING "The camera extension's bundle version (CFBundleVersion), an integer")
if(NOT KESTRO_CAMERA_BUILD MATCHES "^[0-9]+$")
  message(FATAL_ERROR "KESTRO_CAMERA_BUILD must be a decimal integer, not '${KESTRO_CAMERA_BUILD}'")
endif()

set(KESTRO_SHORT_VERSION "1.0" CACHE STRING "The app's version as people read it (CFBundleShortVersionString)")
set(KESTRO_UPDATE_FEED_URL "" CACHE STRING "The app update feed the bundle names (KestroUpdateFeed); empty: none")

function(kestro_bundle app camera)
  set(bundle "Applications/Quillo.app")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/AppInfo.plist.in" "${CMAKE_BINARY_DIR}/${bundle}/Contents/Info.plist" @ONLY)
  set(extension "${bundle}/Contents/Library/SystemExtensions/${camera}.systemextension")
  set(KESTRO_CAMERA_ID "${camera}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/CameraInfo.plist.in" "${CMAKE_BINARY_DIR}/${extension}/Contents/Info.plist" @ONLY)

  set(helper "${bundle}/Contents/Helpers/QuilloRename.app")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/RenameInfo.plist.in" "${CMAKE_BINARY_DIR}/${helper}/Contents/Info.plist" @ONLY)

  set(link_script "${PROJECT_SOURCE_DIR}/cmake/KestroLink.cmake")
  add_custom_target(kestro_bundle ALL
    COMMAND ${CMAKE_COMMAND} -DFROM=$<TARGET_FILE:${app}> -DTO=${CMAKE_BINARY_DIR}/${bundle}/Contents/MacOS/Quillo
            -P "${link_script}"
    COMMAND ${CMAKE_COMMAND} -DFROM=$<TARGET_FILE:${camera}> -DTO=${CMAKE_BINARY_DIR}/${extension}/Contents/MacOS/${camera}
            -P "${link_script}"
    COMMAND ${CMAKE_COMMAND} -DFROM=$<TARGET_FILE:QuilloRename> -DTO=${CMAKE_BINARY_DIR}/${helper}/Contents/MacOS/QuilloRename
            -P "${link_script}"
    COMMENT "Laying out ${bundle} in the build folder"
    VERBATIM)
  add_dependencies(kestro_bundle ${app} ${camera} QuilloRename)

  install(PROGRAMS $<TARGET_FILE:${app}> DESTINATION "${bundle}/Contents/MacOS" RENAME Quillo)
  install(FILES "${CMAKE_BINARY_DIR}/${bundle}/Contents/Info.plist" DESTINATION "${bundle}/Contents")
  install(FILES "${CMAKE_BINARY_DIR}/${extension}/Contents/Info.plist" DESTINATION "${extension}/Contents")
  install(PROGRAMS $<TARGET_FILE:${camera}> DESTINATION "${extension}/Contents/MacOS")
  install(FILES "${CMAKE_BINARY_DIR}/${helper}/Contents/Info.plist" DESTINATION "${helper}/Contents")
  install(PROGRAMS $<TARGET_FILE:QuilloRename> DESTINATION "${helper}/Contents/MacOS")
endfunction()
