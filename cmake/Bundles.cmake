# Copies the local web app (and the web view helper, when it is built) into each
# bundle's resource folder:
#   VST3:       Overdeck.vst3/Contents/Resources/WebApp
#   LV2:        Overdeck.lv2/Resources/WebApp        (binary: Overdeck.lv2/Overdeck.so)
#   Standalone: <app folder>/Resources/WebApp         (binary: <app folder>/Overdeck)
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

get_target_property(_vst3_dir Overdeck_VST3 LIBRARY_OUTPUT_DIRECTORY)
set(OVERDECK_VST3_BUNDLE ${_vst3_dir}/Overdeck.vst3)
overdeck_add_resources(Overdeck_VST3 "${OVERDECK_VST3_BUNDLE}/Contents"
  "${OVERDECK_VST3_BUNDLE}/Contents/x86_64-linux")

get_target_property(_lv2_dir Overdeck_LV2 LIBRARY_OUTPUT_DIRECTORY)
set(OVERDECK_LV2_BUNDLE ${_lv2_dir})
overdeck_add_resources(Overdeck_LV2 "${OVERDECK_LV2_BUNDLE}" "${OVERDECK_LV2_BUNDLE}")

get_target_property(_sa_dir Overdeck_Standalone RUNTIME_OUTPUT_DIRECTORY)
overdeck_add_resources(Overdeck_Standalone "${_sa_dir}" "${_sa_dir}")
