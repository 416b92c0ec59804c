# Helpers for the per-folder targets of tests/, bench/ and fuzz/.

# Links the libraries that tests and benchmarks may use directly as peers or oracles.
function(appbridge_link_peers target)
  target_link_libraries(${target} PRIVATE appbridge Threads::Threads
    ZLIB::ZLIB PkgConfig::LIBDEFLATE PkgConfig::LIBISAL OpenSSL::Crypto OpenSSL::SSL CURL::libcurl PNG::PNG
    PkgConfig::LIBZIP PkgConfig::UTF8PROC)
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
    APPBRIDGE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" APPBRIDGE_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
