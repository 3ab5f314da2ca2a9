# The project's own flags, for the program and for the test tools alike,
# whichever project builds them: the tools may be built apart, with
# another toolchain (tests/CMakeLists.txt).
get_filename_component(UNTITLED1_SOURCE_DIR .. ABSOLUTE BASE_DIR ${CMAKE_CURRENT_LIST_DIR})

# untitled1_flags(TARGET): the warnings, with CI=true as errors, and the
# flags that make the same sources give the same bytes wherever they are
# built.
function(untitled1_flags target)
  if("$ENV{CI}" STREQUAL "true")
    set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ON)
  endif()
  if(MSVC)
    # /Brepro: no time stamps, so the same bytes at every build.
    target_compile_options(${target} PRIVATE /W4 /permissive- /EHsc /Brepro)
    target_link_options(${target} PRIVATE /Brepro)
  else()
    # Paths in the binary are relative to the source folder, wherever it is.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      "-ffile-prefix-map=${UNTITLED1_SOURCE_DIR}/=")
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
  endif()
  if(MINGW)
    # Stripped, so the tested exe is the shipped one; no link time stamp;
    # terminal-server aware, as every console program should be.
    target_link_options(${target} PRIVATE -s -Wl,--no-insert-timestamp -Wl,--tsaware)
  endif()
endfunction()
