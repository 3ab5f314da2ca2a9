# Run by cpack after it has made each package, before it writes the
# package's .sha256: writes the archive again so that its bytes depend on the
# commit alone, not on the build folder, the clock, the time zone or the
# file system, or on who builds.
#
# Every entry is dated SOURCE_DATE_EPOCH: the caller's, or else the time of
# the last commit, or else (outside a git checkout, as in a source archive)
# 946684800, 2000-01-01 00:00:00 UTC. reproducible-archive.py writes the
# archive: cpack's own takes the files in the order the file system lists
# them, dates ZIP entries in local time, and records the builder's uid, gid
# and umask.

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

if(NOT CPACK_UNTITLED1_PYTHON)
  message(FATAL_ERROR "Python 3 was not found, which writes the packages; "
    "install it and configure again")
endif()

# Zips hold their files at the top, so that Explorer's Extract All, which
# makes a folder named after the zip, puts them straight into it; tarballs
# hold one top folder, as is usual off Windows.
if(CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
  set(base "${CPACK_TOPLEVEL_DIRECTORY}")
else()
  set(base "${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${package}")
  execute_process(
    COMMAND "${CPACK_UNTITLED1_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/reproducible-archive.py"
      "${package}" "${epoch}" "${base}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not write ${package}")
  endif()
  get_filename_component(name "${package}" NAME)
  message(STATUS "${name}: entries dated SOURCE_DATE_EPOCH=${epoch} (${from})")
endforeach()
