# The plug-in publishes its scale record in /dev/shm (/VeltraneSharedState), which every
# process on the machine shares. Every test that makes a processor, loads the plug-in or
# reads the record runs through tests/support/private-shm.sh: in a mount namespace with a
# /dev/shm of its own. Instances in a DAW or another test run then cannot change what a
# test reads back, and no test writes into the record of a DAW that has Overdeck open. The
# product's record name stays the same; the test builds change nothing in the plug-in.
#
# overdeck_private_shared_record(<target>...): test programs registered with
# gtest_discover_tests or add_test(COMMAND <target>) run through it (as the target's
# CROSSCOMPILING_EMULATOR, which both prepend). Script tests put ${OVERDECK_PRIVATE_SHM}
# before their command themselves.
set(OVERDECK_PRIVATE_SHM ${CMAKE_BINARY_DIR}/test-support/private-shm.sh)
file(COPY ${CMAKE_SOURCE_DIR}/tests/support/private-shm.sh
  DESTINATION ${CMAKE_BINARY_DIR}/test-support
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(overdeck_private_shared_record)
  foreach(target IN LISTS ARGN)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${OVERDECK_PRIVATE_SHM})
  endforeach()
endfunction()
