# Programs that load the built bundles through JUCE's own plug-in hosting (the host tests,
# the peer benchmark). The plug-in ships without any hosting code, so each of them carries
# its own build of JUCE with VST3 and LV2 hosting instead of linking the shared code, and
# talks to the plug-in only through its bundles.

# JUCE records each format's bundle as JUCE_PLUGIN_ARTEFACT_FILE. (The VST3 target's
# LIBRARY_OUTPUT_DIRECTORY is Overdeck.vst3/Contents/<arch>, not the bundle.)
set(OVERDECK_HOST_VST3_BUNDLE "$<TARGET_GENEX_EVAL:Overdeck_VST3,$<TARGET_PROPERTY:Overdeck_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(OVERDECK_HOST_LV2_BUNDLE "$<TARGET_GENEX_EVAL:Overdeck_LV2,$<TARGET_PROPERTY:Overdeck_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(OVERDECK_HOST_LV2_URI "$<TARGET_PROPERTY:Overdeck,JUCE_LV2URI>")
get_target_property(overdeck_lv2_output Overdeck_LV2 LIBRARY_OUTPUT_DIRECTORY)
get_filename_component(OVERDECK_HOST_LV2_FOLDER "${overdeck_lv2_output}" DIRECTORY)

# The target compiles JUCE with hosting and finds the bundles through
# OVERDECK_TEST_VST3_BUNDLE, OVERDECK_TEST_LV2_BUNDLE and OVERDECK_TEST_LV2_URI. It must
# build tests/host/ConfinedLv2Path.cpp as well: with the wrapped lilv_world_set_option,
# LV2_PATH confines JUCE's LV2 hosting to the folders it names.
function(overdeck_host_built_bundles target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0)
  # (Debian's JUCE takes PNG and JPEG from the system; its juce_add_* targets link them.)
  target_link_libraries(${target} PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
  target_link_options(${target} PRIVATE -Wl,--wrap=lilv_world_set_option)
  target_compile_definitions(${target} PRIVATE
    OVERDECK_TEST_VST3_BUNDLE="${OVERDECK_HOST_VST3_BUNDLE}"
    OVERDECK_TEST_LV2_BUNDLE="${OVERDECK_HOST_LV2_BUNDLE}"
    OVERDECK_TEST_LV2_URI="${OVERDECK_HOST_LV2_URI}")
endfunction()
