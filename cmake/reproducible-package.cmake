# Run by cpack after it has made each package, before it writes the
# package's .sha256: writes the archive again so that its bytes depend on the
# commit alone, not on the build folder, the clock, the time zone or the
# file system, or on who builds.
#
# Every entry is dated as tools/source-date-epoch says: SOURCE_DATE_EPOCH,
# or else the time of the last commit, or else 2000-01-01.
# tools/reproducible-archive writes the archive: cpack's own takes the files
# in the order the file system lists them, dates ZIP entries in local time,
# and records the builder's uid, gid and umask.

if(NOT CPACK_UNTITLED1_PYTHON)
  message(FATAL_ERROR "Python 3 was not found, which writes the packages; "
    "install it and configure again")
endif()

# The date rule lives in tools/release/project.py.
execute_process(
  COMMAND "${CPACK_UNTITLED1_PYTHON}" "${CPACK_UNTITLED1_SOURCE_DIR}/tools/source-date-epoch" --source
  RESULT_VARIABLE failed OUTPUT_VARIABLE dated ERROR_VARIABLE error
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed)
  message(FATAL_ERROR "cannot date the packages: ${error}")
endif()
string(REPLACE "\t" ";" dated "${dated}")
list(GET dated 0 epoch)
list(GET dated 1 from)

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
    COMMAND "${CPACK_UNTITLED1_PYTHON}" "${CPACK_UNTITLED1_SOURCE_DIR}/tools/reproducible-archive"
      "${package}" "${epoch}" "${base}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not write ${package}")
  endif()
  get_filename_component(name "${package}" NAME)
  message(STATUS "${name}: entries dated SOURCE_DATE_EPOCH=${epoch} (${from})")
endforeach()
