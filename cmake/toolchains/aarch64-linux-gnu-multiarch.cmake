# 64-bit ARM with Debian's cross compiler, linking the libraries of Debian's
# arm64 packages installed beside this machine's (multiarch: libinih-dev,
# libcurl4-openssl-dev, zlib1g-dev for arm64), as the arm64 package does.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
# The cross C library lies under /usr/aarch64-linux-gnu, the arm64 packages'
# libraries in the multiarch directories under /.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
# pkg-config reads the target's .pc files, never this machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Programs run against the arm64 packages' C library (libc6:arm64), the one a
# board has: under qemu-user the cross compiler's own older copy never returns
# from a program's first pthread_create on some kernels.
# By its full path, so that a test may run a program with a PATH of its own.
find_program(ORVA_QEMU_AARCH64 qemu-aarch64)
if(NOT ORVA_QEMU_AARCH64)
  set(ORVA_QEMU_AARCH64 qemu-aarch64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVA_QEMU_AARCH64} -L /)
