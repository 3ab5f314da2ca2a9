# untitled1_required_architecture(REQUIRED SEEN): stops the configure step
# when the compiler builds for SEEN (CMAKE_CXX_COMPILER_ARCHITECTURE_ID) but
# the toolchain file asks for REQUIRED (X86 or x64, as CMake names MSVC's
# targets). MSVC's cl builds for whatever the prompt it was started from
# set up, and Ninja cannot choose for it.
function(untitled1_required_architecture required seen)
  if(NOT seen STREQUAL required)
    if(required STREQUAL "X86")
      set(what "32-bit x86")
      set(prompt "x86")
    else()
      set(what "x64")
      set(prompt "x64")
    endif()
    message(FATAL_ERROR "cl builds for ${seen}, but this build is for ${what} "
      "(${required}): open the ${prompt} Native Tools Command Prompt for Visual Studio "
      "(or run vcvarsall.bat ${prompt}), delete the build folder and configure again")
  endif()
endfunction()
