# Installation: the library (with SONAME), the public header, the tool, the licence, a pkg-config
# file and a CMake package, so that find_package(tolmek) + target_link_libraries(app tolmek::tolmek)
# works.
include(CMakePackageConfigHelpers)

install(TARGETS tolmek EXPORT tolmekTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET tolmek_cli)
  # The installed tool finds the library beside it in the same prefix, wherever the prefix is and
  # without LD_LIBRARY_PATH.
  file(RELATIVE_PATH TOLMEK_BIN_TO_LIB "/root/${CMAKE_INSTALL_BINDIR}" "/root/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(tolmek_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${TOLMEK_BIN_TO_LIB}")
  install(TARGETS tolmek_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(TOLMEK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tolmek)
install(EXPORT tolmekTargets NAMESPACE tolmek:: DESTINATION ${TOLMEK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tolmekConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/tolmekConfig.cmake
                              INSTALL_DESTINATION ${TOLMEK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tolmekConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolmekConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tolmekConfigVersion.cmake
        DESTINATION ${TOLMEK_CMAKE_DIR})

# The pkg-config file finds the prefix relative to itself, so the installed tree can move.
file(RELATIVE_PATH TOLMEK_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolmek.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tolmek.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolmek.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
