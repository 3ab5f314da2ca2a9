# Run by cpack after it has made each package, before it writes the
# package's .sha256: writes the archive again so that its bytes depend on the
# commit alone, not on the build folder, the clock, the time zone or the
# file system.
#
# - Every entry is dated SOURCE_DATE_EPOCH: the caller's, or else the time
#   of the last commit, or else (outside a git checkout, as in a source
#   archive) 946684800, 2000-01-01 00:00:00 UTC.
# - ZIP's DOS times are local times, so the archiver runs with TZ=UTC0.
# - Entries are the staged files in sorted order; cpack itself takes them in
#   the order the file system lists them. Folders get no entries of their
#   own, so their modes, which follow the builder's umask, are not recorded;
#   the files' modes are the ones install() sets.

set(default_epoch 946684800)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(from "SOURCE_DATE_EPOCH")
elseif(EXISTS "${CPACK_UNTITLED1_SOURCE_DIR}/.git")
  if(NOT CPACK_UNTITLED1_GIT)
    message(FATAL_ERROR "${CPACK_UNTITLED1_SOURCE_DIR} is a git checkout, but git was not found "
      "to date the packages from its last commit; install git and configure again, "
      "or set SOURCE_DATE_EPOCH")
  endif()
  execute_process(
    COMMAND "${CPACK_UNTITLED1_GIT}" -C "${CPACK_UNTITLED1_SOURCE_DIR}" log -1 --format=%ct
    RESULT_VARIABLE failed OUTPUT_VARIABLE epoch ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "cannot read the time of the last commit in "
      "${CPACK_UNTITLED1_SOURCE_DIR}: ${error}")
  endif()
  set(from "the last commit")
else()
  set(epoch ${default_epoch})
  set(from "no git checkout")
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a whole number of seconds, not \"${epoch}\"")
endif()

# The staged files, relative to the folder that holds the package's top
# folder, in sorted order.
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${CPACK_TOPLEVEL_DIRECTORY}"
  "${CPACK_TEMPORARY_DIRECTORY}/*")
list(JOIN entries "\n" listing)
set(listing_file "${CPACK_TOPLEVEL_DIRECTORY}/entries.txt")
file(WRITE "${listing_file}" "${listing}\n")

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    set(create cf "${package}" --format=zip)
  elseif(package MATCHES "\\.tar\\.gz$")
    set(create czf "${package}" --format=paxr)
  else()
    message(FATAL_ERROR "no reproducible form is known for ${package}")
  endif()
  file(REMOVE "${package}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC0 SOURCE_DATE_EPOCH=${epoch}
      "${CMAKE_COMMAND}" -E tar ${create} "--files-from=${listing_file}"
    WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not write ${package}")
  endif()
  get_filename_component(name "${package}" NAME)
  message(STATUS "${name}: entries dated SOURCE_DATE_EPOCH=${epoch} (${from})")
endforeach()
