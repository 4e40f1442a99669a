# Removes what the last `cmake --install` of this build tree put in place, as
# listed in its install_manifest.txt, and then the folders that the installs
# from this tree made (install_folders.txt, cmake/install_folders.cmake) and
# that this leaves empty, the deepest first. Folders that were there before
# (bin, share/applications, the icon theme of a system) stay, and so does a
# folder that holds anything else.
#   cmake -DMANIFEST=BUILD_DIR/install_manifest.txt [-DFOLDERS=BUILD_DIR/install_folders.txt]
#         -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (no `cmake --install` from this build tree).")
endif()
file(STRINGS "${MANIFEST}" installed)
# Without a record of the folders (an install from an older tree), the
# program's own folders: those named vexlo.
set(made_folders "")
if(DEFINED FOLDERS AND EXISTS "${FOLDERS}")
  file(STRINGS "${FOLDERS}" made_folders)
endif()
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
  if(folder_name STREQUAL "vexlo")
    list(APPEND made_folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES made_folders)
# The deepest first: a folder is empty only once the folders in it are gone,
# and a folder's path is longer than that of every folder around it.
set(by_depth "")
foreach(folder IN LISTS made_folders)
  string(LENGTH "${folder}" length)
  math(EXPR key "100000 - ${length}")
  list(APPEND by_depth "${key}|${folder}")
endforeach()
list(SORT by_depth COMPARE NATURAL)
foreach(entry IN LISTS by_depth)
  string(REGEX REPLACE "^[0-9]+\\|" "" folder "${entry}")
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(NOT left)
      message(STATUS "Removing ${folder}")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
