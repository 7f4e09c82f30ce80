# quenmar_embed(<target> <symbol> <file> [BROTLI])
# Compiles <file> into <target> as quenmar::embedded::<symbol>[] and <symbol>_size.
function(quenmar_embed target symbol file)
  cmake_parse_arguments(E "BROTLI" "" "" ${ARGN})
  get_filename_component(abs "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  set(flag "")
  if(E_BROTLI)
    set(flag "--brotli")
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
    COMMAND quenmar_embedgen "${abs}" "${out}" ${symbol} ${flag}
    DEPENDS quenmar_embedgen "${abs}"
    COMMENT "Embedding ${file}" VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
