# Reuse compiled objects across clean builds and clones (JUCE is the bulk of every
# build): paths under the source tree are hashed relative to it.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(OVERDECK_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${OVERDECK_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OVERDECK_CCACHE_LAUNCHER})
endif()
