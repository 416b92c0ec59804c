# The walk-through of doc/GameModule.md, done as a newcomer would: its final project, as the
# install gives it (share/doc/appbridge/examples/game-module), is built against the install
# tree that the consumer test of the package makes, signed with a key pair made by openssl,
# packed, run in the installed host up to the game's own end, and updated. Beside it, the
# install's man pages and guides are checked. Included from tests/CMakeLists.txt after the
# consumer tests. Its snippets are checked against its project.
set(APPBRIDGE_GAME_MODULE_DOC_PREFIX ${PROJECT_BINARY_DIR}/consumer-package/prefix)
set_tests_properties(Consumer.BuildsAndRunsAs_package PROPERTIES FIXTURES_SETUP AppBridgeInstallTree)
add_test(NAME GameModuleDoc.BuildsSignsPacksAndRuns
  COMMAND ${CMAKE_COMMAND}
    -DPREFIX=${APPBRIDGE_GAME_MODULE_DOC_PREFIX}
    -DPROJECT_DIR=${APPBRIDGE_GAME_MODULE_DOC_PREFIX}/share/doc/appbridge/examples/game-module
    -DWORK_DIR=${PROJECT_BINARY_DIR}/game-module-doc
    -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DLAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
    "-DC_FLAGS=${CMAKE_C_FLAGS}" "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
    "-DEXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}" "-DSHARED_LINKER_FLAGS=${CMAKE_SHARED_LINKER_FLAGS}"
    -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -P ${CMAKE_CURRENT_LIST_DIR}/RunGameModuleDoc.cmake)
set_tests_properties(GameModuleDoc.BuildsSignsPacksAndRuns PROPERTIES
  FIXTURES_REQUIRED AppBridgeInstallTree TIMEOUT 600)

add_test(NAME InstalledDocs.ManPagesAndGuides
  COMMAND ${CMAKE_COMMAND} -DPREFIX=${APPBRIDGE_GAME_MODULE_DOC_PREFIX}
    "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -P ${CMAKE_CURRENT_LIST_DIR}/CheckInstalledDocs.cmake)
set_tests_properties(InstalledDocs.ManPagesAndGuides PROPERTIES
  FIXTURES_REQUIRED AppBridgeInstallTree TIMEOUT 120)

# What the walk-through shows is its project's code, line for line.
find_program(APPBRIDGE_PYTHON3 python3)
if(APPBRIDGE_PYTHON3)
  add_test(NAME GameModuleDoc.SnippetsAreFromTheProject
    COMMAND ${APPBRIDGE_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_snippets.py
      ${PROJECT_SOURCE_DIR}/doc/GameModule.md ${PROJECT_SOURCE_DIR}/doc/examples/game-module)
else()
  message(STATUS "python3 not found (Debian python3): the walk-through's snippets are not checked")
endif()
