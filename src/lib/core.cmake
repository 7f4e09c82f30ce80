# Pure parts of the shell core: the navigation policy, the external opener and the page scripts.
# No GTK include path, so these stay testable without a display.
add_library(q_lib_core STATIC
  navigation.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/opener.cpp
  commands_core.cpp
  deep_link.cpp
  handover.cpp
  desktop_entry.cpp
  program_file.cpp)
target_include_directories(q_lib_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(q_lib_core PUBLIC q_common q_url q_bridge_core PRIVATE q_build_config)
quenmar_embed(q_lib_core same_window_link_js scripts/same_window_link.js)
# The shell's menus and what a menu choice does.
target_sources(q_lib_core PRIVATE menus_core.cpp)
target_link_libraries(q_lib_core PUBLIC q_shell_core)
