# Toolchain of the powerpc target (32-bit big-endian: the appliance's); see common.cmake.
set(TAVO_CROSS_PROCESSOR powerpc)
set(TAVO_CROSS_GNU powerpc-linux-gnu)
set(TAVO_CROSS_MULTIARCH powerpc-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
