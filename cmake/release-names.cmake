# The release's file names, as release-names.json writes them once for
# the build and the release tools alike.
set(untitled1_names_file ${CMAKE_CURRENT_LIST_DIR}/../release-names.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${untitled1_names_file})
file(READ ${untitled1_names_file} untitled1_names)

# untitled1_release_system(OUT POINTER_SIZE): the system of the Windows zip
# whose programs have pointers of POINTER_SIZE bytes (win32 for 4).
function(untitled1_release_system out pointer_size)
  string(JSON count LENGTH "${untitled1_names}" systems)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON system MEMBER "${untitled1_names}" systems ${index})
    string(JSON size GET "${untitled1_names}" systems ${system} pointer_size)
    if(size EQUAL pointer_size)
      set(${out} ${system} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${untitled1_names_file} names no Windows zip for ${pointer_size}-byte pointers")
endfunction()

# untitled1_release_zip(OUT SYSTEM): the file name of SYSTEM's zip.
function(untitled1_release_zip out system)
  string(JSON name GET "${untitled1_names}" zip)
  string(REPLACE "{version}" "${PROJECT_VERSION}" name "${name}")
  string(REPLACE "{system}" "${system}" name "${name}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()
