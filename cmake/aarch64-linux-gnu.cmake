# Cross-building for 64-bit Arm Debian (a Raspberry Pi on Raspberry Pi OS) with Debian's own cross
# compilers and the :arm64 development packages that multiarch puts beside the host's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 headers and libraries live under the host's /usr with the multiarch triplet; the
# compilers find them there, and CMake must look for packages in those places and nowhere else.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run through user-mode emulation. They find the arm64 loader and C library where
# multiarch put them (/lib/ld-linux-aarch64.so.1, libc6:arm64), the same build they were linked
# against. No -L /usr/aarch64-linux-gnu: that loader is the cross toolchain's own glibc build, and
# mixed with the multiarch libc.so.6 (which the host's loader cache names) the programs hang in
# their first pthread_create.
find_program(TARVELO_QEMU_AARCH64 qemu-aarch64-static)
if(TARVELO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVELO_QEMU_AARCH64})
endif()

# The two libraries whose development packages are for one architecture at a time.
set(yaml-cpp_DIR ${CMAKE_CURRENT_LIST_DIR}/arm64-packages CACHE PATH "" FORCE)
set(simdjson_DIR ${CMAKE_CURRENT_LIST_DIR}/arm64-packages CACHE PATH "" FORCE)
