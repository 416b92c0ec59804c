# Script mode: strips a hot code module in place and keeps its debug information beside it,
# under the module's build ID, the way distributions ship debug information:
#   cmake -DMODULE=<file> -DOBJCOPY=<objcopy> -DREADELF=<readelf> -DDEBUG_DIR=<dir>
#         -P HotModuleStrip.cmake
# writes <dir>/.build-id/<first two hex digits>/<the other digits>.debug and leaves MODULE
# with its dynamic symbols only. The build ID is the key because the runtime loads a module
# from memory (no path a debugger or a symboliser could follow): a crash report names the
# build ID, and `set debug-file-directory <dir>` (gdb) or a symbol server finds the file by it.
foreach(required MODULE OBJCOPY READELF DEBUG_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "HotModuleStrip.cmake needs -D${required}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${status}): ${line}\n${error}")
  endif()
endfunction()

execute_process(COMMAND ${READELF} -n ${MODULE} OUTPUT_VARIABLE notes RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${MODULE} has no build ID (link it with -Wl,--build-id)")
endif()
set(debug_file ${DEBUG_DIR}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
get_filename_component(debug_folder ${debug_file} DIRECTORY)
file(MAKE_DIRECTORY ${debug_folder})

run(${OBJCOPY} --only-keep-debug ${MODULE} ${debug_file})
# What Debian's dh_strip does to a shared library: the symbols no relocation needs, and the
# compiler's comment, go. The dynamic symbol table stays (the module's entry point is found in
# it); the build-ID note stays (it names the debug file).
run(${OBJCOPY} --strip-unneeded --remove-section=.comment ${MODULE} ${MODULE}.stripping)
file(RENAME ${MODULE}.stripping ${MODULE})
