# cmake --install: the library with its SONAME, the public headers, the sivo
# program, a pkg-config file and a CMake package giving Sivo::sivo.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(sivo PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS sivo EXPORT SivoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/sivo/sivo.h ${PROJECT_SOURCE_DIR}/include/sivo/sivo_units.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sivo)
install(EXPORT SivoTargets NAMESPACE Sivo:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Sivo)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SivoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/SivoConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Sivo)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SivoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SivoConfig.cmake ${PROJECT_BINARY_DIR}/SivoConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Sivo)

# The pkg-config file finds its prefix from its own place, so the installed
# tree may be moved or installed with --prefix.
file(RELATIVE_PATH SIVO_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" SIVO_PC_TO_PREFIX "${SIVO_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/sivo.pc.in ${PROJECT_BINARY_DIR}/sivo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sivo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
