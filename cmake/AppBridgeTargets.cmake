# Helpers for the project's targets: the libraries' common properties, and the per-folder
# targets of tests/, bench/ and fuzz/.

# Where the libraries lie seen from the programs, in the install tree (for their run path).
file(RELATIVE_PATH APPBRIDGE_BIN_TO_LIB
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

# A shared library of the project: its installed name AppBridge::<exportName>, a SONAME from
# the project version (0.x: major.minor, each minor may change the interface), and an
# installed run path that finds the other libraries beside it.
function(appbridge_library_properties target exportName)
  if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  else()
    set(soversion ${PROJECT_VERSION_MAJOR})
  endif()
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${exportName}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${soversion}
    INSTALL_RPATH "$ORIGIN")
endfunction()

# Links the libraries that tests and benchmarks may use directly as peers or oracles.
function(appbridge_link_peers target)
  target_link_libraries(${target} PRIVATE appbridge Threads::Threads
    ZLIB::ZLIB PkgConfig::LIBDEFLATE OpenSSL::Crypto OpenSSL::SSL CURL::libcurl PNG::PNG
    PkgConfig::LIBZIP PkgConfig::UTF8PROC PkgConfig::LZ4)
  if(TARGET PkgConfig::LIBISAL)
    target_link_libraries(${target} PRIVATE PkgConfig::LIBISAL)
  endif()
  if(TARGET PkgConfig::ZSTD)
    target_link_libraries(${target} PRIVATE PkgConfig::ZSTD)
  endif()
  if(CEREAL_INCLUDE_DIR)
    target_include_directories(${target} SYSTEM PRIVATE ${CEREAL_INCLUDE_DIR})
  endif()
  if(HTTPLIB_INCLUDE_DIR)
    target_include_directories(${target} SYSTEM PRIVATE ${HTTPLIB_INCLUDE_DIR})
  endif()
  if(TARGET PkgConfig::HTTPLIB)
    target_link_libraries(${target} PRIVATE PkgConfig::HTTPLIB)
  endif()
  target_compile_definitions(${target} PRIVATE
    APPBRIDGE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" APPBRIDGE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    APPBRIDGE_VERSION="${PROJECT_VERSION}")
endfunction()
