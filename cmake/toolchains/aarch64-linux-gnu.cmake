# Cross build for arm64 Linux with Debian's cross compiler (g++-aarch64-linux-gnu) against the
# arm64 builds of the Debian libraries installed side by side with the host's (multiarch:
# they live in /usr/lib/aarch64-linux-gnu, the headers they share with the host in /usr/include).
# The programs of the build run on an x86-64 machine under qemu-user (qemu-aarch64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries, headers and package files come only from the cross compiler's own tree and the
# arm64 multiarch folders below "/"; programs (pkg-config, python3) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config, reading only the arm64 .pc files (and the architecture-free ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# qemu-user runs the arm64 programs; the arm64 C library installed by multiarch
# (/lib/ld-linux-aarch64.so.1, /lib/aarch64-linux-gnu) is where they find their libraries.
find_program(APPBRIDGE_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${APPBRIDGE_QEMU_AARCH64})
