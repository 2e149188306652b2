# What `cmake --install` puts under the prefix: the shared library with its
# soname links, its one public header, the programs, the CMake package, the
# pkg-config file and the licence notices. Nothing internal is installed: the
# subsystem libraries are linked into the shared library, and their headers
# (readers, writer, FFmpeg wrappers) stay in the tree.
include(CMakePackageConfigHelpers)

set(TMC_PACKAGE telvan-medra-converter)
set(TMC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${TMC_PACKAGE})

install(TARGETS telvan-medra-converter EXPORT ${TMC_PACKAGE}-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/converter/MedraConverter.h
  ${PROJECT_SOURCE_DIR}/converter/MedraReport.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${TMC_PACKAGE} COMPONENT Development)

# The programs find the library beside them in the build tree and, installed,
# in the prefix's library folder, wherever the prefix is.
file(RELATIVE_PATH _tmc_bin_to_lib
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(_program telvan-medra-converter-cli telvan-medra-converter-application)
  if(TARGET ${_program})
    set_target_properties(${_program} PROPERTIES INSTALL_RPATH "$ORIGIN/${_tmc_bin_to_lib}")
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endif()
endforeach()

# CMake package: telvan::medra-converter.
install(EXPORT ${TMC_PACKAGE}-targets NAMESPACE telvan::
  DESTINATION ${TMC_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${TMC_PACKAGE}-config.cmake.in
  ${PROJECT_BINARY_DIR}/${TMC_PACKAGE}-config.cmake
  INSTALL_DESTINATION ${TMC_CMAKE_DIR})
# Same rule as the soname (library/CMakeLists.txt): within 0.x a minor release
# may break users, so 0.2 accepts 0.2.z only; from 1.0 on, the same major.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_tmc_compat SameMinorVersion)
else()
  set(_tmc_compat SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${TMC_PACKAGE}-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${_tmc_compat})
install(FILES
  ${PROJECT_BINARY_DIR}/${TMC_PACKAGE}-config.cmake
  ${PROJECT_BINARY_DIR}/${TMC_PACKAGE}-config-version.cmake
  DESTINATION ${TMC_CMAKE_DIR} COMPONENT Development)

# pkg-config, written at install time for the prefix actually used.
install(CODE "
  set(TMC_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/${TMC_PACKAGE}.pc.in\")
  set(TMC_PC_WORK \"${PROJECT_BINARY_DIR}/pkgconfig\")
  set(TMC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(TMC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/WritePkgConfig.cmake\")
" COMPONENT Development)

install(FILES ${PROJECT_SOURCE_DIR}/NOTICE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
