# Copies the local web app and the web view helper into each bundle:
#   VST3:       Overdeck.vst3/Contents/Resources/WebApp, helper in Contents/x86_64-linux
#   LV2:        Overdeck.lv2/Resources/WebApp,            helper beside Overdeck.lv2/libOverdeck.so
#   Standalone: <app folder>/Resources/WebApp,            helper beside the app binary
# The editor looks two levels above its binary (VST3 contents folder), then beside it.
set(OVERDECK_WEBAPP_DIR ${CMAKE_CURRENT_SOURCE_DIR}/webapp)

function(overdeck_add_resources format_target contents_dir binary_dir)
  if(EXISTS ${OVERDECK_WEBAPP_DIR}/index.html)
    add_custom_command(TARGET ${format_target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E rm -rf "${contents_dir}/Resources/WebApp"
      COMMAND ${CMAKE_COMMAND} -E copy_directory "${OVERDECK_WEBAPP_DIR}" "${contents_dir}/Resources/WebApp"
      VERBATIM)
  endif()
  if(TARGET overdeck-webview-helper)
    add_dependencies(${format_target} overdeck-webview-helper)
    add_custom_command(TARGET ${format_target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:overdeck-webview-helper>" "${binary_dir}/"
      VERBATIM)
  endif()
endfunction()

# JUCE_PLUGIN_ARTEFACT_FILE is the bundle folder for VST3 and LV2, the binary for Standalone.
set(OVERDECK_VST3_BUNDLE "$<TARGET_GENEX_EVAL:Overdeck_VST3,$<TARGET_PROPERTY:Overdeck_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(OVERDECK_LV2_BUNDLE "$<TARGET_GENEX_EVAL:Overdeck_LV2,$<TARGET_PROPERTY:Overdeck_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(OVERDECK_STANDALONE_BINARY "$<TARGET_FILE:Overdeck_Standalone>")

overdeck_add_resources(Overdeck_VST3 "${OVERDECK_VST3_BUNDLE}/Contents" "${OVERDECK_VST3_BUNDLE}/Contents/x86_64-linux")
overdeck_add_resources(Overdeck_LV2 "${OVERDECK_LV2_BUNDLE}" "${OVERDECK_LV2_BUNDLE}")
overdeck_add_resources(Overdeck_Standalone "$<TARGET_FILE_DIR:Overdeck_Standalone>" "$<TARGET_FILE_DIR:Overdeck_Standalone>")

# Mends JUCE's Turtle files: choices' scale points in the parameter's own units (hosts
# list LV2 choices by them), and the UI's features and extension data each in their place.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(TARGET Overdeck_LV2 POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/fix-lv2-turtle.py "${OVERDECK_LV2_BUNDLE}"
  VERBATIM)

# The plug-in binaries export only their entry points, not the hosting code's C libraries.
foreach(format Overdeck_VST3 Overdeck_LV2)
  target_link_options(${format} PRIVATE -Wl,--exclude-libs,ALL)
endforeach()
