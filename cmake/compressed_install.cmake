# Installs a text file compressed with gzip, as manual pages and a Debian
# package's changelog are kept: `gzip -9n` (no name, no time stamp), so that
# the same source gives the same bytes.
#   vexlo_install_compressed(SOURCE DESTINATION [NAME])
# NAME (default: the source's own name) is the installed name without ".gz".
function(vexlo_install_compressed source destination)
  get_filename_component(source ${source} ABSOLUTE)
  get_filename_component(name ${source} NAME)
  if(ARGC GREATER 2)
    set(name ${ARGV2})
  endif()
  string(MAKE_C_IDENTIFIER "${destination}/${name}" key)
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/compressed/${key}/${name})
  add_custom_command(OUTPUT ${staged}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${staged}
    COMMAND gzip -9nf ${staged}
    DEPENDS ${source}
    VERBATIM)
  add_custom_target(compress_${key} ALL DEPENDS ${staged}.gz)
  install(FILES ${staged}.gz DESTINATION ${destination})
endfunction()
