# Windows 32-bit x86 with Visual Studio's cl and rc, from the x86 Native
# Tools Command Prompt (or whatever sets up the same environment). cl builds
# for the architecture that prompt chose; CMakeLists.txt stops the configure
# step when that is not x86.
set(CMAKE_CXX_COMPILER cl)
set(CMAKE_RC_COMPILER rc)
set(UNTITLED1_REQUIRED_ARCHITECTURE X86)
