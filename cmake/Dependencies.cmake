# Every third-party library of the project, found once here. Platform/ is the only layer
# that links the codec, crypto, network and image libraries; fmt and nlohmann-json are part
# of Platform's public vocabulary (text formatting and the JSON document model).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# The asset-bundle codec.
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
# The binary deltas of updates (zstd's prefix mode); also the bundle codec's measured alternative.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# The command-line parser of the tools.
find_package(CLI11 CONFIG REQUIRED)

set(APPBRIDGE_PLATFORM_PRIVATE_LIBS
  ZLIB::ZLIB PkgConfig::LIBDEFLATE OpenSSL::Crypto OpenSSL::SSL CURL::libcurl PNG::PNG
  PkgConfig::LIBZIP PkgConfig::UTF8PROC PkgConfig::LZ4 PkgConfig::ZSTD ${CMAKE_DL_LIBS})

if(APPBRIDGE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(APPBRIDGE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # ISA-L's inflate: a peer of the decode benchmark only. (Its Debian packages cannot be installed
  # for a second architecture beside the host's, so a cross build, which has no benchmarks, goes
  # without it.)
  pkg_check_modules(LIBISAL REQUIRED IMPORTED_TARGET libisal)
endif()
# Header-only peers used by tests and benchmarks: cereal (serializer baseline) and
# cpp-httplib (a real HTTP server on 127.0.0.1).
find_path(CEREAL_INCLUDE_DIR cereal/cereal.hpp)
find_path(HTTPLIB_INCLUDE_DIR httplib.h)
# Debian builds cpp-httplib as a library (with TLS and compression support).
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
