# Installation and the deb and rpm packages.
#
# `cmake --install` puts the program of this build (component `program`), its web-process extension,
# the desktop entry, the icons and the documents (component `shared`) under the prefix. The packages
# are made by CPack from the same build: each takes the shared files and the program with its own
# package kind (components `program-deb`, `program-rpm`, left out of a plain installation).

set(QUENMAR_PACKAGE_MAINTAINER "Velthar <packages@velthar.com>")
set(QUENMAR_DOC_DIR share/doc/${QUENMAR_BUILD_NAME})
file(READ ${CMAKE_SOURCE_DIR}/config/app.json _app)
string(JSON _bundle GET "${_app}" bundle)
# Folders the system owns; the rpm must not claim them.
set(_system_dirs /usr/share/applications /usr/share/icons /usr/share/icons/hicolor)

install(TARGETS quenmar-desktop RUNTIME DESTINATION bin COMPONENT program)
foreach(kind deb rpm)
  install(TARGETS quenmar-desktop-${kind} RUNTIME DESTINATION bin COMPONENT program-${kind} EXCLUDE_FROM_ALL)
endforeach()

# The launcher badge addresses the desktop id "<package name>.desktop".
configure_file(${CMAKE_SOURCE_DIR}/packaging/desktop-entry.in
               ${CMAKE_BINARY_DIR}/packaging/${QUENMAR_PACKAGE_NAME}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${QUENMAR_PACKAGE_NAME}.desktop DESTINATION share/applications)

# The PNG icons of the bundle settings, by their size, into the hicolor theme ("128x128@2x.png" is
# the 128x128@2 folder).
string(JSON _icon_count LENGTH "${_bundle}" icons)
math(EXPR _last "${_icon_count} - 1")
foreach(i RANGE ${_last})
  string(JSON _icon GET "${_bundle}" icons ${i})
  if(NOT _icon MATCHES "^icons/([0-9]+x[0-9]+)(@([0-9]+)x)?\\.png$")
    continue()  # the macOS and Windows icons
  endif()
  set(_size "${CMAKE_MATCH_1}")
  if(CMAKE_MATCH_3)
    string(APPEND _size "@${CMAKE_MATCH_3}")
  endif()
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${_icon})
    message(FATAL_ERROR "${_icon} is missing: run icons/draw_icons.py")
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/${_icon} DESTINATION share/icons/hicolor/${_size}/apps
          RENAME ${QUENMAR_BUILD_NAME}.png)
  list(APPEND _system_dirs /usr/share/icons/hicolor/${_size} /usr/share/icons/hicolor/${_size}/apps)
endforeach()

# Debian wants the copyright file and the changelog (compressed) in the package's doc folder.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^${QUENMAR_BUILD_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog must begin with an entry for ${QUENMAR_BUILD_NAME} ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(quenmar_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${QUENMAR_DOC_DIR})

# CPack: `cpack -G "DEB;RPM"` in the build folder, or the target `packages`.
set(CPACK_PACKAGE_NAME ${QUENMAR_BUILD_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${QUENMAR_PACKAGE_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${QUENMAR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${QUENMAR_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION "The desktop program of the Quenmar portal: one window that opens the
portal's dashboard, or an offline page with a Retry button when the portal
does not answer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB RPM)
set(CPACK_SOURCE_GENERATOR "")
# One package per generator, made of the components cmake/cpack-kinds.cmake picks for it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack-kinds.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded with dlopen when present: the tray indicator and the launcher badge.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libayatana-appindicator3-1 | libappindicator3-1, libunity9")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
string(JSON CPACK_RPM_PACKAGE_RELEASE GET "${_bundle}" rpm_release)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# CPack has no variable for weak dependencies; the tags go into the preamble of the generated rpm build file.
set(CPACK_RPM_SPEC_MORE_DEFINE "Recommends: libayatana-appindicator3.so.1()(64bit)\nRecommends: libunity.so.9()(64bit)")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${_system_dirs})

include(CPack)

add_custom_target(packages
                  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
                  WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM USES_TERMINAL)
add_dependencies(packages quenmar-desktop-deb quenmar-desktop-rpm quenmar-web-extension quenmar_changelog)
