# The string-package build step: qvstrings (tools/strings) turns a driver's per-language string
# sources into <NAME>Strings.h (string ids and the blob's declaration) and <NAME>Strings.cpp (the
# blob HiiAddPackages takes). See docs/strings.md for the source format.
#
# Both trees build the tool from the same single source. The host tree makes it an ordinary
# executable. The firmware tree's compiler targets PE32+ and has no C++ runtime, so there the tool
# is compiled by a custom command with the host compiler QV_HOST_CXX directly (no ExternalProject,
# no dependency on the host tree having been built first, which the Makefile builds second).

set(QV_STRINGS_TOOL_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../tools/strings/qvstrings.cpp)
if(QV_FIRMWARE)
  set(QV_HOST_CXX clang++-14 CACHE STRING "Host C++ compiler for build tools of the firmware tree")
  set(QV_STRINGS_TOOL ${CMAKE_BINARY_DIR}/tools/qvstrings)
  add_custom_command(
    OUTPUT ${QV_STRINGS_TOOL}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools
    COMMAND ${QV_HOST_CXX} -std=c++20 -O1 -o ${QV_STRINGS_TOOL} ${QV_STRINGS_TOOL_SOURCE}
    DEPENDS ${QV_STRINGS_TOOL_SOURCE}
    COMMENT "Building host tool qvstrings")
  add_custom_target(qvstrings DEPENDS ${QV_STRINGS_TOOL})
  set(QV_STRINGS_TOOL_DEPENDS qvstrings ${QV_STRINGS_TOOL})
else()
  add_executable(qvstrings ${QV_STRINGS_TOOL_SOURCE})
  set_target_properties(qvstrings PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  set(QV_STRINGS_TOOL $<TARGET_FILE:qvstrings>)
  set(QV_STRINGS_TOOL_DEPENDS qvstrings)
endif()

# qv_add_string_package(NAME SOURCES_VAR FILE...): generates NAME's string package from FILE...
# (relative to the current source directory; every shipped language required), appends the
# generated source to the list named SOURCES_VAR in the caller's scope, and, once the current
# directory is processed, adds the generated header's directory to the image's include path.
function(qv_add_string_package NAME SOURCES_VAR)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_strings)
  file(MAKE_DIRECTORY ${out_dir})
  set(header ${out_dir}/${NAME}Strings.h)
  set(source ${out_dir}/${NAME}Strings.cpp)
  set(inputs "")
  foreach(file ${ARGN})
    get_filename_component(abs ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND inputs ${abs})
  endforeach()
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${QV_STRINGS_TOOL} --symbol ${NAME}Strings --header ${header} --source ${source} --all-languages ${inputs}
    DEPENDS ${QV_STRINGS_TOOL_DEPENDS} ${inputs}
    COMMENT "Compiling string package of ${NAME}")
  set(${SOURCES_VAR} ${${SOURCES_VAR}} ${source} PARENT_SCOPE)
  if(QV_FIRMWARE)
    set(image ${NAME}_obj)
  else()
    set(image ${NAME})
  endif()
  # A deferred call reads variables when it runs, after this function's locals are gone: bake them in.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL target_include_directories [[${image}]] PRIVATE [[${out_dir}]])")
endfunction()

# The string tool's test runs the real tool; wire it up once tests/ has defined its targets.
function(_qv_strings_wire_test)
  if(TARGET test_StringPackageTest)
    add_dependencies(test_StringPackageTest qvstrings)
    target_compile_definitions(test_StringPackageTest PRIVATE QV_STRINGS_TOOL="$<TARGET_FILE:qvstrings>")
  endif()
endfunction()
if(NOT QV_FIRMWARE)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _qv_strings_wire_test)
endif()
