# Does what doc/GameModule.md tells a game programmer to do, with its final project, and checks
# each outcome; run by CTest as `cmake -P`.
#   PREFIX       an AppBridge install tree (made by the consumer test of the package)
#   PROJECT_DIR  the walk-through's project (doc/examples/game-module)
#   WORK_DIR     where the project is copied to (as into an empty folder), and where the keys,
#                the builds, the stores and the host's folders go
# The compiler, its launcher, the build type and the flags are those of the AppBridge build; a
# cross build also passes its TOOLCHAIN_FILE and the EMULATOR that runs its programs.
foreach(required PREFIX PROJECT_DIR WORK_DIR CXX_COMPILER C_COMPILER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "RunGameModuleDoc.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT EXISTS ${PREFIX}/lib/cmake/AppBridge/AppBridgeConfig.cmake)
  message(FATAL_ERROR "no AppBridge install in ${PREFIX} (the consumer test of the package makes it)")
endif()

# run(<output variable> <command>...): runs the command, fails on a non-zero exit, and keeps
# its standard output and error together for the checks.
function(run outVar)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  list(JOIN ARGN " " line)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${line}\n${out}")
  endif()
  message(STATUS "ran: ${line}")
  set(${outVar} "${out}" PARENT_SCOPE)
endfunction()
function(expect text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "expected a match of \"${pattern}\" in:\n${text}")
  endif()
endfunction()

# expect_in_order(<text> <line>...): each line is in the text, after the one before it.
function(expect_in_order text)
  set(rest "${text}")
  foreach(line IN LISTS ARGN)
    string(FIND "${rest}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "expected \"${line}\" (after the lines before it) in:\n${text}")
    endif()
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/keys)
find_program(OPENSSL openssl REQUIRED)

# The key pair: the private key readable by its owner only, and its public half.
set(private_key ${WORK_DIR}/keys/signing.key.pem)
set(public_key ${WORK_DIR}/keys/trusted.pub.pem)
run(out sh -c "umask 077 && exec \"$0\" genpkey -algorithm ed25519 -out \"$1\"" ${OPENSSL} ${private_key})
run(out ${OPENSSL} pkey -in ${private_key} -pubout -out ${public_key})

