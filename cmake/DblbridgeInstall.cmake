# What `cmake --install` puts in place: the library (and on Windows its
# import libraries), the header, the export definition file, a CMake package
# (find_package(dblbridge) gives dblbridge::dblbridge) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS dblbridge EXPORT dblbridgeTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/dblbridge.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # The definition file, and the import library for MSVC-style linkers.
  install(FILES ${PROJECT_SOURCE_DIR}/src/module/dblbridge.def ${CMAKE_CURRENT_BINARY_DIR}/dblbridge.lib
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dblbridge)
install(EXPORT dblbridgeTargets NAMESPACE dblbridge:: DESTINATION ${package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dblbridgeConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/dblbridgeConfig.cmake
                              INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dblbridgeConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dblbridgeConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/dblbridgeConfigVersion.cmake
        DESTINATION ${package_dir})

# The pkg-config file finds the prefix from where it lies, so the
# installation can be moved.
file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/dblbridge.pc.in ${CMAKE_CURRENT_BINARY_DIR}/dblbridge.pc
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dblbridge.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
