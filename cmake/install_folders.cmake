# Which folders `cmake --install` made, so that the uninstall can take them
# away again once they are empty, and leave alone those that were there
# before (bin, share/man of a fresh /usr/local are not ours to remove).
#
# The top-level CMakeLists.txt runs this before the first install rule and
# after the last, in every component:
#   vexlo_note_folders_before(BUILD_DIR)  the install folders that exist now
#   vexlo_note_folders_after(BUILD_DIR)   BUILD_DIR/install_folders.txt: the
#                                         folders that exist now and did not
#                                         before, with those that an earlier
#                                         install from this tree made
# The install folders are the destinations of the build's install scripts
# (cmake_install.cmake) and every folder between them and the prefix.

# Install scripts run with no policies set; these functions keep those of
# the project's CMake version.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

function(vexlo_install_folders build_dir result)
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(GLOB_RECURSE scripts "${build_dir}/cmake_install.cmake")
  set(folders "")
  foreach(script IN LISTS scripts)
    file(STRINGS "${script}" lines REGEX "DESTINATION \"\\\${CMAKE_INSTALL_PREFIX}/")
    foreach(line IN LISTS lines)
      if(line MATCHES "DESTINATION \"\\\${CMAKE_INSTALL_PREFIX}/([^\"]*)\"")
        set(folder "${root}/${CMAKE_MATCH_1}")
        string(FIND "${folder}" "${root}/" at)
        while(at EQUAL 0)
          list(APPEND folders "${folder}")
          get_filename_component(folder "${folder}" DIRECTORY)
          string(FIND "${folder}" "${root}/" at)
        endwhile()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${result} "${folders}" PARENT_SCOPE)
endfunction()

function(vexlo_note_folders_before build_dir)
  vexlo_install_folders("${build_dir}" folders)
  set(existing "")
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY "${folder}")
      list(APPEND existing "${folder}")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY vexlo_folders_before "${existing}")
endfunction()

function(vexlo_note_folders_after build_dir)
  vexlo_install_folders("${build_dir}" folders)
  get_property(existing GLOBAL PROPERTY vexlo_folders_before)
  set(record "${build_dir}/install_folders.txt")
  set(made "")
  if(EXISTS "${record}")
    file(STRINGS "${record}" made)
  endif()
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY "${folder}" AND NOT folder IN_LIST existing)
      list(APPEND made "${folder}")
    endif()
  endforeach()
  set(kept "")
  foreach(folder IN LISTS made)
    if(IS_DIRECTORY "${folder}")
      list(APPEND kept "${folder}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES kept)
  list(JOIN kept "\n" text)
  file(WRITE "${record}" "${text}\n")
endfunction()

cmake_policy(POP)
