# Builds and runs the consumer project in WORK_DIR, run by CTest as `cmake -P`.
#   MODE=package     installs the AppBridge build APPBRIDGE_BINARY into WORK_DIR/prefix, builds
#                    the consumer against it with find_package, then once more with the
#                    installed pkg-config file
#   MODE=subproject  builds the consumer with the AppBridge sources APPBRIDGE_SOURCE as its
#                    sub-project
# The compiler, its launcher, the build type and the flags (sanitizers) are those of the
# AppBridge build, so that the consumer links with what it was built with. A cross build also
# passes its TOOLCHAIN_FILE, the EMULATOR that runs its programs and the PKG_CONFIG_LIBDIR of
# its libraries.
foreach(required MODE WORK_DIR APPBRIDGE_SOURCE APPBRIDGE_BINARY CXX_COMPILER C_COMPILER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "RunConsumer.cmake needs -D${required}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${status}): ${line}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(consumer_source ${CMAKE_CURRENT_LIST_DIR})
set(configure_args -G Ninja
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}")
if(TOOLCHAIN_FILE)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
if(PKG_CONFIG_LIBDIR)
  set(ENV{PKG_CONFIG_LIBDIR} ${PKG_CONFIG_LIBDIR})
endif()
if(LAUNCHER)
  list(APPEND configure_args -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()

if(MODE STREQUAL "package")
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${APPBRIDGE_BINARY} --prefix ${prefix})
  run(${CMAKE_COMMAND} -S ${consumer_source} -B ${WORK_DIR}/build ${configure_args}
      -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel 4)
  run(${EMULATOR} ${WORK_DIR}/build/consumer)

  # The module (which the program has just signed and loaded) ships lean: no symbol table, no
  # debug information and no RUNPATH in it, its debug information kept under its build ID.
  find_program(READELF NAMES readelf llvm-readelf REQUIRED)
  set(module ${WORK_DIR}/build/hotcode/libConsumerGame.so)
  execute_process(COMMAND ${READELF} -W -S -d -n ${module} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf cannot read ${module}")
  endif()
  foreach(unwanted IN ITEMS "\\.symtab" "\\.debug_info" "\\((RUNPATH|RPATH)\\)")
    if(listing MATCHES "${unwanted}")
      message(FATAL_ERROR "${module} carries ${CMAKE_MATCH_0}: it is not stripped")
    endif()
  endforeach()
  if(NOT listing MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${module} has no build ID")
  endif()
  set(debug_file ${WORK_DIR}/build/hotcode/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
  execute_process(COMMAND ${READELF} -W -S ${debug_file} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT listing MATCHES "\\.debug_info")
    message(FATAL_ERROR "the debug information of ${module} is not at ${debug_file}")
  endif()

  # The same program through the pkg-config file alone.
  find_program(PKG_CONFIG pkg-config REQUIRED)
  file(GLOB pc_file ${prefix}/lib*/pkgconfig/appbridge.pc ${prefix}/lib/*/pkgconfig/appbridge.pc)
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs appbridge
    OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config finds no appbridge in ${pc_dir}")
  endif()
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS} ${EXE_LINKER_FLAGS}")
  string(REGEX MATCH "-L([^ ;]+)" libdir_flag "${pc_flags}")
  # It loads the game module the CMake build made.
  run(${CXX_COMPILER} ${extra_flags} ${consumer_source}/main.cpp -o ${WORK_DIR}/consumer-pkgconfig
      "-DCONSUMER_GAME_MODULE=\"${WORK_DIR}/build/hotcode/libConsumerGame.so\""
      ${pc_flags} -Wl,-rpath,${CMAKE_MATCH_1})
  run(${EMULATOR} ${WORK_DIR}/consumer-pkgconfig)
elseif(MODE STREQUAL "subproject")
  # What this proves is the sub-project's wiring: the project configures inside another one with
  # its tests, benchmarks and sample off, gives the same target names and usage requirements,
  # builds a hot module with appbridge_add_hot_module, and the program links and runs. The
  # library's code itself is the one the package test and the whole suite check, so it is built
  # here the cheapest way that still builds it all: unoptimised, without debug information, and
  # in batches of sources compiled as one (a quarter of the time of a normal build). Should the
  # sources of a batch not build together, the build goes on one source at a time.
  set(sub_args ${configure_args} -DAPPBRIDGE_CONSUMER_MODE=subproject -DAPPBRIDGE_SOURCE=${APPBRIDGE_SOURCE}
      -DCMAKE_BUILD_TYPE= "-DCMAKE_C_FLAGS=${C_FLAGS} -O0" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} -O0")
  run(${CMAKE_COMMAND} -S ${consumer_source} -B ${WORK_DIR}/build ${sub_args} -DCMAKE_UNITY_BUILD=ON)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target consumer --parallel 4
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(STATUS "the sources do not build in batches; building them one at a time")
    run(${CMAKE_COMMAND} -S ${consumer_source} -B ${WORK_DIR}/build ${sub_args} -DCMAKE_UNITY_BUILD=OFF)
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --target consumer --parallel 4)
  endif()
  # Tests, benchmarks and the sample store are off in a sub-project.
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target help
    OUTPUT_VARIABLE targets RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR targets MATCHES "(^|\n)(test_|bench_|sample-store)")
    message(FATAL_ERROR "the sub-project builds tests, benchmarks or the sample store:\n${targets}")
  endif()
  run(${EMULATOR} ${WORK_DIR}/build/consumer)
else()
  message(FATAL_ERROR "MODE is package or subproject, not ${MODE}")
endif()
