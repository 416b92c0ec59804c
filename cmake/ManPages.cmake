# The tools' man pages, made by the build from their --help (cmake/HelpToMan.cmake) into
# build/<preset>/man/man1/, installed under share/man/man1; and the guides that the help
# points at (doc/*.md with their pictures and the walk-through's example project), installed
# under share/doc/appbridge.
set(APPBRIDGE_MAN_DIR ${PROJECT_BINARY_DIR}/man/man1)
set(APPBRIDGE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/appbridge)

set(APPBRIDGE_MAN_SUMMARY_appbridge-host "run the resident layer and a game's store on the desktop engine host")
set(APPBRIDGE_MAN_SUMMARY_appbridge-pack "build a signed resource store and its updates")
set(APPBRIDGE_MAN_SUMMARY_appbridge-inspect "look inside a resource store")
set(APPBRIDGE_MAN_SUMMARY_appbridge-keys "make the root and signing keys of updates and sign their trust documents")

set(APPBRIDGE_MAN_PAGES "")
# The pages come from running the tools, which a cross build without an emulator cannot do.
set(APPBRIDGE_MAN_TOOLS ${APPBRIDGE_TOOL_TARGETS})
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "No emulator for the cross build's programs: the tools' man pages are not made")
  set(APPBRIDGE_MAN_TOOLS "")
endif()
foreach(tool IN LISTS APPBRIDGE_MAN_TOOLS)
  set(summary "${APPBRIDGE_MAN_SUMMARY_${tool}}")
  if(NOT summary)
    message(FATAL_ERROR "cmake/ManPages.cmake has no summary line for ${tool}")
  endif()
  set(page ${APPBRIDGE_MAN_DIR}/${tool}.1)
  # In a cross build the tool runs under the build's emulator (empty in a native build).
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${tool}> -DNAME=${tool} "-DSUMMARY=${summary}"
      -DVERSION=${PROJECT_VERSION} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DOUTPUT=${page}
      -P ${CMAKE_CURRENT_LIST_DIR}/HelpToMan.cmake
    DEPENDS ${tool} ${CMAKE_CURRENT_LIST_DIR}/HelpToMan.cmake
    COMMENT "Man page of ${tool}"
    VERBATIM)
  list(APPEND APPBRIDGE_MAN_PAGES ${page})
endforeach()
if(APPBRIDGE_MAN_PAGES)
  add_custom_target(man-pages ALL DEPENDS ${APPBRIDGE_MAN_PAGES})
  install(FILES ${APPBRIDGE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

file(GLOB APPBRIDGE_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.md)
install(FILES ${APPBRIDGE_DOC_PAGES} DESTINATION ${APPBRIDGE_INSTALL_DOCDIR})
# The pictures' script stays behind: it is for working on the project.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/doc/images ${PROJECT_SOURCE_DIR}/doc/examples
  DESTINATION ${APPBRIDGE_INSTALL_DOCDIR} PATTERN "*.py" EXCLUDE)
