# Shared by the MinGW-w64 toolchain files: a cross build for Windows with
# Debian's MinGW-w64 compilers (the win32 thread model, which needs no
# winpthread DLL), their windres, and Wine to run what it builds.
# The including file sets mingw_triplet and mingw_wine first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-win32)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR ${mingw_wine} CACHE FILEPATH
  "Runs the Windows programs of the build, here the tests")
