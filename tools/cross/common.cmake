# What the toolchain files of tools/cross/ share. Set before including:
#   TAVO_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR of the target
#   TAVO_CROSS_GNU        prefix of the cross compiler (s390x-linux-gnu)
#   TAVO_CROSS_MULTIARCH  Debian's multiarch folder of the target's libraries
# and give on the command line (tools/cross.sh does):
#   TAVO_CROSS_SYSROOT    the target's -dev packages, extracted
#   TAVO_CROSS_RUNTIME    optional: a folder holding only the target's shared
#                         libraries and its loader; programs and tests load
#                         them from there by absolute path (no emulator
#                         prefix, nothing installed on the machine)
#   TAVO_CROSS_LOADER     with TAVO_CROSS_RUNTIME: the loader's file name
#   TAVO_CROSS_COMPILE_ONLY  ON: programs are only compiled; their objects
#                         are combined (ld -r) instead of linked against the
#                         libraries, which the sysroot holds for another
#                         target of the same word size
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TAVO_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${TAVO_CROSS_MULTIARCH})
set(CMAKE_C_COMPILER ${TAVO_CROSS_GNU}-gcc)
set(CMAKE_CXX_COMPILER ${TAVO_CROSS_GNU}-g++)

# The try_compile projects of the configure step read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  TAVO_CROSS_SYSROOT TAVO_CROSS_RUNTIME TAVO_CROSS_LOADER TAVO_CROSS_COMPILE_ONLY)

if(NOT TAVO_CROSS_SYSROOT)
  message(FATAL_ERROR "TAVO_CROSS_SYSROOT is not set: run sh tools/cross.sh TARGET")
endif()
set(CMAKE_SYSROOT ${TAVO_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${TAVO_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the target's packages only.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
  "${TAVO_CROSS_SYSROOT}/usr/lib/${TAVO_CROSS_MULTIARCH}/pkgconfig:${TAVO_CROSS_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${TAVO_CROSS_SYSROOT})

if(TAVO_CROSS_RUNTIME)
  # DT_RPATH, not RUNPATH: it also serves the libraries' own dependencies
  # and the NSS modules that the C library opens.
  set(_tavo_runtime_link
    "-Wl,--dynamic-linker=${TAVO_CROSS_RUNTIME}/${TAVO_CROSS_LOADER} -Wl,-rpath,${TAVO_CROSS_RUNTIME} -Wl,--disable-new-dtags")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tavo_runtime_link}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${TAVO_CROSS_RUNTIME} -Wl,--disable-new-dtags")
endif()

if(TAVO_CROSS_COMPILE_ONLY)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINK_EXECUTABLE
      "<CMAKE_${lang}_COMPILER> <FLAGS> -nostdlib -no-pie -Wl,-r <OBJECTS> -o <TARGET>")
  endforeach()
endif()
