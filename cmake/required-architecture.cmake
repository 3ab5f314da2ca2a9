# untitled1_required_architecture(REQUIRED SEEN): stops the configure step
# when the compiler builds for SEEN (CMAKE_CXX_COMPILER_ARCHITECTURE_ID) but
# the toolchain file asks for REQUIRED. MSVC's cl builds for whatever the
# prompt it was started from set up, and Ninja cannot choose for it.
function(untitled1_required_architecture required seen)
  if(NOT seen STREQUAL required)
    message(FATAL_ERROR "cl builds for ${seen}, but this build is for 32-bit x86 "
      "(${required}): open the x86 Native Tools Command Prompt for Visual Studio "
      "(or run vcvarsall.bat x86), delete the build folder and configure again")
  endif()
endfunction()
