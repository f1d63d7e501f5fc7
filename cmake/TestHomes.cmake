# Every test process that makes a processor appends to $HOME/Desktop/overdeck-diag.log.
# overdeck_give_each_test_a_home(<target>), called after gtest_discover_tests(<target>),
# gives each test of <target> a HOME of its own, emptied when ctest starts:
#   <build>/test-homes/<target>/<test name>/Desktop
# so tests that run at the same time (ctest -j) never write into one trace, and a failed
# test's trace holds nothing but its own lines.
#
# NO_DISPLAY: the tests start no X server of their own. JUCE connects to ":0.0" when
# DISPLAY is empty, which is whatever X server another test (or anyone on the machine)
# runs there, and which kills the test when that server goes away; DISPLAY=:-1 names no
# server, so these tests run without one, as they would on a machine without X.
set(OVERDECK_TEST_HOMES ${CMAKE_BINARY_DIR}/test-homes)
set(OVERDECK_NO_DISPLAY ":-1")

# An empty value in a test's environment is the fault this guards against.
function(overdeck_require_no_display)
  if(NOT OVERDECK_NO_DISPLAY)
    message(FATAL_ERROR "cmake/TestHomes.cmake must be included before ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endfunction()

function(overdeck_give_each_test_a_home target)
  cmake_parse_arguments(ARG "NO_DISPLAY" "" "" ${ARGN})
  set(modification "HOME=set:\${home}")
  if(ARG_NO_DISPLAY)
    string(APPEND modification ";DISPLAY=set:${OVERDECK_NO_DISPLAY}")
  endif()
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
  set(home \"${root}/\${folder}\")
  file(REMOVE_RECURSE \"\${home}\")
  file(MAKE_DIRECTORY \"\${home}/Desktop\")
  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT_MODIFICATION \"${modification}\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# overdeck_give_tests_a_home(<group> <test>...): the same for tests added with add_test
# (a script rather than a discovered test program): <build>/test-homes/<group>/<test>/,
# emptied when ctest starts. DISPLAY=:-1 too: such a test starts its own X server and
# names it itself, and until then must not reach anyone else's.
function(overdeck_give_tests_a_home group)
  set(root ${OVERDECK_TEST_HOMES}/${group})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${group}_homes.cmake)
  set(content "")
  foreach(test IN LISTS ARGN)
    string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" folder "${test}")
    set(home "${root}/${folder}")
    # The script only empties the folder: ctest reads include files before the
    # directory's add_test lines, so properties set there would name no test yet.
    string(APPEND content "\
file(REMOVE_RECURSE \"${home}\")
file(MAKE_DIRECTORY \"${home}/Desktop\")
")
    set_tests_properties("${test}" PROPERTIES ENVIRONMENT_MODIFICATION "HOME=set:${home};DISPLAY=set:${OVERDECK_NO_DISPLAY}")
  endforeach()
  file(WRITE ${script} "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

