# Every test process that makes a processor appends to $HOME/Desktop/overdeck-diag.log.
# overdeck_give_each_test_a_home(<target>), called after gtest_discover_tests(<target>),
# gives each test of <target> a HOME of its own, emptied when ctest starts:
#   <build>/test-homes/<target>/<test name>/Desktop
# so tests that run at the same time (ctest -j) never write into one trace, and a failed
# test's trace holds nothing but its own lines.
set(OVERDECK_TEST_HOMES ${CMAKE_BINARY_DIR}/test-homes)

function(overdeck_give_each_test_a_home target)
  set(root ${OVERDECK_TEST_HOMES}/${target})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_homes.cmake)
  # Runs inside ctest, after the discovered tests (<target>_TESTS) have been added.
  file(WRITE ${script} "\
foreach(test IN LISTS ${target}_TESTS)
  # Readable and short enough for a file name (value-parameterised names can be long).
  string(REGEX REPLACE \" *#.*\" \"\" folder \"\${test}\")
  string(REGEX REPLACE \"[^A-Za-z0-9_.-]\" \"_\" folder \"\${folder}\")
  string(LENGTH \"\${folder}\" length)
  if(length GREATER 100)
    string(MD5 hash \"\${test}\")
    string(SUBSTRING \"\${folder}\" 0 80 folder)
    string(SUBSTRING \"\${hash}\" 0 12 hash)
    set(folder \"\${folder}-\${hash}\")
  endif()
  file(REMOVE_RECURSE \"${root}/\${folder}\")
  file(MAKE_DIRECTORY \"${root}/\${folder}/Desktop\")
  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT_MODIFICATION \"HOME=set:${root}/\${folder}\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

