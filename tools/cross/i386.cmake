# Toolchain of the i386 target (32-bit little-endian); see common.cmake.
set(TAVO_CROSS_PROCESSOR i386)
set(TAVO_CROSS_GNU i686-linux-gnu)
set(TAVO_CROSS_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
