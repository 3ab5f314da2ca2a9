# Windows x64 with Visual Studio's cl and rc, from the x64 Native Tools
# Command Prompt: the test driver for the shipped x64 package. CMakeLists.txt
# stops the configure step when cl builds for another architecture.
set(CMAKE_CXX_COMPILER cl)
set(CMAKE_RC_COMPILER rc)
set(UNTITLED1_REQUIRED_ARCHITECTURE x64)
