# One folder, one target. quenmar_library() in src/<folder>/CMakeLists.txt makes the folder's target,
# named q_<folder> ("/" becomes "_"), and gives it one include root that holds only the folder's own
# headers (build/include/<target>/<folder>/*.hpp, links to the sources). No target has src/ on its
# include path: a target sees its own root and, through its PUBLIC links, the roots of what it
# depends on, so an include of any other folder fails to compile. Each header is also compiled
# alone against its target's links (the object library <target>_headers), so a header cannot lean
# on a folder that only its includers link.
#
# Toolkit code (GTK, GLib, WebKit) lives only in the gobj, webview, webext and app folders and in
# <feature>/gtk folders; every other target is pure and may link pure targets only.
#
# The folders are added in one order (QUENMAR_PURE_FOLDERS, then QUENMAR_GUI_FOLDERS, in the top
# CMakeLists.txt), and a folder links only folders added before it: the pure ones in their order,
# then webext and webview, the gtk/ glue folders and app last. Linking a later folder stops the
# configure step.
#
# quenmar_library([SOURCES ...] [PUBLIC ...] [PRIVATE ...])   (no SOURCES: a header-only target)

# Pure targets made elsewhere (the generated build configuration).
set_property(GLOBAL PROPERTY QUENMAR_PURE_q_build_config ON)
set(QUENMAR_TOOLKIT_LIBS PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::SOUP PkgConfig::GIO PkgConfig::GOBJECT
    PkgConfig::WEBEXT)

# The include root of target `name` with the headers of the current source folder as <folder>/*.hpp.
function(quenmar_include_root name folder)
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.hpp")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}/${folder}")
  foreach(h IN LISTS headers)
    get_filename_component(n "${h}" NAME)
    file(CREATE_LINK "${h}" "${root}/${folder}/${n}" SYMBOLIC)
  endforeach()
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE "${root}")
  elseif(type STREQUAL "MODULE_LIBRARY" OR type STREQUAL "EXECUTABLE")
    target_include_directories(${name} PRIVATE "${root}")
  else()
    target_include_directories(${name} PUBLIC "${root}")
  endif()
  set(QUENMAR_HEADERS "${headers}" PARENT_SCOPE)
endfunction()

function(quenmar_library)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" name "q_${folder}")
  if(folder MATCHES "^(gobj|webview|webext|app)$" OR folder MATCHES "/gtk$")
    set(pure OFF)
  else()
    set(pure ON)
  endif()
  foreach(dep IN LISTS L_PUBLIC L_PRIVATE)
    get_property(dep_defined GLOBAL PROPERTY QUENMAR_PURE_${dep} SET)
    # A toolkit folder's target, by its name (it may not be defined yet).
    if(dep MATCHES "^q_(webview|webext|app)$" OR dep MATCHES "^q_.*_gtk$")
      set(dep_toolkit ON)
    else()
      set(dep_toolkit OFF)
    endif()
    if(pure AND (dep IN_LIST QUENMAR_TOOLKIT_LIBS OR dep_toolkit))
      message(FATAL_ERROR "src/${folder} is pure and cannot link ${dep}: it is toolkit code")
    elseif(dep MATCHES "^q_" AND NOT dep_defined)
      set(dep_folder "")
      foreach(f IN LISTS QUENMAR_PURE_FOLDERS QUENMAR_GUI_FOLDERS)
        string(REPLACE "/" "_" t "q_${f}")
        if(t STREQUAL dep)
          set(dep_folder "${f}")
        endif()
      endforeach()
      if(dep_folder STREQUAL "")
        message(FATAL_ERROR "src/${folder} links ${dep}, which is no folder's target")
      endif()
      message(FATAL_ERROR "${dep} is defined after src/${folder}: a folder links only folders added before it "
                          "(src/${dep_folder} comes later in QUENMAR_PURE_FOLDERS, QUENMAR_GUI_FOLDERS of "
                          "CMakeLists.txt)")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY QUENMAR_PURE_${name} ${pure})
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_PUBLIC})
  endif()
  quenmar_include_root(${name} "${folder}")
  set(units "")
  foreach(h IN LISTS QUENMAR_HEADERS)
    get_filename_component(n "${h}" NAME)
    set(unit "${CMAKE_CURRENT_BINARY_DIR}/headers/${n}.cpp")
    file(CONFIGURE OUTPUT "${unit}" CONTENT "#include \"${folder}/${n}\"\n")
    list(APPEND units "${unit}")
  endforeach()
  if(units)
    add_library(${name}_headers OBJECT ${units})
    target_link_libraries(${name}_headers PRIVATE ${name})
  endif()
endfunction()
