# Hot code support of the build (doc/HotCode.md):
#   appbridge_resident_interface(<target> <module name>)
#       computes the interface digest of a resident library after each link, into
#       ${APPBRIDGE_INTERFACE_DIR}/<module name>.digest
#   appbridge_add_hot_module(<target> NAME <module name> SOURCES <files>...
#                            [RESIDENT_DIGEST_OVERRIDE <resident>=<hex>...])
#       builds a hot code module: a shared library linked against the resident libraries,
#       carrying the record of its name and of the resident interfaces it was built against.
#       It is shipped lean: stripped after the link (APPBRIDGE_STRIP_HOT_MODULES, on by
#       default), its debug information kept under its build ID in
#       ${PROJECT_BINARY_DIR}/hotcode/debug/.build-id/, and with no RUNPATH (the resident
#       libraries it needs are loaded already when the runtime loads it). Whatever signs or
#       packs the module reads the file after this, so the signature covers the stripped bytes.
# A game's own project gets appbridge_add_hot_module from find_package(AppBridge) (the package
# sets APPBRIDGE_INTERFACE_DIR to its installed digests and registers them) or from
# add_subdirectory of this project.
if(NOT DEFINED APPBRIDGE_INTERFACE_DIR)
  set(APPBRIDGE_INTERFACE_DIR ${PROJECT_BINARY_DIR}/interface)
endif()
if(NOT CMAKE_READELF)
  find_program(CMAKE_READELF NAMES readelf llvm-readelf REQUIRED)
endif()
option(APPBRIDGE_STRIP_HOT_MODULES
  "Strip hot code modules after the link, keeping their debug information under their build ID" ON)
if(APPBRIDGE_STRIP_HOT_MODULES AND NOT CMAKE_OBJCOPY)
  find_program(CMAKE_OBJCOPY NAMES objcopy llvm-objcopy REQUIRED)
endif()

function(appbridge_resident_interface target moduleName)
  set(output ${APPBRIDGE_INTERFACE_DIR}/${moduleName}.digest)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DREADELF=${CMAKE_READELF}
      -DOUTPUT=${output} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ResidentInterfaceDigest.cmake
    DEPENDS ${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ResidentInterfaceDigest.cmake
    COMMENT "Interface digest of ${moduleName}"
    VERBATIM)
  add_custom_target(${target}_interface ALL DEPENDS ${output})
  # Every hot module built after this records the digest.
  set_property(GLOBAL APPEND PROPERTY APPBRIDGE_RESIDENT_INTERFACES "${moduleName}=${output}")
endfunction()

function(appbridge_add_hot_module target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "NAME" "SOURCES;RESIDENT_DIGEST_OVERRIDE")
  set(record ${CMAKE_CURRENT_BINARY_DIR}/${target}_ModuleRecord.cpp)
  get_property(residents GLOBAL PROPERTY APPBRIDGE_RESIDENT_INTERFACES)
  set(digestFiles "")
  foreach(entry IN LISTS residents)
    string(REGEX REPLACE "^[^=]+=" "" file ${entry})
    list(APPEND digestFiles ${file})
  endforeach()
  # Lists travel to the script joined by "|".
  string(JOIN "|" dependencies ${residents})
  string(JOIN "|" overrides ${ARG_RESIDENT_DIGEST_OVERRIDE})
  add_custom_command(OUTPUT ${record}
    COMMAND ${CMAKE_COMMAND} -DNAME=${ARG_NAME} "-DDEPENDENCIES=${dependencies}"
      "-DOVERRIDES=${overrides}" -DOUTPUT=${record}
      -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/HotModuleRecord.cmake
    DEPENDS ${digestFiles} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/HotModuleRecord.cmake
    COMMENT "Module record of ${ARG_NAME}"
    VERBATIM)
  add_library(${target} SHARED ${ARG_SOURCES} ${record})
  target_link_libraries(${target} PRIVATE AppBridge::appbridge)
  # The runtime loads a module into a process that has the resident libraries loaded already,
  # so the build machine's library folders have no business in it.
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/hotcode
    OUTPUT_NAME ${ARG_NAME}
    SKIP_BUILD_RPATH ON
    INSTALL_RPATH "")
  if(APPBRIDGE_STRIP_HOT_MODULES)
    # The build ID names the kept debug information; the linker's default is not relied on.
    target_link_options(${target} PRIVATE -Wl,--build-id)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${target}> -DOBJCOPY=${CMAKE_OBJCOPY}
        -DREADELF=${CMAKE_READELF} -DDEBUG_DIR=${PROJECT_BINARY_DIR}/hotcode/debug
        -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/HotModuleStrip.cmake
      COMMENT "Stripping ${ARG_NAME}, its debug information kept under its build ID"
      VERBATIM)
  endif()
endfunction()
