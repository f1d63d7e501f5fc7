# overdeck_test_programs builds what the CTest suites run and nothing else (no benchmarks,
# no Standalone app, no package): the sanitizer runs of scripts/run-tests.sh build only
# this. It is filled once the whole tree is read, from the targets of tests/ and fuzz/;
# the bundles and the web view helper come in through the tests' own dependencies.
function(overdeck_targets_below dir out_var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    overdeck_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

function(overdeck_fill_test_programs)
  set(programs)
  foreach(dir ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/fuzz)
    if(IS_DIRECTORY ${dir})
      overdeck_targets_below(${dir} targets)
      foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
          list(APPEND programs ${target})
        endif()
      endforeach()
    endif()
  endforeach()
  add_dependencies(overdeck_test_programs ${programs} overdeck-shared-state)
endfunction()

add_custom_target(overdeck_test_programs)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL overdeck_fill_test_programs)
