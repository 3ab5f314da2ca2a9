# This machine, with clang++ instead of the default C++ compiler.
set(CMAKE_CXX_COMPILER clang++)
