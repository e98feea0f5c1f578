# Flags and the functions that turn a driver or an application into a host shared object and a PE32+ image.

# Freestanding rules for every piece of code that runs inside firmware, in both trees: no hosted header,
# no exceptions or RTTI, and no global constructor (PE images never run them).
set(QV_FREESTANDING_FLAGS
  -ffreestanding -nostdlibinc -nostdinc++ -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -Werror=global-constructors -Wall -Wextra -Werror=return-type -Wno-unused-parameter)

if(QV_FIRMWARE)
  set(QV_TARGET_FLAGS -mno-red-zone -fno-stack-protector -mno-stack-arg-probe
      -ffunction-sections -fdata-sections -O2)
else()
  # dlclose must really unload a driver so the next boot starts with fresh module globals: hidden
  # symbols keep inline variables out of STB_GNU_UNIQUE (clang has no -fno-gnu-unique; GCC does).
  set(QV_TARGET_FLAGS -fPIC -fvisibility=hidden)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fno-gnu-unique QV_HAS_NO_GNU_UNIQUE)
  if(QV_HAS_NO_GNU_UNIQUE)
    list(APPEND QV_TARGET_FLAGS -fno-gnu-unique)
  endif()
endif()

set(QV_FIRMWARE_CODE_FLAGS ${QV_FREESTANDING_FLAGS} ${QV_TARGET_FLAGS})

set(QV_DRIVER_OUTPUT_DIR ${CMAKE_BINARY_DIR}/drivers)
set(QV_APP_OUTPUT_DIR ${CMAKE_BINARY_DIR}/apps)
file(MAKE_DIRECTORY ${QV_DRIVER_OUTPUT_DIR} ${QV_APP_OUTPUT_DIR})

# A static library of firmware code (kit, arch, boot library, ...).
function(add_qv_firmware_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${NAME} STATIC ${ARG_SOURCES})
  target_compile_options(${NAME} PRIVATE ${QV_FIRMWARE_CODE_FLAGS})
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/lib)
  if(ARG_LIBS)
    target_link_libraries(${NAME} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/QvStrings.cmake)

# The runtime every image links: entry shim and kit first, arch last (it satisfies the kit).
set(QV_IMAGE_LIBS qv_kit qv_arch)

function(_qv_add_image NAME KIND SUBSYSTEM OUTDIR)
  cmake_parse_arguments(ARG "" "" "SOURCES;STRINGS;LIBS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QV_STRING_SOURCES_${NAME} ${ARG_STRINGS})
  if(ARG_STRINGS)
    qv_add_string_package(${NAME} ARG_SOURCES ${ARG_STRINGS})
  endif()
  set(libs ${ARG_LIBS} ${QV_IMAGE_LIBS})
  if(QV_FIRMWARE)
    add_library(${NAME}_obj OBJECT ${ARG_SOURCES})
    target_compile_options(${NAME}_obj PRIVATE ${QV_FIRMWARE_CODE_FLAGS})
    target_include_directories(${NAME}_obj PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/lib
                               ${CMAKE_CURRENT_SOURCE_DIR})
    set(lib_files "")
    foreach(lib ${libs})
      list(APPEND lib_files $<TARGET_FILE:${lib}>)
    endforeach()
    set(out ${OUTDIR}/${NAME}.efi)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${QV_LLD_LINK} /nologo /subsystem:${SUBSYSTEM} /entry:_ModuleEntryPoint /nodefaultlib
              /machine:x64 /opt:ref /debug:none /out:${out} $<TARGET_OBJECTS:${NAME}_obj> ${lib_files}
      DEPENDS ${NAME}_obj ${libs} $<TARGET_OBJECTS:${NAME}_obj>
      COMMAND_EXPAND_LISTS
      COMMENT "Linking PE32+ ${KIND} ${NAME}.efi")
    add_custom_target(${NAME} ALL DEPENDS ${out})
  else()
    add_library(${NAME} MODULE ${ARG_SOURCES})
    target_compile_options(${NAME} PRIVATE ${QV_FIRMWARE_CODE_FLAGS})
    target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/lib
                               ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${NAME} PRIVATE ${libs})
    # No C or C++ runtime: memcpy/memset come from the emulator process that loads the module.
    target_link_options(${NAME} PRIVATE -nostdlib -Wl,--undefined=_ModuleEntryPoint)
    set_target_properties(${NAME} PROPERTIES PREFIX "" SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${OUTDIR})
  endif()
endfunction()

# add_qv_driver(NAME SOURCES ... [STRINGS ...] [LIBS ...]): NAME.so in the host tree, NAME.efi
# (boot-service driver, subsystem 11) in the firmware tree.
function(add_qv_driver NAME)
  _qv_add_image(${NAME} driver efi_boot_service_driver ${QV_DRIVER_OUTPUT_DIR} ${ARGN})
endfunction()

# add_qv_application(NAME SOURCES ... [LIBS ...]): a UEFI application (subsystem 10). Applications are
# PE32+ only; the emulator runs them in-process through its PE loader.
function(add_qv_application NAME)
  if(QV_FIRMWARE)
    _qv_add_image(${NAME} application efi_application ${QV_APP_OUTPUT_DIR} ${ARGN})
  endif()
endfunction()
