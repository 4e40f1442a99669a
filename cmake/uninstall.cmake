# Removes what the last `cmake --install` of this build tree put in place, as
# listed in its install_manifest.txt, and then the program's own folders that
# this leaves empty (the help file's, the package documentation's). Folders
# that other programs share (bin, share/applications, the icon theme) stay.
#   cmake -DMANIFEST=BUILD_DIR/install_manifest.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (no `cmake --install` from this build tree).")
endif()
file(STRINGS "${MANIFEST}" installed)
set(own_folders "")
foreach(file IN LISTS installed)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "${file} could not be removed")
    endif()
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(folder_name "${folder}" NAME)
  get_filename_component(parent "${folder}" DIRECTORY)
  get_filename_component(parent_name "${parent}" NAME)
  if(folder_name STREQUAL "vexlo")
    list(APPEND own_folders "${folder}")
  elseif(parent_name STREQUAL "vexlo")
    # A folder inside one of the program's own (share/vexlo/translations),
    # removed before it.
    list(PREPEND own_folders "${folder}")
    list(APPEND own_folders "${parent}")
  endif()
endforeach()
list(REMOVE_DUPLICATES own_folders)
foreach(folder IN LISTS own_folders)
  file(GLOB left "${folder}/*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    message(STATUS "Removing ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
