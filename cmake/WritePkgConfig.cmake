# Runs at install time: writes telvan-medra-converter.pc for the prefix the
# files actually go to (cmake --install --prefix may differ from the configured
# one). Expects TMC_PC_TEMPLATE, TMC_PC_WORK, TMC_LIBDIR, TMC_INCLUDEDIR and
# PROJECT_VERSION.
set(TMC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${TMC_${_kind}}")
    set(TMC_PC_${_kind} "${TMC_${_kind}}")
  else()
    set(TMC_PC_${_kind} "\${prefix}/${TMC_${_kind}}")
  endif()
endforeach()
configure_file("${TMC_PC_TEMPLATE}" "${TMC_PC_WORK}/telvan-medra-converter.pc" @ONLY)
if(IS_ABSOLUTE "${TMC_LIBDIR}")
  set(_dest "${TMC_LIBDIR}/pkgconfig")
else()
  set(_dest "${CMAKE_INSTALL_PREFIX}/${TMC_LIBDIR}/pkgconfig")
endif()
file(INSTALL "${TMC_PC_WORK}/telvan-medra-converter.pc" DESTINATION "${_dest}")
