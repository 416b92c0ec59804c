# What `cmake --install` puts under the prefix: the libraries, libAndroidBridge.so, the tools,
# the public headers (under include/appbridge/, included with that prefix as inside this
# project: "appbridge/AppBridge/AppBridge.h", "appbridge/Platform/..."), a CMake
# package (find_package(AppBridge CONFIG) -> AppBridge::appbridge, AppBridge::platform,
# AppBridge::AndroidBridge, AppBridge::appbridge-<tool>, and appbridge_add_hot_module with the
# resident libraries' interface digests) and a pkg-config file (appbridge.pc).
include(CMakePackageConfigHelpers)

set(APPBRIDGE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/appbridge)
set(APPBRIDGE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/AppBridge)

install(TARGETS appbridge_platform appbridge AndroidBridge ${APPBRIDGE_TOOL_TARGETS}
  EXPORT AppBridgeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Headers that only the libraries' own sources include, and that include third-party headers a
# consumer is not given, stay out of the install.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Platform
  DESTINATION ${APPBRIDGE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h"
  PATTERN "ZipEntryChecks.h" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Core/
  DESTINATION ${APPBRIDGE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT AppBridgeTargets
  NAMESPACE AppBridge::
  DESTINATION ${APPBRIDGE_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/AppBridgeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/AppBridgeConfig.cmake
  INSTALL_DESTINATION ${APPBRIDGE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/AppBridgeConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/AppBridgeConfig.cmake
  ${PROJECT_BINARY_DIR}/AppBridgeConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/HotCode.cmake
  ${CMAKE_CURRENT_LIST_DIR}/HotModuleRecord.cmake
  ${CMAKE_CURRENT_LIST_DIR}/HotModuleStrip.cmake
  ${CMAKE_CURRENT_LIST_DIR}/ResidentInterfaceDigest.cmake
  DESTINATION ${APPBRIDGE_INSTALL_CMAKEDIR})
# The interface digests of the installed resident libraries, which a game's hot modules record.
install(FILES
  ${APPBRIDGE_INTERFACE_DIR}/appbridge_platform.digest
  ${APPBRIDGE_INTERFACE_DIR}/appbridge.digest
  DESTINATION ${APPBRIDGE_INSTALL_CMAKEDIR}/interface)

file(RELATIVE_PATH APPBRIDGE_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" APPBRIDGE_PC_TO_PREFIX "${APPBRIDGE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/appbridge.pc.in ${PROJECT_BINARY_DIR}/appbridge.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/appbridge.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
