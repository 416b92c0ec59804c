# Script mode: writes the interface digest of a resident library (64 hex digits and a newline).
#   cmake -DLIBRARY=<file> -DREADELF=<readelf> -DOUTPUT=<file> -P ResidentInterfaceDigest.cmake
# The listing digested is the one Platform/HotUpdate/ResidentInterface.h describes: one line per
# defined dynamic symbol, "<name> <size>" for data symbols and "<name> -" for the others,
# sorted bytewise, each line ending in a newline; the digest is its SHA-256.
execute_process(COMMAND ${READELF} -W --dyn-syms ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" rows "${table}")
set(lines "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^ *[0-9]+: +[0-9a-fA-F]+ +(0x[0-9a-fA-F]+|[0-9]+) +([A-Z_]+) +[A-Z_]+ +[A-Z_]+ +(\\[[^]]*\\] +)?([A-Z]+|[0-9]+)( +([^ @]*))?")
    continue()
  endif()
  set(size ${CMAKE_MATCH_1})
  set(type ${CMAKE_MATCH_2})
  set(section ${CMAKE_MATCH_4})
  set(name "${CMAKE_MATCH_6}")
  if(section STREQUAL "UND")
    continue()
  endif()
  # A section symbol has no name of its own: readelf shows its section's name in its place. The
  # arm64 linker puts two of them (.init, .data) into the dynamic symbol table; they are listed
  # nameless, as the symbol table has them.
  if(type STREQUAL "SECTION")
    set(name "")
  endif()
  if(type STREQUAL "OBJECT" OR type STREQUAL "TLS" OR type STREQUAL "COMMON")
    math(EXPR size "${size}")
    list(APPEND lines "${name} ${size}")
  else()
    list(APPEND lines "${name} -")
  endif()
endforeach()
if(NOT lines)
  message(FATAL_ERROR "${LIBRARY} exports no symbol")
endif()
list(SORT lines)
string(JOIN "\n" listing ${lines})
string(SHA256 digest "${listing}\n")
file(WRITE ${OUTPUT} "${digest}\n")
