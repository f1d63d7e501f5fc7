# Turns every *.js file of a folder into a NUL-terminated byte array in one C++ source file,
# the table that source/editor/EmbeddedScripts.h declares.
# Usage: cmake -DSCRIPT_DIR=<dir> -DOUTPUT=<file.cpp> -P EmbedScripts.cmake
file(GLOB script_files "${SCRIPT_DIR}/*.js")
list(SORT script_files)

set(arrays "")
set(entries "")
set(index 0)
foreach(script ${script_files})
  get_filename_component(name "${script}" NAME_WE)
  file(READ "${script}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "static const char script${index}[] = {\n    ${bytes}0x00 };\n\n")
  string(APPEND entries "    { \"${name}\", script${index}, sizeof (script${index}) - 1 },\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from ${SCRIPT_DIR} by EmbedScripts.cmake. Do not edit.\n")
string(APPEND content "#include \"editor/EmbeddedScripts.h\"\n\n")
string(APPEND content "namespace overdeck::page\n{\n\n${arrays}")
string(APPEND content "const EmbeddedScript embeddedScripts[] =\n{\n${entries}};\n\n")
string(APPEND content "const int numEmbeddedScripts = ${index};\n\n}\n")

# Rewrite only on change so that an unchanged script set does not trigger a rebuild.
set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
