# Windows 32-bit x86, the product: MinGW-w64 cross build, run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(mingw_triplet i686-w64-mingw32)
set(mingw_wine /usr/bin/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# The test tools (tests/windows) need not be 32-bit: they are built for
# x64 and run under Wine's 64-bit loader, since where the kernel runs no
# 32-bit code every 32-bit process start is emulated and costs a minute.
# The program under test stays this build's PE32.
set(UNTITLED1_TEST_TOOLS_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(UNTITLED1_TEST_TOOLS_EMULATOR /usr/lib/wine/wine64)
