# Read by CPack for each generator: a package takes the shared files and the program of its kind.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL shared program-deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_COMPONENTS_ALL shared program-rpm)
endif()
