# Windows 32-bit x86, the product: MinGW-w64 cross build, run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(mingw_triplet i686-w64-mingw32)
set(mingw_wine /usr/bin/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
