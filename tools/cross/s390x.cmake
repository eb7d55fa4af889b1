# Toolchain of the s390x target (64-bit big-endian); see common.cmake.
set(TAVO_CROSS_PROCESSOR s390x)
set(TAVO_CROSS_GNU s390x-linux-gnu)
set(TAVO_CROSS_MULTIARCH s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