# The project against the install; its build compiles the module and packs the signed store.
set(configure_args -G Ninja
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}")
if(TOOLCHAIN_FILE)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
if(LAUNCHER)
  list(APPEND configure_args -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
if(EMULATOR)
  # The packer the build runs is an arm64 program too.
  list(APPEND configure_args "-DCMAKE_CROSSCOMPILING_EMULATOR=${EMULATOR}")
endif()
set(project ${WORK_DIR}/my-game)
file(COPY ${PROJECT_DIR}/ DESTINATION ${project})
set(build ${project}/build)
run(out ${CMAKE_COMMAND} -S ${project} -B ${build} ${configure_args}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DGAME_SIGNING_KEY=${private_key})
run(out ${CMAKE_COMMAND} --build ${build} --parallel 4)
foreach(made ${build}/hotcode/libMyGame.so ${build}/store/files/1400649656.tt)
  if(NOT EXISTS ${made})
    message(FATAL_ERROR "the build made no ${made}")
  endif()
endforeach()

# The file list as a program of the game's own reads it.
run(out ${EMULATOR} ${build}/store-info ${build}/store)
expect("${out}" "package version 1\\.0\\.0, resource version 1, 7 entries, hot code modules: 1")

# The code is signed by the key: the inspector checks the store against its public half.
run(out ${EMULATOR} ${PREFIX}/bin/appbridge-inspect verify --trusted-code-key ${public_key} ${build}/store)

# The installed host runs the game from the store until the game asks the engine to quit.
run(out ${EMULATOR} ${PREFIX}/bin/appbridge-host --packaged ${build}/store --data ${WORK_DIR}/data
    --temp ${WORK_DIR}/temp --trusted-code-key ${public_key} --frames 1200)
message(STATUS "host output:\n${out}")
expect("${out}" "MyGame: module MyGame registered its types")
expect("${out}" "run-app event raised after [0-9]+ frames\n[^\n]*MyGame: run-app event: the game has control")
expect("${out}" "MyGame: awake on \"AppRoot\" for Ada")
expect("${out}" "MyGame: settings Config/Settings\\.json: start at level 1 with 50 coins")
expect("${out}" "MyGame: texture UI/Badge\\.png is 8x8")
expect("${out}" "MyGame: scene Scenes/Meadow\\.scene loaded")
expect("${out}" "MyGame: flag on \"Flag\" shows UI/Badge\\.png \\(8x8\\)")
expect("${out}" "MyGame: saved [^\n]*save\\.bytes \\(level 1, 50 coins, 1 badge\\) and read it back")
expect("${out}" "MyGame: ran 120 frames; asking the engine to quit")
if(out MATCHES "\\[Error\\]")
  message(FATAL_ERROR "the run logged an error:\n${out}")
endif()
if(NOT EXISTS ${WORK_DIR}/data/save.bytes)
  message(FATAL_ERROR "the game saved nothing in its data directory ${WORK_DIR}/data")
endif()

# replace(<file> <text> <by>): the file with its one <text> replaced, as a developer edits it.
function(replace file text by)
  file(READ ${file} contents)
  string(FIND "${contents}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no \"${text}\" in ${file}")
  endif()
  string(REPLACE "${text}" "${by}" contents "${contents}")
  file(WRITE ${file} "${contents}")
endfunction()

# A restart execs the host again, which an emulated host can do only where the kernel hands its
# programs to the emulator (binfmt_misc).
if(EMULATOR)
  execute_process(COMMAND ${PREFIX}/bin/appbridge-host --version RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(STATUS "the update is not tried: the emulated host cannot exec itself (no binfmt_misc handler)")
    return()
  endif()
endif()

# The update: version 1 ships playing on (so that it is still running when the update asks for
# a restart); version 2 changes a data file and is packed against the shipped store.
replace(${project}/content/app/approot.prefab.json "\"framesToRun\": 120" "\"framesToRun\": 0")
run(out ${CMAKE_COMMAND} --build ${build} --parallel 4)
file(COPY ${build}/store/ DESTINATION ${project}/release-1)
replace(${project}/manifest.json "\"ResourceVersion\": 1," "\"ResourceVersion\": 2,")
replace(${project}/content/config/settings.json "\"startCoins\": 50" "\"startCoins\": 75")
run(out ${CMAKE_COMMAND} -S ${project} -B ${build} -DGAME_BASE_STORE=${project}/release-1)
run(out ${CMAKE_COMMAND} --build ${build} --parallel 4)
foreach(made ${build}/store/update/1400649656.tt ${build}/store/update/1400649656.tt.sig)
  if(NOT EXISTS ${made})
    message(FATAL_ERROR "the update build made no ${made}")
  endif()
endforeach()

# The shipped version, served the update folder: it applies version 2 and restarts on it.
run(out ${CMAKE_CURRENT_LIST_DIR}/serve-and-run.sh ${build}/store/update
    ${EMULATOR} ${PREFIX}/bin/appbridge-host --packaged ${project}/release-1 --data ${WORK_DIR}/update-data
    --temp ${WORK_DIR}/temp --trusted-code-key ${public_key} --update-url @URL@ --frames 300)
message(STATUS "host output with the update:\n${out}")
expect_in_order("${out}"
  "file list in force: package copy, package version 1.0.0, resource version 1,"
  "MyGame: settings Config/Settings.json: start at level 1 with 50 coins"
  "update to resource version 2 downloaded, verified and in force"
  "relaunch 1 of this launch sequence"
  "file list in force: update copy, package version 1.0.0, resource version 2,"
  "MyGame: settings Config/Settings.json: start at level 1 with 75 coins"
  "nothing newer than resource version 2 in force")
if(out MATCHES "\\[Error\\]")
  message(FATAL_ERROR "the run with the update logged an error:\n${out}")
endif()
