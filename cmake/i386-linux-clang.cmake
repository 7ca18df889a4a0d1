# The i386 build with clang instead of g++ (the fuzzing build: libFuzzer comes with clang).
include(${CMAKE_CURRENT_LIST_DIR}/i386-linux-gnu.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
